// Loopback peers for tests and benchmarks of the core service: engine
// servers, a TCP/HTTP source, a certificate, a tavrine-core child driven
// over its standard input and output, and /proc look-ups.
#pragma once

#include "base/ChildProcess.h"
#include "base/Json.h"
#include "base/Net.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace tavrine::testkit {

// A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A self-signed certificate for "localhost" and 127.0.0.1.
struct Certificate {
    std::string certFile;
    std::string keyFile;
};
Certificate makeCertificate(const TempDir &dir);
// Whether an error is the core's refusal of such a certificate in the
// engine's words, naming it ("localhost").
bool namesSelfSignedCertificate(const std::string &error);

// An engine process run straight from a configuration (a remote server in
// tests, the bare engine in the benchmark). Ended by its destructor.
class EngineProcess {
public:
    // Starts the engine and waits until port answers; check ok(). With a
    // program, that program reads the configuration instead of the engine
    // the core runs today.
    EngineProcess(const Json &config, int port, const std::string &program = {});
    ~EngineProcess();
    bool ok() const { return m_ok; }
    const std::string &error() const { return m_error; }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }

private:
    std::unique_ptr<ChildProcess> m_child;
    std::thread m_drain;
    bool m_ok = false;
    std::string m_error;
};

// Engine server configurations: the inbound on 127.0.0.1:port and a
// freedom outbound.
Json vmessServer(int port, const std::string &uuid);
Json trojanServer(int port, const std::string &password, const Certificate &cert);

// A client configuration: a SOCKS inbound tagged tun-in on 127.0.0.1:socksPort,
// the given proxy outbound tagged "proxy", a "direct" freedom outbound and
// statistics for inbounds and outbounds.
Json clientConfig(int socksPort, const Json &proxyOutbound);
// A VMess outbound to 127.0.0.1:port with "zero" security: the engine's VMess
// client ends the upload of a connection whose first bytes come more than
// 100 ms after it opens, unless its body goes unencrypted, and a loaded
// machine's client can be that slow.
Json vmessOutbound(int port, const std::string &uuid);
Json trojanOutbound(int port, const std::string &password, const Json &tlsSettings);

// A loopback TCP server: answers every connection's request (read up to an
// empty line) with an HTTP/1.0 200 whose body is `size` bytes.
class HttpSource {
public:
    explicit HttpSource(size_t size);
    ~HttpSource();
    int port() const { return m_port; }
    int served() const { return m_served; }

private:
    void run();
    void answer(int fd);
    size_t m_size;
    int m_port = 0;
    Fd m_listener;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_served {0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

// GET / from 127.0.0.1:destPort through the SOCKS server on socksPort;
// returns the body length, -1 with an error on failure.
long long fetchThroughSocks(int socksPort, int destPort, std::string &error);

// Another program's socket on 127.0.0.1:port (a TCP listener, or a bound UDP
// socket for SOCK_DGRAM); invalid when the port can't be had.
Fd holdLoopbackPort(int port, int type = SOCK_STREAM);

// Ports from freeLoopbackPorts whose indexth, on the first call only, is
// held (in held) before it is handed out; calls counts the calls. For a start
// whose chosen port another program takes before it is bound.
struct PortTaker {
    explicit PortTaker(size_t index) : index(index) { }
    std::vector<int> operator()(size_t count);
    size_t index;
    int calls = 0;
    int heldPort = 0;
    Fd held;
};

// A connection to the Unix stream socket at path; invalid when none listens.
// A non-blocking one never waits either: it is invalid when the listener's
// queue is full (EAGAIN).
Fd connectUnix(const std::string &path, bool nonBlocking = false);

// tavrine-core as a child, driven with JSON lines.
class CoreChild {
public:
    // The core's standard error (its engine's banner and access log) goes
    // to ours, or to stderrFd when set. It gets this process's environment
    // as it was at start, or env when given.
    explicit CoreChild(const std::string &program, const std::vector<std::string> &args = {}, int stderrFd = -1,
                       const std::vector<std::string> &env = {});
    ~CoreChild();
    bool ok() const { return m_child != nullptr; }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }

    void sendLine(const std::string &line);
    // Sends {"id":id,"method":method,...fields} and waits for the reply with
    // that id; a null Json on time-out.
    Json call(int64_t id, const std::string &method, Json fields = Json::object(),
              std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits for the reply with that id.
    Json reply(int64_t id, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits until count replies with that id have arrived; those that did.
    std::vector<Json> replies(int64_t id, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits until count replies that match have arrived; how many did.
    size_t waitMatching(const std::function<bool(const Json &)> &match, size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Replies in the order they arrived.
    std::vector<Json> arrived() const;
    // Waits until the child's output has ended and returns every reply.
    std::vector<Json> allReplies();

    void closeInput();
    // Waits for the exit; its code, or -1 when it still runs.
    int waitExit(std::chrono::milliseconds limit);
    ChildProcess &process() { return *m_child; }

    // While held, replies are left unread in the pipe, as by a client that
    // stopped draining them.
    void holdReplies(bool held);

private:
    void readReplies();
    std::unique_ptr<ChildProcess> m_child;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrivedCv;
    std::vector<Json> m_arrived;
    bool m_held = false;
};

// The engine child of a tavrine-core, -1 when it runs none.
pid_t engineOf(const CoreChild &core);
// The "error" text of a reply, empty when it has none.
std::string errorOf(const Json &reply);

// Polls condition every 20 ms; false when it still fails at the limit.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit);

// Processes whose parent is pid, and whether a process exists and is not a
// zombie.
std::vector<pid_t> childrenOf(pid_t pid);
bool processAlive(pid_t pid);
// The program name of a process ("tavrine-engine").
std::string processName(pid_t pid);
// A process's open descriptors, and a number field of /proc/<pid>/status
// ("Threads", "VmRSS", "VmHWM"; sizes in KiB); -1 when it can't be read.
int openDescriptors(pid_t pid);
long long statusField(pid_t pid, const std::string &field);
// Waits until the process has gone; false when it still runs at the limit.
bool waitGone(pid_t pid, std::chrono::milliseconds limit);

} // namespace tavrine::testkit
