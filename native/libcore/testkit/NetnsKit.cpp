/*
 * Moves the calling process into network and mount namespaces of its own and builds a small routed
 * network there, with a router and a server behind it, for IPv4 and IPv6. Each of those two is a
 * namespace held open by a sleeping child, whose pid is the handle for every command run inside
 * it. enterPrivateNetwork() has to come before a PeerHost, which otherwise sets nothing up. Set-up
 * commands go through shell() and must exit with 0, while long-running servers are wrapped in a
 * Background that drains their output and ends them.
 */
#include "testkit/NetnsKit.h"

#include "base/Net.h"
#include "UserNamespace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::testkit {

namespace {

// The link's text identifies the namespace, so equal texts mean the same one. Empty when it can't
// be read, as for a process that has gone, so callers must not take empty for a namespace.
std::string netnsOf(pid_t pid)
{
    char buf[128] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// TCP and UDP echo on one port, for as many connections as come.
const char *kEchoServer = R"(
import asyncio, sys
host, port = sys.argv[1], int(sys.argv[2])
class Udp(asyncio.DatagramProtocol):
    def connection_made(self, t): self.t = t
    def datagram_received(self, data, addr): self.t.sendto(data, addr)
async def echo(r, w):
    try:
        while True:
            d = await r.read(65536)
            if not d: break
            w.write(d)
            await w.drain()
    except Exception:
        pass
    w.close()
async def main():
    loop = asyncio.get_running_loop()
    await loop.create_datagram_endpoint(Udp, local_addr=(host, port))
    server = await asyncio.start_server(echo, host, port, backlog=4096)
    await server.serve_forever()
asyncio.run(main())
)";

bool g_inPrivateNetwork = false;

} // namespace

bool inPrivateNetwork()
{
    // Or entered some other way: then it differs from the first process's
    // (whose namespace only root may read).
    const std::string first = netnsOf(1);
    // An unreadable link of the first process proves nothing, so the answer then rests on the flag
    // alone.
    return g_inPrivateNetwork || (!first.empty() && first != netnsOf(::getpid()));
}

// Creating a network namespace needs CAP_SYS_ADMIN, hence the step to root first. unshare() moves
// just the calling thread, so call this before starting others: they would stay in the old
// network.
bool enterPrivateNetwork(std::string &error)
{
    if (!test::becomeNamespaceRoot(error))
        return false;
    if (::unshare(CLONE_NEWNET) != 0) {
        error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that IFF_UP is added to them instead of replacing them.
    bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (s >= 0)
        ::close(s);
    if (!ok)
        error = std::string("loopback up: ") + std::strerror(errno);
    g_inPrivateNetwork = true; // even with loopback down, the namespace is ours
    return ok;
}

// To be called before a PrivateEtcFile, whose bind mount would otherwise be seen by every process
// sharing this mount namespace.
bool enterPrivateMounts(std::string &error)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    // The copied mounts can still be shared with the namespace they came from; making the whole
    // tree private keeps later mounts from spreading back.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = std::string("making mounts private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Covers path with a temporary file holding text, so programs in this mount namespace read that
// while the real file stays untouched. A bind mount needs an existing target, so path must already
// be there.
PrivateEtcFile::PrivateEtcFile(const std::string &path, const std::string &text)
    : m_path(path)
{
    char name[] = "/tmp/tavrine-etc-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        m_error = std::string("mkstemp: ") + std::strerror(errno);
        return;
    }
    ::close(fd);
    // Set before the mount is tried, so the destructor removes the file even when mounting fails.
    m_file = name;
    // The stream closes at the end of this statement, so the text is written before the mount.
    // mkstemp() gives access to the owner alone, hence the wider mode next.
    std::ofstream(m_file) << text;
    ::chmod(m_file.c_str(), 0644);
    m_ok = ::mount(m_file.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!m_ok)
        m_error = "bind mount over " + m_path + ": " + std::strerror(errno);
}

PrivateEtcFile::~PrivateEtcFile()
{
    // Without a mount of our own this could take off someone else's. Detaching works even while a
    // process still has the file open.
    if (m_ok)
        ::umount2(m_path.c_str(), MNT_DETACH);
    if (!m_file.empty())
        ::unlink(m_file.c_str());
}

int shell(const std::string &command)
{
    SpawnSpec launch;
    launch.argv = {"/bin/sh", "-c", command};
    launch.env = processEnvironment();
    const RunResult r = runToEnd(launch, {}, std::chrono::seconds(30));
    if (r.exitCode != 0)
        std::fprintf(stderr, "[%s] exit %d: %s %s\n", command.c_str(), r.exitCode, r.output.c_str(), r.error.c_str());
    return r.exitCode;
}

// Each try may take 200 ms, so the return can come somewhat after the limit; a limit of zero makes
// no try. The probe is a real connection, which the server sees too.
bool waitTcp(const std::string &host, int port, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::string error;
        if (connectTcp(host, port, std::chrono::milliseconds(200), error).valid())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Background::Background(std::unique_ptr<ChildProcess> child)
    : m_child(std::move(child))
{
    // Nobody else reads the output, and a child blocks on writing once its pipe is full. A null
    // child is allowed and starts no thread.
    if (m_child)
        m_drain = std::thread([fd = m_child->outputFd()] {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) { }
        });
}

Background::~Background()
{
    // Has to precede the join: the drain thread's read() returns when the child's end of the pipe
    // closes.
    if (m_child)
        m_child->terminate(std::chrono::seconds(2));
    if (m_drain.joinable())
        m_drain.join();
}

namespace {

// A namespace of its own, held by a sleeping child until it is ended.
std::unique_ptr<ChildProcess> holdNamespace()
{
    SpawnSpec holder;
    // unshare replaces itself with sleep rather than forking, so the child's pid is that of the
    // process inside the new namespace.
    holder.argv = {"/usr/bin/unshare", "--net", "/bin/sleep", "100000"};
    holder.env = processEnvironment();
    std::string error;
    auto child = ChildProcess::spawn(holder, error);
    if (!child)
        return nullptr;
    const std::string ours = netnsOf(::getpid());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The child runs before unshare has acted, and until then its link equals ours. Returning
    // earlier would let build() configure our own namespace as if it were the peer's.
    while (netnsOf(child->pid()) == ours || netnsOf(child->pid()).empty()) {
        if (std::chrono::steady_clock::now() > end)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child;
}

// The command is wrapped in single quotes, so it must not contain one. Just the network changes:
// files and processes are still those of the caller.
std::string inNamespace(const ChildProcess &holder, const std::string &command)
{
    return "nsenter --net=/proc/" + std::to_string(holder.pid()) + "/ns/net /bin/sh -c '" + command + "'";
}

// A host address in a range of documentation and test addresses, numbered
// by pair, so that pairs made side by side never share one.
std::string numbered(const char *prefix, int n, const char *last)
{
    return prefix + std::to_string(n % 250) + last;
}

} // namespace

PeerHost::PeerHost(const std::string &ourAddress, const std::string &peerAddress, const std::string &link)
    : m_our(ourAddress)
    , m_peer(peerAddress)
{
    // A new pair each time: the last one may still be going away.
    static int made = 0;
    const int n = made++;
    // A link of "vp" gives "vp0_" for the first host and interfaces such as "vp0_r1". Linux allows
    // 15 characters in an interface name, so link must be short.
    m_link = link + std::to_string(n) + "_";
    m_gateway = numbered("169.254.", n, ".1");
    m_our6 = numbered("fd09:", n, "::1");
    m_peer6 = numbered("fd09:", n, "::2");
    // build() replaces the default route of the namespace it runs in, which must not be the
    // machine's own.
    if (!inPrivateNetwork()) {
        std::fprintf(stderr, "no peer host: the process is not in a private network namespace\n");
        return;
    }
    m_router = holdNamespace();
    m_server = m_router ? holdNamespace() : nullptr;
    m_ok = m_server && build();
}

// Joins us to the router with one veth pair and the router to the server with another, then sets
// up each side in turn. The first command that fails ends the chain with false. Within a side,
// interfaces come up before the routes that use them.
bool PeerHost::build()
{
    const std::string router = std::to_string(m_router->pid()), server = std::to_string(m_server->pid());
    // The router's side toward the server has addresses of its own, so the
    // server's packets come from one hop further than ours.
    const std::string serverGateway = "169.254.254.1", serverGateway6 = "fd09:fe::1";
    const std::string ours = m_link + "0", theirs = m_link + "1", routerOurs = m_link + "r0",
                      routerTheirs = m_link + "r1";
    // Without this, a new IPv6 address can't be used until duplicate address detection has
    // finished.
    const std::string nodad = " nodad";
    // Addresses of /32 and /128 put no neighbour on the link, so each gateway needs a host route
    // of its own before a default route through it is accepted. On our side the default is
    // replaced, not added, so a later host takes over from an earlier one.
    return testkit::shell("ip link add " + ours + " type veth peer name " + routerOurs + " netns " + router) == 0
        && testkit::shell("ip link add " + routerTheirs + " netns " + router + " type veth peer name " + theirs
                          + " netns " + server)
        == 0
        // Ours: our addresses alone, everything through the router.
        && testkit::shell("ip addr add " + m_our + "/32 dev " + ours + " && ip -6 addr add " + m_our6 + "/128 dev "
                          + ours + nodad + " && ip link set " + ours + " up && ip route add " + m_gateway + "/32 dev "
                          + ours + " && ip route replace default via " + m_gateway + " dev " + ours
                          + " && ip -6 route add fd09:ff::1/128 dev " + ours
                          + " && ip -6 route replace default via fd09:ff::1 dev " + ours)
        == 0
        && testkit::shell(inNamespace(*m_router,
                                      "ip link set lo up && ip addr add " + m_gateway + "/32 dev " + routerOurs
                                          + " && ip -6 addr add fd09:ff::1/128 dev " + routerOurs + nodad
                                          + " && ip addr add " + serverGateway + "/32 dev " + routerTheirs
                                          + " && ip -6 addr add " + serverGateway6 + "/128 dev " + routerTheirs + nodad
                                          + " && ip link set " + routerOurs + " up && ip link set " + routerTheirs
                                          + " up && ip route add " + m_our + "/32 dev " + routerOurs
                                          + " && ip -6 route add " + m_our6 + "/128 dev " + routerOurs
                                          + " && ip route add " + m_peer + "/32 dev " + routerTheirs
                                          + " && ip -6 route add " + m_peer6 + "/128 dev " + routerTheirs
                                          // Whatever else the server's namespace holds (its sites) lies
                                          // beyond the server, as the rest of the world would.
                                          + " && ip route add default via " + m_peer + " dev " + routerTheirs
                                          + " && ip -6 route add default via " + m_peer6 + " dev " + routerTheirs
                                          + " && sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1"))
        == 0
        && testkit::shell(inNamespace(*m_server,
                                      "ip link set lo up && ip addr add " + m_peer + "/32 dev " + theirs
                                          + " && ip -6 addr add " + m_peer6 + "/128 dev " + theirs + nodad
                                          + " && ip link set " + theirs + " up && ip route add " + serverGateway
                                          + "/32 dev " + theirs + " && ip route add default via " + serverGateway
                                          + " dev " + theirs + " && ip -6 route add " + serverGateway6 + "/128 dev "
                                          + theirs + " && ip -6 route add default via " + serverGateway6 + " dev "
                                          + theirs))
        == 0;
}

// A namespace lasts while a process is in it, so servers started with run() should be ended first.
// Removing one end of a veth pair removes the other, which takes our interface and its routes away
// too.
PeerHost::~PeerHost()
{
    // The veth pairs go with the namespaces.
    if (m_server)
        m_server->terminate(std::chrono::seconds(2));
    if (m_router)
        m_router->terminate(std::chrono::seconds(2));
}

// The arguments go to the program without a shell, so they need no quoting. nsenter replaces
// itself with the program, so ending the Background ends the program itself. The result is never
// null, but holds no child when there is no server or the start failed.
std::unique_ptr<Background> PeerHost::run(const std::vector<std::string> &argv) const
{
    if (!m_server)
        return std::make_unique<Background>(nullptr);
    SpawnSpec launch;
    launch.argv = {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(m_server->pid()) + "/ns/net"};
    launch.argv.insert(launch.argv.end(), argv.begin(), argv.end());
    launch.env = processEnvironment();
    std::string error;
    auto child = ChildProcess::spawn(launch, error);
    return std::make_unique<Background>(std::move(child));
}

// -1 when there is no server to run it in; the rule against single quotes in the command holds
// here and for routerShell().
int PeerHost::shell(const std::string &command) const
{
    return m_server ? testkit::shell(inNamespace(*m_server, command)) : -1;
}

int PeerHost::routerShell(const std::string &command) const
{
    return m_router ? testkit::shell(inNamespace(*m_router, command)) : -1;
}

std::unique_ptr<Background> PeerHost::httpServer(int port, const std::string &folder) const
{
    auto server =
        run({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind", m_peer, "--directory", folder});
    // The probe starts from our namespace, so an answer shows that the way through the router
    // works as well. The server is returned even when none came in time.
    waitTcp(m_peer, port, std::chrono::seconds(10));
    return server;
}

std::unique_ptr<Background> PeerHost::echoServer(int port) const
{
    // The script opens its UDP socket before it listens on TCP, so once the TCP probe connects,
    // both echoes are ready.
    auto server = run({"/usr/bin/python3", "-c", kEchoServer, m_peer, std::to_string(port)});
    waitTcp(m_peer, port, std::chrono::seconds(10));
    return server;
}

// A failure comes back as text too, so a comparison with the expected body fails and shows the
// reason. An HTTP error status is no failure to curl here: a 404 returns its page. curl's limit is
// the shorter one, so its own message on a time-out is kept.
std::string curlGet(const std::string &url)
{
    SpawnSpec launch;
    launch.argv = {"/usr/bin/curl", "-sS", "--max-time", "10", url};
    launch.env = processEnvironment();
    const RunResult r = runToEnd(launch, {}, std::chrono::seconds(20));
    return r.exitCode == 0 ? r.output : "curl failed: " + r.output + r.error;
}

} // namespace tavrine::testkit
