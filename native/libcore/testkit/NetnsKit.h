// Network namespaces for tests that need a TUN, routes or a second host:
// the test process moves into a namespace of its own before it starts any
// thread (the kernel frees it when the process ends, however it ends), and a
// peer host is a namespace held by a child process, joined to ours by a veth
// pair. Nothing here touches the machine's own network.
#pragma once

#include "base/ChildProcess.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavrine::testkit {

// Moves the calling process into a new network namespace with its loopback
// up (a normal user inside a user namespace of its own first). Call before
// any thread is started.
bool enterPrivateNetwork(std::string &error);

// Whether the process is in a network namespace other than the machine's:
// links and routes made outside one would be the machine's own.
bool inPrivateNetwork();

// Moves the calling process into a new mount namespace whose mounts don't
// propagate back, so files of /etc can be replaced for it and its children
// alone. Call before any thread is started.
bool enterPrivateMounts(std::string &error);

// A file of /etc (path) with this text for the process and its children
// while the object lives (needs enterPrivateMounts first).
class PrivateEtcFile {
public:
    PrivateEtcFile(const std::string &path, const std::string &text);
    ~PrivateEtcFile();
    PrivateEtcFile(const PrivateEtcFile &) = delete;
    PrivateEtcFile &operator=(const PrivateEtcFile &) = delete;
    bool ok() const { return m_ok; }
    const std::string &error() const { return m_error; }

private:
    std::string m_path;
    std::string m_file;
    bool m_ok = false;
    std::string m_error;
};

class PrivateHosts : public PrivateEtcFile {
public:
    explicit PrivateHosts(const std::string &text)
        : PrivateEtcFile("/etc/hosts", text)
    {
    }
};

// The resolvers the system's resolver asks, as resolv.conf names them.
class PrivateResolvers : public PrivateEtcFile {
public:
    explicit PrivateResolvers(const std::string &text)
        : PrivateEtcFile("/etc/resolv.conf", text)
    {
    }
};

// Runs a shell command to its end; its exit code (output on failure goes to
// standard error).
int shell(const std::string &command);

// Whether a TCP connection to host:port is accepted within the limit.
bool waitTcp(const std::string &host, int port, std::chrono::milliseconds limit);

// GET url with plain curl, no proxy option: routes alone decide its way.
// The body, or "curl failed: " with curl's messages.
std::string curlGet(const std::string &url);

// A program running until the object goes, its output drained.
class Background {
public:
    explicit Background(std::unique_ptr<ChildProcess> child);
    ~Background();
    bool ok() const { return m_child != nullptr; }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }

private:
    std::unique_ptr<ChildProcess> m_child;
    std::thread m_drain;
};

// A second host two hops away, as a real network has it: the server's own
// network namespace behind a router's, with our default route through the
// router and no route of ours that reaches the server directly (every
// address is a /32 or /128 with routes to the router's side only), so a
// provider whose routes catch the engine's own connection to its server
// shows it. IPv4 and IPv6 both. link()+"0" is our side, link()+"1" the
// server's. Outside a private network it makes nothing and is not ok().
class PeerHost {
public:
    PeerHost(const std::string &ourAddress = "10.9.0.1", const std::string &peerAddress = "10.9.0.2",
             const std::string &link = "tvpeer");
    ~PeerHost();
    bool ok() const { return m_ok; }
    const std::string &address() const { return m_peer; }
    const std::string &ourAddress() const { return m_our; }
    const std::string &address6() const { return m_peer6; }
    const std::string &ourAddress6() const { return m_our6; }
    // The router's address on our side: our default route's gateway.
    const std::string &gateway() const { return m_gateway; }
    const std::string &link() const { return m_link; }

    // Runs a program inside the server's namespace.
    std::unique_ptr<Background> run(const std::vector<std::string> &argv) const;
    // A shell command inside the server's namespace; its exit code.
    int shell(const std::string &command) const;
    // The same inside the router's.
    int routerShell(const std::string &command) const;

    // HTTP on port, serving folder; TCP and UDP echo on port.
    std::unique_ptr<Background> httpServer(int port, const std::string &folder) const;
    std::unique_ptr<Background> echoServer(int port) const;

private:
    bool build();

    std::string m_our;
    std::string m_peer;
    std::string m_our6;
    std::string m_peer6;
    std::string m_gateway;
    std::string m_link;
    std::unique_ptr<ChildProcess> m_router;
    std::unique_ptr<ChildProcess> m_server;
    bool m_ok = false;
};

} // namespace tavrine::testkit
