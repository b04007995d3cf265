// An outside TUN provider process as the ledger of system changes keeps it
// while it runs: what it leaves behind when it is killed together with us,
// which only the provider's side knows how to clear.
#pragma once

#include "tun/SystemChanges.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrine::core {

struct ProviderRecord {
    std::string program; // the executable's file name
    pid_t pid = 0;
    unsigned long long startTime = 0; // so that a reused pid is not taken for it
    int resolvMounts = 0; // mounts over resolv.conf before it started
    std::string file; // its configuration file, or empty
};

// Written down before it can change anything; a ledger of none writes
// nothing.
void recordProvider(tun::SystemChanges *changes, const ProviderRecord &provider);
// Only the process of that id: a newer one may have been recorded.
void forgetProvider(tun::SystemChanges *changes, pid_t pid);

// How the next run clears a provider that a killed core left, for
// SystemChanges::adopt; cleanup gets each one written down.
using ProviderCleanup = std::function<std::vector<std::string>(const ProviderRecord &)>;
tun::SystemChanges::Kind providerLeftovers(ProviderCleanup cleanup);

// Every kind a tunnel of the core leaves, in the order they are undone: the
// provider first, since its own leftovers may hide behind ours, then the
// rules and filters of the tunnel itself.
std::vector<tun::SystemChanges::Kind> tunnelLeftovers(ProviderCleanup cleanup);

} // namespace tavrine::core
