#include "NetnsKit.h"

#include "Net.h"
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
    return g_inPrivateNetwork || (!first.empty() && first != netnsOf(::getpid()));
}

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

bool enterPrivateMounts(std::string &error)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = std::string("making mounts private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

PrivateHosts::PrivateHosts(const std::string &text)
{
    char name[] = "/tmp/tavrine-hosts-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        m_error = std::string("mkstemp: ") + std::strerror(errno);
        return;
    }
    ::close(fd);
    m_file = name;
    std::ofstream(m_file) << text;
    ::chmod(m_file.c_str(), 0644);
    m_ok = ::mount(m_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    if (!m_ok)
        m_error = std::string("bind mount over /etc/hosts: ") + std::strerror(errno);
}

PrivateHosts::~PrivateHosts()
{
    if (m_ok)
        ::umount2("/etc/hosts", MNT_DETACH);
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
    if (m_child)
        m_drain = std::thread([fd = m_child->outputFd()] {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) { }
        });
}

Background::~Background()
{
    if (m_child)
        m_child->terminate(std::chrono::seconds(2));
    if (m_drain.joinable())
        m_drain.join();
}

PeerHost::PeerHost(const std::string &ourAddress, const std::string &peerAddress, const std::string &link)
    : m_our(ourAddress)
    , m_peer(peerAddress)
{
    // A new pair each time: the last one may still be going away.
    static int made = 0;
    m_link = link + std::to_string(made++) + "_";
    if (!inPrivateNetwork()) {
        std::fprintf(stderr, "no peer host: the process is not in a private network namespace\n");
        return;
    }
    SpawnSpec holder;
    holder.argv = {"/usr/bin/unshare", "--net", "/bin/sleep", "100000"};
    holder.env = processEnvironment();
    std::string error;
    m_holder = ChildProcess::spawn(holder, error);
    if (!m_holder)
        return;
    const std::string ours = netnsOf(::getpid());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (netnsOf(m_holder->pid()) == ours || netnsOf(m_holder->pid()).empty()) {
        if (std::chrono::steady_clock::now() > end)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string pid = std::to_string(m_holder->pid());
    m_ok = testkit::shell("ip link add " + m_link + "0 type veth peer name " + m_link + "1 netns " + pid) == 0
        && testkit::shell("ip addr add " + m_our + "/24 dev " + m_link + "0 && ip link set " + m_link + "0 up") == 0
        && shell("ip addr add " + m_peer + "/24 dev " + m_link + "1 && ip link set " + m_link
                 + "1 up && ip link set lo up")
            == 0
        && testkit::shell("ip route replace default via " + m_peer + " dev " + m_link + "0") == 0;
}

PeerHost::~PeerHost()
{
    // The veth pair goes with the peer's namespace.
    if (m_holder)
        m_holder->terminate(std::chrono::seconds(2));
}

std::unique_ptr<Background> PeerHost::run(const std::vector<std::string> &argv) const
{
    if (!m_holder)
        return std::make_unique<Background>(nullptr);
    SpawnSpec launch;
    launch.argv = {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(m_holder->pid()) + "/ns/net"};
    launch.argv.insert(launch.argv.end(), argv.begin(), argv.end());
    launch.env = processEnvironment();
    std::string error;
    auto child = ChildProcess::spawn(launch, error);
    return std::make_unique<Background>(std::move(child));
}

int PeerHost::shell(const std::string &command) const
{
    if (!m_holder)
        return -1;
    return testkit::shell("nsenter --net=/proc/" + std::to_string(m_holder->pid()) + "/ns/net /bin/sh -c '" + command
                          + "'");
}

std::unique_ptr<Background> PeerHost::httpServer(int port, const std::string &folder) const
{
    auto server =
        run({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind", m_peer, "--directory", folder});
    waitTcp(m_peer, port, std::chrono::seconds(10));
    return server;
}

std::unique_ptr<Background> PeerHost::echoServer(int port) const
{
    auto server = run({"/usr/bin/python3", "-c", kEchoServer, m_peer, std::to_string(port)});
    waitTcp(m_peer, port, std::chrono::seconds(10));
    return server;
}

std::string curlGet(const std::string &url)
{
    SpawnSpec launch;
    launch.argv = {"/usr/bin/curl", "-sS", "--max-time", "10", url};
    launch.env = processEnvironment();
    const RunResult r = runToEnd(launch, {}, std::chrono::seconds(20));
    return r.exitCode == 0 ? r.output : "curl failed: " + r.output + r.error;
}

} // namespace tavrine::testkit
