// The system user the root service runs the engine and the TUN providers
// as, and the confinement each of those children gets: that user, the
// capabilities its job needs, its own working and temporary folder, and the
// folders it has no business seeing covered. Unset (a core run by a user),
// children run as the core itself.
#pragma once

#include "base/ChildProcess.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrine {

// Its own name, so that ps and the files it writes say whose they are; the
// engine is the most exposed of the programs it runs.
constexpr const char *kConfinedUser = "tavrine-engine";

struct SystemAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account of that name from the system's user database; none for a
// missing name or for root.
std::optional<SystemAccount> lookupAccount(const std::string &name);

struct ConfinedPlace {
    SystemAccount account;
    // Its working and temporary folder, owned by the account.
    std::string home;
    // Folders covered in its mount namespace.
    std::vector<std::string> hidden;
    // Whether /tmp and /var/tmp are replaced by empty ones of its own; not
    // when a folder it must reach lies there.
    bool privateTemp = true;
};

// Process-wide, set once by the root service before its first child.
void setConfinedPlace(std::optional<ConfinedPlace> place);
std::optional<ConfinedPlace> confinedPlace();

// Confines launch with these capabilities (bits 1 << CAP_x) when a place is
// set: user, folders and the environment's TMPDIR. Nothing otherwise.
void confine(SpawnSpec &launch, uint64_t capabilities);

constexpr uint64_t capabilityBit(int cap)
{
    return uint64_t(1) << cap;
}

// The folders a confined child has no need to see, of those that exist,
// leaving out any that hold one of the paths it must reach.
std::vector<std::string> hiddenFolders(const std::vector<std::string> &mustReach);

// Gives every folder above each path that the account could not pass
// (root's, without search permission for others) that permission alone, so
// the account reaches its folders; a note per folder changed. An error
// names a folder of another owner it cannot pass.
std::string letThrough(const std::vector<std::string> &paths, std::vector<std::string> &notes);

} // namespace tavrine
