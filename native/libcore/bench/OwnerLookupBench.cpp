// Prints what it costs to learn the program behind a new connection, piece
// by piece, as a forwarder applying rules by program would do it once per
// flow: the socket's owner (uid and inode) from the kernel's socket
// diagnostics for its exact addresses, the process holding that inode by a
// scan of every process's descriptors, the same scan kept to the processes
// whose name a rule lists (found from each process's comm), one refresh of
// the table of running listed programs, and the program's path from
// /proc/<pid>/exe. Median and 99th percentile of each,
// with the number of processes and descriptors the scans walked.
#include "tun/ProgramTable.h"
#include "tun/ProgramWatch.h"
#include "tun/SocketOwner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool isPid(const char *name)
{
    return *name && std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; });
}

struct Walked {
    int processes = 0;
    int descriptors = 0;
};

// Whether the process pid holds "socket:[inode]" (wanted); counts what it read.
bool holds(const std::string &pid, const std::string &wanted, Walked &walked)
{
    ++walked.processes;
    DIR *fds = ::opendir(("/proc/" + pid + "/fd").c_str());
    bool found = false;
    while (dirent *fd = fds && !found ? ::readdir(fds) : nullptr) {
        if (fd->d_name[0] == '.')
            continue;
        ++walked.descriptors;
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
        found = n > 0 && wanted.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0;
    }
    if (fds)
        ::closedir(fds);
    return found;
}

// The process holding "socket:[inode]" among those that pass the filter.
int holderOf(unsigned long inode, const std::function<bool(const char *pid)> &filter, Walked &walked)
{
    walked = {};
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR *proc = ::opendir("/proc");
    int holder = -1;
    while (dirent *entry = proc ? ::readdir(proc) : nullptr) {
        if (!isPid(entry->d_name) || !filter(entry->d_name))
            continue;
        if (holds(entry->d_name, wanted, walked))
            holder = std::atoi(entry->d_name);
        if (holder >= 0)
            break;
    }
    if (proc)
        ::closedir(proc);
    return holder;
}

std::string commOf(const char *pid)
{
    char name[64] = {};
    const int fd = ::open((std::string("/proc/") + pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    return n > 0 ? std::string(name, static_cast<size_t>(n - (name[n - 1] == '\n'))) : std::string();
}

struct Timing {
    double median = 0, p99 = 0;
};

Timing timeIt(int times, const std::function<void()> &once)
{
    std::vector<double> us;
    for (int i = 0; i < times; ++i) {
        const auto t0 = Clock::now();
        once();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

} // namespace

int main()
{
    // A connection of our own on loopback: its client end is the flow.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof server;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0 || ::listen(listener, 8) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&server), &length) != 0)
        return 1;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0)
        return 1;
    sockaddr_in local {};
    length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr *>(&local), &length);

    const tavrine::tun::SocketDiagnostics diagnostics;
    sockaddr_storage localAddress {}, serverAddress {};
    std::memcpy(&localAddress, &local, sizeof local);
    std::memcpy(&serverAddress, &server, sizeof server);
    std::optional<tavrine::tun::SocketId> owner = diagnostics.tcpOwner(localAddress, serverAddress);
    if (!owner) {
        std::fprintf(stderr, "the socket diagnostics don't know our socket\n");
        return 1;
    }
    const Timing diagTime = timeIt(10000, [&] { owner = diagnostics.tcpOwner(localAddress, serverAddress); });

    Walked all, named;
    int holder = -1;
    const Timing fullScan = timeIt(50, [&] { holder = holderOf(owner->inode, [](const char *) { return true; }, all); });
    if (holder != ::getpid()) {
        std::fprintf(stderr, "the scan found %d, not us\n", holder);
        return 1;
    }
    // A rule's names against every process's comm, then only those scanned.
    const std::string ours = commOf(std::to_string(::getpid()).c_str());
    const std::vector<std::string> ruleNames {"qbittorrent", "transmission-gt", "deluged", "aria2c", ours};
    const Timing namedScan = timeIt(200, [&] {
        holder = holderOf(
            owner->inode,
            [&](const char *pid) {
                return std::find(ruleNames.begin(), ruleNames.end(), commOf(pid)) != ruleNames.end();
            },
            named);
    });
    const Timing commOnly = timeIt(200, [&] {
        DIR *proc = ::opendir("/proc");
        while (dirent *entry = ::readdir(proc))
            if (isPid(entry->d_name))
                commOf(entry->d_name);
        ::closedir(proc);
    });
    // The one candidate's descriptors: what a table of running listed
    // programs, kept by process events, leaves per flow.
    const Timing oneProcess = timeIt(2000, [&] { tavrine::tun::holderOf(owner->inode, {::getpid()}); });
    // The table of running listed programs, refreshed: the torrent clients.
    tavrine::tun::ProgramTable table({"qbittorrent", "utorrent", "bittorrent", "utweb", "transmission-qt",
                                      "transmission-gtk", "transmission-daemon", "deluge", "deluged", "ktorrent",
                                      "tixati", "biglybt", "vuze", "frostwire", "aria2c", "fdm", "motrix",
                                      "picotorrent", "fragments"});
    const Timing refresh = timeIt(200, [&] { table.refresh(); });
    // What the forwarder pays per new flow while no listed program runs:
    // the watch brought up to date (processes the machine started since
    // the last flow looked at one by one).
    tavrine::tun::ProgramWatch watch({"qbittorrent", "utorrent", "bittorrent", "utweb", "transmission-qt",
                                      "transmission-gtk", "transmission-daemon", "deluge", "deluged", "ktorrent",
                                      "tixati", "biglybt", "vuze", "frostwire", "aria2c", "fdm", "motrix",
                                      "picotorrent", "fragments"});
    std::vector<double> flowUs;
    for (int i = 0; i < 10000; ++i) {
        // Flows a fifth of a millisecond apart, as a busy browser has them.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto t0 = Clock::now();
        (void)watch.current(t0);
        flowUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(flowUs.begin(), flowUs.end());
    const Timing perFlow {flowUs[flowUs.size() / 2], flowUs[flowUs.size() * 99 / 100]};
    char exe[4096];
    const Timing exeTime = timeIt(10000, [&] { (void)::readlink("/proc/self/exe", exe, sizeof exe); });

    std::printf("learning the program behind one TCP flow, microseconds (median / 99th percentile)\n");
    std::printf("  socket diagnostics, exact 4-tuple -> uid, inode  %9.1f / %9.1f\n", diagTime.median, diagTime.p99);
    std::printf("  inode -> pid, every process's descriptors        %9.1f / %9.1f  (%d processes, %d descriptors)\n",
                fullScan.median, fullScan.p99, all.processes, all.descriptors);
    std::printf("  every process's comm alone                       %9.1f / %9.1f\n", commOnly.median, commOnly.p99);
    std::printf("  inode -> pid, comm first, listed names scanned   %9.1f / %9.1f  (%d processes, %d descriptors)\n",
                namedScan.median, namedScan.p99, named.processes, named.descriptors);
    std::printf("  inode -> pid, one known candidate's descriptors  %9.1f / %9.1f\n", oneProcess.median,
                oneProcess.p99);
    std::printf("  table of running listed programs, one refresh    %9.1f / %9.1f  (%zu running)\n", refresh.median,
                refresh.p99, table.running().size());
    std::printf("  /proc/<pid>/exe                                  %9.1f / %9.1f\n", exeTime.median, exeTime.p99);
    std::printf("  a flow's check while no listed program runs      %9.1f / %9.1f  (flows 0.2 ms apart)\n",
                perFlow.median, perFlow.p99);
    ::close(client);
    ::close(listener);
    return 0;
}
