// What a tunnel changes in the system beyond its own interface (policy
// rules, loosened reverse-path filters, an outside provider's process),
// written down in a file for as long
// as it stays changed, so that the next run puts it back after a core that
// was killed couldn't. One record per network namespace, since each has its
// own rules and filters; the process that writes it holds a lock on it, so
// a record whose lock is free was left by a run that is gone.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrine::tun {

class SystemChanges {
public:
    // The record of this process; it writes nothing until adopt() chose a
    // folder.
    static SystemChanges &instance();

    // An outside TUN provider that this process runs: what it leaves
    // behind when it is killed together with us, which only the program's
    // owner knows how to clear.
    struct Provider {
        std::string program; // the executable's file name
        pid_t pid = 0;
        unsigned long long startTime = 0; // so that a reused pid is not taken for it
        int resolvMounts = 0; // mounts over resolv.conf before it started
        std::string file; // its configuration file, or empty
    };
    using ProviderCleanup = std::function<std::vector<std::string>(const Provider &)>;

    // Keeps records in folder from now on and puts back what a run that is
    // gone left in this network namespace; a provider it ran goes to
    // cleanup first. One line per thing done or left alone, for the log.
    std::vector<std::string> adopt(const std::string &folder, const ProviderCleanup &cleanup = {});

    struct Rule {
        bool v6 = false;
        uint32_t priority = 0;
        uint32_t table = 0;
        auto operator<=>(const Rule &) const = default;
    };
    // Written down before the change is made and forgotten after it was
    // undone: a record of something not (or no longer) done is harmless.
    void recordRule(const Rule &rule);
    void forgetRule(const Rule &rule);
    // The interface's rp_filter went from original to set.
    void recordFilter(const std::string &interface, int original, int set);
    void forgetFilter(const std::string &interface);
    void recordProvider(const Provider &provider);
    // Only the process of that id: a newer one may have been recorded.
    void forgetProvider(pid_t pid);

    // The record's file for a folder, in this network namespace.
    static std::string recordPath(const std::string &folder);

private:
    SystemChanges() = default;
    // Caller holds m_mutex.
    void save();

    std::mutex m_mutex;
    std::string m_folder;
    int m_fd = -1; // the record, locked while it holds anything
    std::set<Rule> m_rules;
    std::map<std::string, std::pair<int, int>> m_filters;
    std::optional<Provider> m_provider;
};

// The rp_filter file of an IPv4 interface's configuration ("all" and
// "default" included); empty for a name that is no interface's.
std::string reversePathFilterFile(const std::string &interface);

} // namespace tavrine::tun
