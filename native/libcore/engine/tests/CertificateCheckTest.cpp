// The certificate check as a censor on the path would see it: a relay in
// front of a loopback TLS server records every ClientHello that reaches
// the server while a connect is refused for its certificate.
#include "engine/CertificateCheck.h"
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"
#include "base/Net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace tavrine;
using namespace tavrine::engine;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace {

// What tells one client's TLS apart from another's in its first message.
struct Hello {
    bool greaseFirst = false; // the cipher list opens with a GREASE value, as browsers' do
    bool encryptThenMac = false; // extension 22: OpenSSL (and so libcurl) always offers it, Go never
};

bool parseHello(const std::string &record, Hello &out)
{
    const auto byte = [&record](size_t at) { return static_cast<uint8_t>(record[at]); };
    const auto u16 = [&byte](size_t at) { return size_t(byte(at)) << 8 | byte(at + 1); };
    // record header (5), handshake header (4), version (2), random (32)
    size_t at = 5 + 4 + 2 + 32;
    if (record.size() < at + 1 || byte(0) != 22 || byte(5) != 1)
        return false;
    at += 1 + byte(at); // session id
    if (record.size() < at + 4)
        return false;
    const size_t suites = u16(at);
    out.greaseFirst = suites >= 2 && (u16(at + 2) & 0x0f0f) == 0x0a0a;
    at += 2 + suites;
    if (record.size() < at + 1)
        return false;
    at += 1 + byte(at); // compression methods
    if (record.size() < at + 2)
        return false;
    const size_t end = std::min(record.size(), at + 2 + u16(at));
    for (at += 2; at + 4 <= end; at += 4 + u16(at + 2))
        if (u16(at) == 22)
            out.encryptThenMac = true;
    return true;
}

// Relays loopback connections to a backend port and keeps the first TLS
// record each client sent.
class HelloRecorder {
public:
    explicit HelloRecorder(int backend)
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , m_port(tavrine::test::bindLoopback(m_listener.get()))
        , m_backend(backend)
    {
        ::listen(m_listener.get(), 16);
        m_thread = std::thread([this] { accept(); });
    }
    ~HelloRecorder()
    {
        m_stop = true;
        m_thread.join();
        for (auto &t : m_relays)
            t.join();
    }
    int port() const { return m_port; }
    std::vector<std::string> hellos() const
    {
        std::lock_guard lock(m_mutex);
        return m_hellos;
    }

private:
    void accept()
    {
        while (!m_stop) {
            pollfd p {m_listener.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            Fd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.valid())
                m_relays.emplace_back([this, c = std::make_shared<Fd>(std::move(client))] { relay(c->get()); });
        }
    }
    void relay(int client)
    {
        std::string error;
        const Fd server = connectTcp("127.0.0.1", m_backend, 2s, error);
        if (!server.valid())
            return;
        std::string first;
        bool recorded = false;
        char buf[16384];
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server.get(), POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                if (i == 0 && !recorded) {
                    first.append(buf, size_t(n));
                    if (first.size() >= 5 && first.size() >= 5 + (size_t(uint8_t(first[3])) << 8 | uint8_t(first[4]))) {
                        std::lock_guard lock(m_mutex);
                        m_hellos.push_back(first);
                        recorded = true;
                    }
                }
                if (!writeAll(p[1 - i].fd, std::string_view(buf, size_t(n))))
                    return;
            }
        }
    }

    Fd m_listener;
    int m_port;
    int m_backend;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    std::vector<std::thread> m_relays;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_hellos;
};

} // namespace

// Whatever the outbound's TLS looks like, the server sees only the engine's
// own handshakes, and the connect still fails naming the certificate.
TEST(CertificateCheck, OnlyTheEnginesOwnHelloReachesTheServer)
{
    TempDir dir;
    const Certificate cert = makeCertificate(dir);
    const int port = tavrine::test::freePort();
    EngineProcess server(trojanServer(port, "secret", cert), port);
    ASSERT_TRUE(server.ok()) << server.error();
    HttpSource source(1000);

    const Json tls = {{"security", "tls"}, {"tlsSettings", {{"serverName", "localhost"}}}};
    const struct {
        const char *name;
        Json stream;
        bool refused;
    } cases[] = {
        {"the engine's own TLS", tls, true},
        {"a uTLS fingerprint",
         {{"security", "tls"}, {"tlsSettings", {{"serverName", "localhost"}, {"fingerprint", "chrome"}}}},
         true},
        // Not the certificate check's to judge: only traffic greets the server.
        {"REALITY",
         {{"security", "reality"},
          {"realitySettings",
           {{"serverName", "localhost"},
            {"fingerprint", "chrome"},
            {"publicKey", "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY"},
            {"shortId", ""}}}},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HelloRecorder recorder(port);
        Json outbound = trojanOutbound(recorder.port(), "secret", Json::object());
        outbound["streamSettings"] = c.stream;
        outbound["streamSettings"]["network"] = "tcp";
        const int socks = tavrine::test::freePort();
        delay::EngineHost host;
        const std::string started = host.start(compact(clientConfig(socks, outbound)));
        if (c.refused) {
            EXPECT_TRUE(namesSelfSignedCertificate(started)) << started;
        } else {
            ASSERT_EQ(started, "");
            // Traffic makes the engine greet the server.
            std::string error;
            fetchThroughSocks(socks, source.port(), error);
            EXPECT_TRUE(waitFor([&recorder] { return !recorder.hellos().empty(); }, 10s));
            host.stop();
        }
        const std::vector<std::string> hellos = recorder.hellos();
        EXPECT_FALSE(hellos.empty());
        for (const auto &record : hellos) {
            Hello hello;
            ASSERT_TRUE(parseHello(record, hello));
            EXPECT_FALSE(hello.encryptThenMac) << "a hello that is not the engine's";
            // The engine greets as a browser does, even without a fingerprint
            // set; no ClientHello of ours does.
            EXPECT_TRUE(hello.greaseFirst);
        }
    }
}

// The engine's words on a refused certificate, as its log chains them, and
// other failures that are not the certificate's.
TEST(CertificateCheck, ReadsTheRefusalFromTheEnginesLog)
{
    const struct {
        const char *log;
        const char *reason;
    } cases[] = {
        {"[Info] [1] app/proxyman/outbound: failed to process outbound traffic > proxy/trojan: failed to find an "
         "available destination > common/retry: [tls: failed to verify certificate: x509: certificate is valid for "
         "a.example, not b.example] > common/retry: all retry attempts failed\n",
         "certificate is valid for a.example, not b.example"},
        {"proxy/vless/outbound: failed to write request > tls: failed to verify certificate: x509: certificate has "
         "expired or is not yet valid: current time x is after y > more\n",
         "certificate has expired or is not yet valid: current time x is after y"},
        {"> common/retry: [tls: failed to verify certificate: x509: certificate signed by unknown authority "
         "(possibly because of \"x509: invalid signature: parent certificate cannot sign this kind of certificate\" "
         "while trying to verify candidate authority certificate \"localhost\")] > common/retry: all retry attempts "
         "failed\n",
         "certificate signed by unknown authority (issuer \"localhost\")"},
        {"tls: failed to verify certificate: x509: certificate signed by unknown authority]\n",
         "certificate signed by unknown authority"},
        {"common/retry: [dial tcp 127.0.0.1:1: connect: connection refused] > common/retry: all retry attempts "
         "failed\n",
         ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(refusedCertificateIn(c.log), c.reason) << c.log;
}
