#include "base/ConfinedAccount.h"

#include "base/Text.h"

#include <filesystem>
#include <linux/capability.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>

namespace tavrine {

namespace {

std::mutex g_mutex;
std::optional<ConfinedPlace> g_place;

bool within(const std::string &path, const std::string &folder)
{
    return path == folder || startsWith(path, folder + "/");
}

} // namespace

std::optional<SystemAccount> lookupAccount(const std::string &name)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || found->pw_uid == 0)
        return std::nullopt;
    return SystemAccount {found->pw_uid, found->pw_gid};
}

void setConfinedPlace(std::optional<ConfinedPlace> place)
{
    std::lock_guard lock(g_mutex);
    g_place = std::move(place);
}

std::optional<ConfinedPlace> confinedPlace()
{
    std::lock_guard lock(g_mutex);
    return g_place;
}

void confine(SpawnSpec &launch, uint64_t capabilities)
{
    const auto place = confinedPlace();
    if (!place)
        return;
    Confinement c;
    c.uid = place->account.uid;
    c.gid = place->account.gid;
    c.capabilities = capabilities;
    c.hidden = place->hidden;
    c.privateTemp = place->privateTemp;
    // Whoever may make a TUN needs a device to make it on.
    c.tunDevice = capabilities & capabilityBit(CAP_NET_ADMIN);
    launch.confinement = std::move(c);
    if (launch.workingDir.empty())
        launch.workingDir = place->home;
    std::vector<std::string> env;
    for (auto &e : launch.env)
        if (!startsWith(e, "TMPDIR=") && !startsWith(e, "HOME="))
            env.push_back(std::move(e));
    env.push_back("TMPDIR=" + place->home);
    env.push_back("HOME=" + place->home);
    launch.env = std::move(env);
}

std::vector<std::string> hiddenFolders(const std::vector<std::string> &mustReach)
{
    std::vector<std::string> out;
    for (const char *folder : {"/home", "/root", "/run/user", "/media", "/mnt", "/srv"}) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            continue;
        bool needed = false;
        for (const auto &path : mustReach)
            needed = needed || within(path, folder);
        if (!needed)
            out.emplace_back(folder);
    }
    return out;
}

std::string letThrough(const std::vector<std::string> &paths, std::vector<std::string> &notes)
{
    for (const auto &path : paths) {
        std::filesystem::path folder = std::filesystem::path(path).lexically_normal();
        for (folder = folder.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            struct stat st { };
            if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH)) {
                if (st.st_uid != 0)
                    return folder.string() + " can't be passed by " + kConfinedUser + " and isn't root's";
                if (::chmod(folder.c_str(), (st.st_mode & 07777) | S_IXOTH) != 0)
                    return folder.string() + ": can't let " + kConfinedUser + " pass";
                notes.push_back("let " + std::string(kConfinedUser) + " pass " + folder.string());
            }
            if (folder == folder.root_path())
                break;
        }
    }
    return {};
}

} // namespace tavrine
