/*
 * Test support for running the engine and the core program as real child processes. Builders make
 * server and client configurations, EngineProcess feeds one to an engine over stdin and waits
 * until its port is held by that child alone, and HttpSource with fetchThroughSocks pushes a known
 * number of bytes through the result. CoreChild exchanges JSON lines with a core: a reader thread
 * appends each reply to a shared list under a mutex, and the waiting methods scan that list. The
 * rest holds ports to provoke clashes and reads process state from /proc.
 */
#include "testkit/EngineTestKit.h"

#include "engine/Engine.h"
#include "base/Socks5.h"
#include "base/Text.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

namespace tavrine::testkit {

// On failure m_path stays empty, which the destructor takes as nothing to remove.
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrine-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so pattern has to be a writable string
    // of our own.
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

// Both files live in dir, so dir must outlive every engine reading them. The key is left
// unencrypted (-nodes), as nobody could type a passphrase, and the alternative names cover both
// localhost and 127.0.0.1.
Certificate makeCertificate(const TempDir &dir)
{
    Certificate c {dir.file("cert.pem"), dir.file("key.pem")};
    SpawnSpec launch;
    launch.argv = {"/usr/bin/openssl",
                   "req",
                   "-x509",
                   "-newkey",
                   "ec",
                   "-pkeyopt",
                   "ec_paramgen_curve:prime256v1",
                   "-nodes",
                   "-subj",
                   "/CN=localhost",
                   "-addext",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1",
                   "-days",
                   "1",
                   "-keyout",
                   c.keyFile,
                   "-out",
                   c.certFile};
    launch.env = processEnvironment();
    runToEnd(launch, {}, std::chrono::seconds(30));
    return c;
}

// Compares the whole text, so a reworded engine message fails here. The issuer "localhost" is the
// subject that makeCertificate sets.
bool namesSelfSignedCertificate(const std::string &error)
{
    // The engine names the issuer only where the machine's roots hold a
    // certificate of that name.
    return error == "server certificate not verified: certificate signed by unknown authority"
        || error == "server certificate not verified: certificate signed by unknown authority (issuer \"localhost\")";
}

// Success sets m_ok; every other way out leaves a reason in m_error. An early return may leave the
// drain thread running, and the destructor collects it.
EngineProcess::EngineProcess(const Json &config, int port, const std::string &program)
{
    SpawnSpec launch = engine::command({"-config", "stdin:"});
    if (!program.empty())
        launch.argv[0] = program;
    m_child = ChildProcess::spawn(launch, m_error);
    if (!m_child)
        return;
    m_child->writeInput(compact(config));
    // The engine reads its configuration from stdin, and end of input tells it the text is
    // complete.
    m_child->closeInput();
    // The engine writes a line per connection; an unread pipe would stall it.
    m_drain = std::thread([fd = m_child->outputFd()] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) { }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        // Looked at before the port, so an engine that rejects its configuration is reported at
        // once instead of after the full 15 seconds.
        if (m_child->waitEnded(std::chrono::milliseconds(0))) {
            m_error = "engine server ended at start";
            return;
        }
        const PortListeners listeners = readyListeners(m_child->pid(), port);
        if (listeners == PortListeners::Shared) {
            m_error = "engine server shares its port with another program";
            return;
        }
        // Being the sole listener is what counts as ready. With no listener of the child's yet,
        // the loop sleeps 5 ms and looks again.
        if (listeners == PortListeners::OnlyPid) {
            m_ok = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_error = "engine server did not start";
}

EngineProcess::~EngineProcess()
{
    // Ending the child comes first: that closes its end of the pipe, so the drain thread's read
    // returns and the join can finish.
    if (m_child)
        m_child->terminate(std::chrono::seconds(2));
    if (m_drain.joinable())
        m_drain.join();
}

// The uuid is pasted into JSON text without escaping, so it must hold no quotes or backslashes.
Json vmessServer(int port, const std::string &uuid)
{
    return Json::parse(R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)"
                       + std::to_string(port) + R"(,"protocol":"vmess","settings":{"clients":[{"id":")" + uuid
                       + R"(","alterId":0}]}}],"outbounds":[{"protocol":"freedom"}]})");
}

// Built from Json values rather than text, so a password or path with special characters is
// escaped properly.
Json trojanServer(int port, const std::string &password, const Certificate &cert)
{
    Json c = Json::parse(R"({"log":{"loglevel":"warning"},"outbounds":[{"protocol":"freedom"}]})");
    c["inbounds"] = Json::array(
        {{{"listen", "127.0.0.1"},
          {"port", port},
          {"protocol", "trojan"},
          {"settings", {{"clients", Json::array({{{"password", password}}})}}},
          {"streamSettings",
           {{"network", "tcp"},
            {"security", "tls"},
            {"tlsSettings",
             {{"certificates", Json::array({{{"certificateFile", cert.certFile}, {"keyFile", cert.keyFile}}})}}}}}}});
    return c;
}

// Must agree with vmessServer on port and uuid. The tag "proxy" is the one clientConfig's routing
// rule points at.
Json vmessOutbound(int port, const std::string &uuid)
{
    return {
        {"tag", "proxy"},
        {"protocol", "vmess"},
        {"settings",
         {{"vnext",
           Json::array({{{"address", "127.0.0.1"},
                         {"port", port},
                         {"users", Json::array({{{"id", uuid}, {"alterId", 0}, {"security", "zero"}}})}}})}}}};
}

// The caller supplies the TLS settings because the server's certificate is self-signed, and how it
// is verified is up to each test.
Json trojanOutbound(int port, const std::string &password, const Json &tlsSettings)
{
    return {
        {"tag", "proxy"},
        {"protocol", "trojan"},
        {"settings", {{"servers", Json::array({{{"address", "127.0.0.1"}, {"port", port}, {"password", password}}})}}},
        {"streamSettings", {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", tlsSettings}}}};
}

// Traffic entering the "tun-in" SOCKS inbound is routed to the outbound tagged "proxy", so
// proxyOutbound has to carry that tag.
Json clientConfig(int socksPort, const Json &proxyOutbound)
{
    Json c = Json::parse(R"({
        "log": {"loglevel": "warning"},
        "stats": {},
        "policy": {"system": {"statsInboundUplink": true, "statsInboundDownlink": true,
                              "statsOutboundUplink": true, "statsOutboundDownlink": true}},
        "routing": {"rules": [{"type": "field", "inboundTag": ["tun-in"], "outboundTag": "proxy"}]}
    })");
    c["inbounds"] = Json::array({{{"tag", "tun-in"},
                                  {"listen", "127.0.0.1"},
                                  {"port", socksPort},
                                  {"protocol", "socks"},
                                  {"settings", {{"auth", "noauth"}, {"udp", false}}}}});
    c["outbounds"] = Json::array({proxyOutbound, {{"tag", "direct"}, {"protocol", "freedom"}}});
    return c;
}

HttpSource::HttpSource(size_t size)
    : m_size(size)
{
    m_listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener.get(), reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_listener.get(), 64);
    // Bound with port 0, the socket gets its port from the kernel; getsockname reads back which
    // one.
    socklen_t len = sizeof a;
    ::getsockname(m_listener.get(), reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Started last, since run() uses the listener straight away.
    m_thread = std::thread([this] { run(); });
}

HttpSource::~HttpSource()
{
    m_stop = true;
    ::shutdown(m_listener.get(), SHUT_RDWR);
    // Once run() has ended no worker can be added, so the list is final when it is joined. Holding
    // m_mutex over the joins can't deadlock, as answer() doesn't take it.
    m_thread.join();
    std::lock_guard lock(m_mutex);
    for (auto &w : m_workers)
        w.join();
}

void HttpSource::run()
{
    while (!m_stop) {
        // The bounded wait lets the loop notice m_stop even when nobody connects.
        const int fd = acceptWithin(m_listener.get(), std::chrono::milliseconds(100));
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_workers.emplace_back([this, fd] { answer(fd); });
    }
}

void HttpSource::answer(int fd)
{
    // Owns the descriptor from here on, so each return below closes the connection; the client
    // takes that close as the end of the body.
    Fd conn(fd);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        request.append(buf, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(m_size) + "\r\n\r\n";
    if (!writeAll(fd, head))
        return;
    std::string block(256 * 1024, 'x');
    size_t left = m_size;
    while (left > 0 && !m_stop) {
        // The last block may be short: 600000 bytes go out as 262144, 262144 and 75712.
        const size_t n = std::min(left, block.size());
        if (!writeAll(fd, std::string_view(block.data(), n)))
            return;
        left -= n;
    }
    ++m_served;
}

// Returns the number of body bytes, or -1 with error set. It counts until the other side closes
// and doesn't compare with Content-Length, so the caller checks the total.
long long fetchThroughSocks(int socksPort, int destPort, std::string &error)
{
    SocksAccount proxy;
    proxy.port = socksPort;
    Fd s = socks5Connect(proxy, "127.0.0.1", destPort, std::chrono::seconds(10), error);
    if (!s.valid())
        return -1;
    // Limits each single recv, not the whole transfer; a stall of 20 seconds ends as "read
    // failed".
    timeval tv {20, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!writeAll(s.get(), "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) {
        error = "write failed";
        return -1;
    }
    std::string head;
    long long body = 0;
    std::vector<char> buf(256 * 1024);
    bool inBody = false;
    for (;;) {
        const ssize_t n = ::recv(s.get(), buf.data(), buf.size(), 0);
        if (n < 0) {
            error = "read failed";
            return -1;
        }
        if (n == 0)
            break;
        if (inBody) {
            body += n;
            continue;
        }
        head.append(buf.data(), static_cast<size_t>(n));
        // Searches everything gathered so far, since the blank line may be split between two
        // reads.
        if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
            if (head.rfind("HTTP/1.0 200", 0) != 0) {
                error = "unexpected answer: " + head.substr(0, head.find("\r\n"));
                return -1;
            }
            // The read that completes the header may already carry body. With 60 bytes gathered
            // and the blank line at 40, 60 - 40 - 4 = 16 belong to the body.
            body = static_cast<long long>(head.size() - end - 4);
            inBody = true;
        }
    }
    if (!inBody) {
        error = "no answer";
        return -1;
    }
    return body;
}

// The port stays taken as long as the returned Fd lives. An invalid Fd means it could not be bound
// or listened on. Connections to a stream socket complete in the backlog though nobody accepts
// them.
Fd holdLoopbackPort(int port, int type)
{
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || (type == SOCK_STREAM && ::listen(fd.get(), 4) != 0))
        return Fd();
    return fd;
}

// Stands in for the port picker. The first call takes the port at index but still hands it out, so
// the caller runs into a clash; later calls return fresh ports untouched. With index 1 of three
// ports, the second is held.
std::vector<int> PortTaker::operator()(size_t count)
{
    std::vector<int> ports = freeLoopbackPorts(count);
    if (calls++ == 0 && index < ports.size()) {
        heldPort = ports[index];
        held = holdLoopbackPort(heldPort);
    }
    return ports;
}

Fd connectUnix(const std::string &path, bool nonBlocking)
{
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // snprintf bounds the copy and terminates it; a path longer than sun_path is cut.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // A non-blocking connect that can't complete at once also ends here, with an empty Fd.
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return {};
    return s;
}

// A failed spawn leaves m_child empty and starts no reader. The sending and exit methods use
// m_child unchecked, so they need a spawned child.
CoreChild::CoreChild(const std::string &program, const std::vector<std::string> &args, int stderrFd,
                     const std::vector<std::string> &env)
{
    SpawnSpec launch;
    launch.argv.push_back(program);
    for (const auto &a : args)
        launch.argv.push_back(a);
    // An empty list means our own environment, not an empty one.
    launch.env = env.empty() ? processEnvironment() : env;
    launch.stderrToParent = true;
    launch.stderrFd = stderrFd;
    std::string error;
    m_child = ChildProcess::spawn(launch, error);
    if (m_child)
        m_reader = std::thread([this] { readReplies(); });
}

CoreChild::~CoreChild()
{
    // A reader still on hold would wait forever and the join below would hang, so the hold is
    // lifted first.
    holdReplies(false);
    if (m_child) {
        m_child->closeInput();
        if (!m_child->waitEnded(std::chrono::seconds(10)))
            m_child->terminate(std::chrono::seconds(2));
        m_child->reap();
    }
    if (m_reader.joinable())
        m_reader.join();
}

// Holding stops the reading, so the pipe fills and the child's writes come to block. A read
// already under way still delivers what it gets.
void CoreChild::holdReplies(bool held)
{
    std::lock_guard lock(m_mutex);
    m_held = held;
    m_arrivedCv.notify_all();
}

void CoreChild::readReplies()
{
    std::string pending;
    char buf[65536];
    for (;;) {
        {
            // The lock covers just the wait; keeping it during read() would shut out callers while
            // the child is silent.
            std::unique_lock lock(m_mutex);
            m_arrivedCv.wait(lock, [&] { return !m_held; });
        }
        const ssize_t n = ::read(m_child->outputFd(), buf, sizeof buf);
        if (n <= 0)
            return;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // A read may end mid-line: after {"id":1}, a newline and {"id" one reply is stored and the
        // rest stays in pending for the next read.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            Json j;
            try {
                j = Json::parse(line);
            } catch (...) {
                // Kept rather than dropped, so a test can see stray output among the replies.
                j = Json {{"unparsed", line}};
            }
            std::lock_guard lock(m_mutex);
            m_arrived.push_back(std::move(j));
            m_arrivedCv.notify_all();
        }
    }
}

void CoreChild::sendLine(const std::string &line)
{
    m_child->writeInput(line + "\n");
}

// Overwrites "id" and "method" in fields. A reply that comes before the wait begins isn't lost, as
// it stays in m_arrived.
Json CoreChild::call(int64_t id, const std::string &method, Json fields, std::chrono::milliseconds limit)
{
    fields["id"] = id;
    fields["method"] = method;
    sendLine(compact(fields));
    return reply(id, limit);
}

// Returns the first reply with this id, or a null Json on timeout. Replies aren't removed once
// read, so reusing an id finds the old one.
Json CoreChild::reply(int64_t id, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    Json found;
    m_arrivedCv.wait_for(lock, limit, [&] {
        for (const auto &j : m_arrived)
            if (j.is_object() && j.contains("id") && j["id"] == id) {
                found = j;
                return true;
            }
        return false;
    });
    return found;
}

std::vector<Json> CoreChild::replies(int64_t id, size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    std::vector<Json> found;
    m_arrivedCv.wait_for(lock, limit, [&] {
        // Each wake scans from the start again; without clearing, a reply found on an earlier wake
        // would be counted twice.
        found.clear();
        for (const auto &j : m_arrived)
            if (j.is_object() && j.contains("id") && j["id"] == id)
                found.push_back(j);
        return found.size() >= count;
    });
    return found;
}

// Keeps its place in seen between wakes, so match sees each reply once; that relies on m_arrived
// growing only at its end. match runs with m_mutex held and must not call back into this object's
// locking methods. On timeout the count so far is returned.
size_t CoreChild::waitMatching(const std::function<bool(const Json &)> &match, size_t count,
                               std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    size_t found = 0, seen = 0;
    m_arrivedCv.wait_for(lock, limit, [&] {
        for (; seen < m_arrived.size(); ++seen)
            found += match(m_arrived[seen]) ? 1 : 0;
        return found >= count;
    });
    return found;
}

std::vector<Json> CoreChild::arrived() const
{
    std::lock_guard lock(m_mutex);
    return m_arrived;
}

std::vector<Json> CoreChild::allReplies()
{
    // The reader ends when the child's output does, so the child must be finishing and replies not
    // on hold, or this blocks.
    if (m_reader.joinable())
        m_reader.join();
    return arrived();
}

void CoreChild::closeInput()
{
    m_child->closeInput();
}

// Gives -1 when the child is still running at the limit, otherwise what reap() returns.
int CoreChild::waitExit(std::chrono::milliseconds limit)
{
    if (!m_child->waitEnded(limit))
        return -1;
    return m_child->reap();
}

std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    DIR *d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent *e = ::readdir(d)) {
        // Names that aren't numbers, such as "self", become 0 and are skipped.
        const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        if (p <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        // A process may end between the listing and this read.
        if (!std::getline(stat, line))
            continue;
        // The name in parentheses may itself hold spaces and parentheses, so fields are counted
        // from the last one: "42 (a) b) S 7" gives state S and parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z')
            out.push_back(p);
    }
    ::closedir(d);
    return out;
}

// A zombie counts as dead, so this turns false even before the parent reaps it.
bool processAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    // One space separates the parenthesis from the state letter, hence the offset of 2.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Empty if the process is gone. The kernel keeps at most 15 characters of the name.
std::string processName(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Asked about the calling process, the count includes the descriptor opendir itself holds.
int openDescriptors(pid_t pid)
{
    DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    int count = 0;
    while (dirent *e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++count;
    ::closedir(d);
    return count;
}

long long statusField(pid_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // atoll skips the blanks after the colon and stops at the unit, so "VmRSS:", a tab and "1234
    // kB" gives 1234. A missing field or process gives -1.
    for (std::string line; std::getline(status, line);)
        if (startsWith(line, field + ":"))
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (processAlive(pid)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A child that has forked but not yet executed the engine still bears the core's name, so right
// after a start this may be -1; poll for it.
pid_t engineOf(const CoreChild &core)
{
    for (pid_t p : childrenOf(core.pid()))
        if (processName(p) == "tavrine-engine")
            return p;
    return -1;
}

// Also empty for the null Json of a timed-out reply(), so an empty result alone doesn't prove
// success.
std::string errorOf(const Json &reply)
{
    return reply.is_object() && reply.contains("error") && reply["error"].is_string()
        ? reply["error"].get<std::string>()
        : std::string();
}

// The condition is tested at least once, even with a zero limit, and once more after the last
// sleep, so the wait can overrun the limit slightly.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tavrine::testkit
