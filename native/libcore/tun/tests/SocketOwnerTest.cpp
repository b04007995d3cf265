// The owner of a local flow, found as the forwarder applying rules by
// program finds it: a TCP connection between this test and a python3 child,
// each end traced to the process that holds it and to its program, and a
// child's unconnected UDP socket, over IPv4 and IPv6; the table of running
// listed programs, by a real child's program name, path or folder; and a
// program started after the table's last scan, known to the next flow.
#include "base/ChildProcess.h"
#include "ProgramTable.h"
#include "ProgramWatch.h"
#include "SocketOwner.h"

#include <algorithm>
#include <filesystem>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::tun;

namespace {

// Sends one datagram from an unconnected socket to host:port and holds the
// socket until killed.
const char *kUdpSender = R"(
import socket, sys, time
s = socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(b'x', (sys.argv[1], int(sys.argv[2])))
time.sleep(60)
)";

// Connects to host:port and holds the connection until killed.
const char *kHolder = R"(
import socket, sys, time
s = socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET)
s.connect((sys.argv[1], int(sys.argv[2])))
time.sleep(60)
)";

// Gives the test's own program path, the yardstick for programOf(::getpid()). readlink writes no
// closing zero, so the string is built from the returned length; a failed read (-1) gives an empty
// string.
std::string self()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

// The child connects and the test accepts, so one connection has two sockets in two processes.
// Each is looked up with its own address first and its peer's second, then its inode is matched to
// a process, and that process to its program file.
TEST(SocketOwner, EachEndOfALoopbackConnectionIsTracedToItsProcessAndProgram)
{
    SocketDiagnostics diagnostics;
    ASSERT_TRUE(diagnostics.ok());
    for (const char *host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const int family = std::string(host).find(':') == std::string::npos ? AF_INET : AF_INET6;
        const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage bound {};
        socklen_t length = sizeof bound;
        bound.ss_family = static_cast<sa_family_t>(family);
        if (family == AF_INET)
            ::inet_pton(AF_INET, host, &reinterpret_cast<sockaddr_in &>(bound).sin_addr);
        else
            ::inet_pton(AF_INET6, host, &reinterpret_cast<sockaddr_in6 &>(bound).sin6_addr);
        // The port is still zero from the initializer, so the kernel picks a free one; getsockname
        // below reads it back for the child's command line. The length passed is that of the
        // family's own structure, not of the larger storage.
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&bound),
                         family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)),
                  0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length), 0);
        const int port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in &>(bound).sin_port
                                                 : reinterpret_cast<sockaddr_in6 &>(bound).sin6_port);

        std::string error;
        SpawnSpec holder;
        holder.argv = {"/usr/bin/python3", "-c", kHolder, host, std::to_string(port)};
        auto child = ChildProcess::spawn(holder, error);
        ASSERT_TRUE(child) << error;
        // Blocks until the child has connected, so both ends exist before any lookup. The listener
        // must already be listening when the child starts, or its connect would be refused.
        const int ours = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(ours, 0);
        sockaddr_storage here {}, there {};
        // The length is both input and output: the call before left the size it wrote there, so it
        // is set to the full room again before each call.
        length = sizeof here;
        ASSERT_EQ(::getsockname(ours, reinterpret_cast<sockaddr *>(&here), &length), 0);
        length = sizeof there;
        ASSERT_EQ(::getpeername(ours, reinterpret_cast<sockaddr *>(&there), &length), 0);
        // Both processes are offered, so holderOf has to tell them apart by the inode rather than
        // accept the one it is given.
        const std::vector<pid_t> candidates {::getpid(), child->pid()};

        // The child's end: its own address is the peer of ours.
        const std::optional<SocketId> theirs = diagnostics.tcpOwner(there, here);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->uid, ::getuid());
        EXPECT_EQ(holderOf(theirs->inode, candidates), child->pid());
        const std::string program = programOf(child->pid());
        // python3 is often a link to a versioned file, so seven characters after the last slash
        // are compared: "/usr/bin/python3.11" gives "python3".
        EXPECT_EQ(program.substr(program.rfind('/') + 1, 7), "python3") << program;

        // The same two addresses swapped name the test's end, a separate socket with an inode of
        // its own.
        const std::optional<SocketId> mine = diagnostics.tcpOwner(here, there);
        ASSERT_TRUE(mine);
        EXPECT_NE(mine->inode, theirs->inode);
        EXPECT_EQ(holderOf(mine->inode, candidates), ::getpid());
        // The search stays within the candidates: a socket held by a process that isn't among them
        // gives -1.
        EXPECT_EQ(holderOf(mine->inode, {child->pid()}), -1);
        EXPECT_EQ(programOf(::getpid()), self());

        // Addresses no socket has: no owner.
        sockaddr_storage nobody = there;
        if (family == AF_INET)
            reinterpret_cast<sockaddr_in &>(nobody).sin_port = htons(1);
        else
            reinterpret_cast<sockaddr_in6 &>(nobody).sin6_port = htons(1);
        EXPECT_FALSE(diagnostics.tcpOwner(nobody, here));

        child->terminate(std::chrono::seconds(2));
        // A process that has ended has no program, and the answer is an empty string rather than
        // its last known path.
        EXPECT_EQ(programOf(child->pid()), "");
        ::close(ours);
        ::close(listener);
    }
}

// One real sleeper is looked for under several lists, each with a fresh table; then one table is
// refreshed across the sleeper's end.
TEST(ProgramTable, HoldsTheRunningProcessesOfListedProgramsByNamePathOrFolder)
{
    std::string error;
    SpawnSpec launch;
    launch.argv = {"/bin/sleep", "60"};
    auto sleeper = ChildProcess::spawn(launch, error);
    ASSERT_TRUE(sleeper) << error;
    // The name comes from the running process, not from the launch path, because /bin/sleep may be
    // a link to a file named otherwise.
    const std::string program = programOf(sleeper->pid());
    const std::string name = program.substr(program.rfind('/') + 1);
    // With an empty name the shortened and suffixed entries below would test nothing.
    ASSERT_FALSE(name.empty());

    // For "/usr/bin/sleep" the lists hold "sleep", "slee", "sleep.exe", the full path, the path
    // with an added "x", "/elsewhere/sleep", "/usr/bin/" and "/usr/bin". The last two differ by
    // the closing slash alone, which makes the entry a folder.
    const struct {
        std::vector<std::string> names;
        bool found;
    } cases[] = {
        {{"qbittorrent", name}, true},
        {{"qbittorrent", "transmission-gtk"}, false},
        // The whole name, not a part of it; as the engine reads a list,
        // a path names one program and a folder ending in "/" those in it.
        {{name.substr(0, name.size() - 1)}, false},
        {{name + ".exe"}, true},
        {{program}, true},
        {{program + "x"}, false},
        {{"/elsewhere/" + name}, false},
        {{program.substr(0, program.rfind('/') + 1)}, true},
        {{program.substr(0, program.rfind('/'))}, false},
        {{}, false},
    };
    // The sleeper's pid is searched for instead of counting entries, since the machine may run
    // other programs of the same name.
    for (const auto &c : cases) {
        ProgramTable table(c.names);
        table.refresh();
        const bool found = std::find(table.running().begin(), table.running().end(), sleeper->pid())
            != table.running().end();
        // The last entry labels a failure because it is the one that varies; the empty list has no
        // back() to read.
        EXPECT_EQ(found, c.found) << (c.names.empty() ? std::string("(none)") : c.names.back());
    }

    // The first refresh takes place while the sleeper runs and the second after it has ended, so
    // the same table has to drop an entry it held.
    ProgramTable table({name});
    table.refresh();
    sleeper->terminate(std::chrono::seconds(2));
    const pid_t gone = sleeper->pid();
    table.refresh();
    EXPECT_EQ(std::find(table.running().begin(), table.running().end(), gone), table.running().end());
}

// An unconnected socket has no peer in the kernel, and sending from it binds a port but leaves its
// local address a wildcard. The lookup gets the concrete addresses of the datagram and must still
// find that socket.
TEST(SocketOwner, AnUnconnectedUdpSendersSocketIsTracedToItsProcess)
{
    SocketDiagnostics diagnostics;
    ASSERT_TRUE(diagnostics.ok());
    for (const char *host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const int family = std::string(host).find(':') == std::string::npos ? AF_INET : AF_INET6;
        const int ours = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage here {};
        socklen_t length = sizeof here;
        here.ss_family = static_cast<sa_family_t>(family);
        if (family == AF_INET)
            ::inet_pton(AF_INET, host, &reinterpret_cast<sockaddr_in &>(here).sin_addr);
        else
            ::inet_pton(AF_INET6, host, &reinterpret_cast<sockaddr_in6 &>(here).sin6_addr);
        // Bound before the child starts, so a datagram sent early waits in the queue until
        // recvfrom.
        ASSERT_EQ(::bind(ours, reinterpret_cast<sockaddr *>(&here),
                         family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)),
                  0);
        ASSERT_EQ(::getsockname(ours, reinterpret_cast<sockaddr *>(&here), &length), 0);
        const int port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in &>(here).sin_port
                                                 : reinterpret_cast<sockaddr_in6 &>(here).sin6_port);
        std::string error;
        SpawnSpec sender;
        sender.argv = {"/usr/bin/python3", "-c", kUdpSender, host, std::to_string(port)};
        auto child = ChildProcess::spawn(sender, error);
        ASSERT_TRUE(child) << error;
        char byte;
        sockaddr_storage there {};
        length = sizeof there;
        // Waits for the datagram and takes its source address, which is how the test learns the
        // port the kernel gave the child.
        ASSERT_EQ(::recvfrom(ours, &byte, 1, 0, reinterpret_cast<sockaddr *>(&there), &length), 1);

        const std::optional<SocketId> theirs = diagnostics.udpOwner(there, here);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(holderOf(theirs->inode, {::getpid(), child->pid()}), child->pid());
        child->terminate(std::chrono::seconds(2));
        // The sender's socket went with its process. The test's own socket is still open on the
        // other address and must not be returned in its place.
        EXPECT_FALSE(diagnostics.udpOwner(there, here));
        ::close(ours);
    }
}

// The first call to current finds nothing; the program starts, and a second call straight after
// must already list it, without waiting for a later scan.
TEST(ProgramWatch, AListedProgramStartedAfterTheLastScanIsKnownToTheNextFlow)
{
    // A copy of sleep under a name no other process has.
    const std::string folder = "/tmp/tavrine-watch-" + std::to_string(::getpid());
    // The pid in the folder's name keeps test runs going on at the same time apart.
    std::filesystem::create_directories(folder);
    const std::string late = folder + "/late-app";
    // copy_file fails on an existing target unless told to overwrite, and a folder from an earlier
    // run with the same pid may still hold one.
    std::filesystem::copy_file("/bin/sleep", late, std::filesystem::copy_options::overwrite_existing);
    ProgramWatch watch({"late-app"});
    EXPECT_TRUE(watch.current(std::chrono::steady_clock::now()).running().empty());

    std::string error;
    SpawnSpec launch;
    launch.argv = {late, "60"};
    auto child = ChildProcess::spawn(launch, error);
    ASSERT_TRUE(child) << error;
    const ProgramTable &table = watch.current(std::chrono::steady_clock::now());
    // The whole list can be compared here because no other process runs under this name.
    EXPECT_EQ(table.running(), std::vector<pid_t> {child->pid()});
    EXPECT_EQ(table.programOf(child->pid()), late);
    child->terminate(std::chrono::seconds(2));
    std::filesystem::remove_all(folder);
}

TEST(SocketOwner, AnIpv6SocketReachingAnIpv4AddressIsFoundByItsIpv4Addresses)
{
    // What the TUN sees of a dual-stack program's connection is IPv4.
    SocketDiagnostics diagnostics;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    // INADDR_LOOPBACK is in host byte order, hence htonl; the port stays zero for the kernel to
    // choose.
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&bound), sizeof bound), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length), 0);
    std::string error;
    SpawnSpec holder;
    // The colons in the mapped address make the script open an AF_INET6 socket, which is what this
    // case needs.
    holder.argv = {"/usr/bin/python3", "-c", kHolder, "::ffff:127.0.0.1", std::to_string(ntohs(bound.sin_port))};
    auto child = ChildProcess::spawn(holder, error);
    ASSERT_TRUE(child) << error;
    const int ours = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(ours, 0);
    sockaddr_storage here {}, there {};
    length = sizeof here;
    ASSERT_EQ(::getsockname(ours, reinterpret_cast<sockaddr *>(&here), &length), 0);
    length = sizeof there;
    ASSERT_EQ(::getpeername(ours, reinterpret_cast<sockaddr *>(&there), &length), 0);
    // Guards the premise: the peer must appear as IPv4 here, or the lookup below would not cross
    // families.
    ASSERT_EQ(there.ss_family, AF_INET);
    const std::optional<SocketId> theirs = diagnostics.tcpOwner(there, here);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(holderOf(theirs->inode, {child->pid()}), child->pid());
    child->terminate(std::chrono::seconds(2));
    ::close(ours);
    ::close(listener);
}
