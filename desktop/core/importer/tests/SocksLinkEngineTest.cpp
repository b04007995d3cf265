// A SOCKS link's configuration must carry traffic through the real engine:
// client engine (the link's envelope plus a local inbound) -> server engine
// (a SOCKS inbound with an account) -> a loopback echo server.
#include "EngineCheck.h"
#include "LoopbackPorts.h"
#include "importer/ManualLinks.h"
#include "Prerequisite.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace tavrine;

namespace {

// Looked up once while the program's globals are initialised; the test checks that the file exists
// before it starts either engine.
const QString Engine = tavrine::test::enginePath();

// Owns one socket descriptor and closes it on destruction; -1 stands for none, which is how the
// helpers below report failure. Moving leaves -1 behind, so a descriptor has a single owner.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    { }
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept
        : m_fd(std::exchange(o.m_fd, -1))
    { }
    Fd(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

sockaddr_in loopback(int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds to port 0, so the system picks a free port, and reads the choice back with getsockname.
// The port argument is written only on success; on failure the result holds no descriptor.
Fd listenOn(int &port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd.get(), 8) != 0)
        return Fd();
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

Fd connectTo(int port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    // The 5 second limit makes a silent peer end receive() with a short result instead of hanging
    // the test.
    timeval tv {5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return Fd();
    return fd;
}

bool sendAll(int fd, const QByteArray &data)
{
    // A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an
    // error return; otherwise SIGPIPE would end the test process.
    return ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
}

QByteArray receive(int fd, qsizetype size)
{
    QByteArray out;
    char buffer[512];
    // TCP may deliver a reply in pieces, so this reads until all the bytes are in. It asks for no
    // more than the remainder, which leaves later bytes for the next call. End of stream, an error
    // or the timeout ends it early, so callers must check what they got.
    while (out.size() < size) {
        const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, size - out.size())), 0);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// Echoes one line per connection until stopped.
class EchoServer {
public:
    EchoServer()
        : m_fd(listenOn(m_port))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                Fd client(::accept(m_fd.get(), nullptr, nullptr));
                if (client.get() < 0 || m_stop)
                    break;
                char buffer[256];
                const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (n > 0)
                    ::send(client.get(), buffer, size_t(n), MSG_NOSIGNAL);
            }
        });
    }
    ~EchoServer()
    {
        // The flag goes up first, then a throwaway connection releases the thread from accept(),
        // and it sees m_stop and leaves. The join must come before the members are destroyed,
        // since the thread uses them.
        m_stop = true;
        Fd wake = connectTo(m_port);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    // Must stay declared before m_fd: members are initialised in this order, and listenOn() writes
    // the port while m_fd is set up. Declared later, its own 0 would overwrite that port.
    int m_port = 0;
    Fd m_fd;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// One engine process fed its configuration on stdin; ready once its port
// answers.
class EngineProcess {
public:
    EngineProcess(const QJsonObject &config, int port)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(Engine, {QStringLiteral("-config"), QStringLiteral("stdin:")});
        m_process.waitForStarted(5000);
        m_process.write(QJsonDocument(config).toJson(QJsonDocument::Compact));
        m_process.waitForBytesWritten(5000);
        // Gives the engine an end of input after the JSON.
        m_process.closeWriteChannel();
        // Up to 100 tries with 50 ms pauses, about 5 seconds when connections are refused at once.
        // Each probe connection closes as soon as it has been tested. If the process did not
        // start, the loop is skipped and m_ready stays false.
        for (int i = 0; i < 100 && m_process.state() == QProcess::Running; ++i) {
            if (connectTo(port).get() >= 0) {
                m_ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~EngineProcess()
    {
        // Allows 3 seconds for an orderly exit, then kills, so the process has ended before its
        // QProcess is destroyed.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool ready() const { return m_ready; }
    QString output()
    {
        // No event loop runs here, so pending output has to be pulled in by a wait.
        m_process.waitForReadyRead(100);
        return QString::fromUtf8(m_process.readAll());
    }

private:
    QProcess m_process;
    bool m_ready = false;
};

QJsonObject socksInbound(int port, const QJsonObject &settings)
{
    return QJsonObject {{QStringLiteral("tag"), QStringLiteral("in")},
                        {QStringLiteral("protocol"), QStringLiteral("socks")},
                        {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("port"), port},
                        {QStringLiteral("settings"), settings}};
}

// A SOCKS5 CONNECT without authentication to 127.0.0.1:target, then one
// echoed message; empty when any step fails.
QByteArray echoThrough(int proxyPort, int target, const QByteArray &message)
{
    Fd fd = connectTo(proxyPort);
    if (fd.get() < 0 || !sendAll(fd.get(), QByteArray("\x05\x01\x00", 3))
        || receive(fd.get(), 2) != QByteArray("\x05\x00", 2))
        return {};
    // The length is passed because the text holds zero bytes, which would end a C string early.
    // The port follows high byte first: 8080 is 0x1F90, so 0x1F and then 0x90.
    QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request.append(char(target >> 8)).append(char(target & 0xff));
    if (!sendAll(fd.get(), request))
        return {};
    // With an IPv4 address the reply takes 4 + 4 + 2 = 10 bytes, and its second byte is 0 on
    // success. Reading exactly ten keeps the echo apart from it.
    const QByteArray reply = receive(fd.get(), 10);
    if (reply.size() != 10 || reply[1] != 0 || !sendAll(fd.get(), message))
        return {};
    return receive(fd.get(), message.size());
}

TEST(SocksLinkEngine, CarriesTrafficWithTheLinksAccount)
{
    TAVRINE_REQUIRE(QFileInfo::exists(Engine), "the engine " + Engine.toStdString());

    // Declared before the engines, so it is destroyed after them.
    EchoServer echo;
    const int serverPort = tavrine::test::freePort();
    const QJsonObject serverConfig {
        {QStringLiteral("inbounds"),
         QJsonArray {socksInbound(
             serverPort,
             QJsonObject {{QStringLiteral("auth"), QStringLiteral("password")},
                          {QStringLiteral("accounts"),
                           QJsonArray {QJsonObject {{QStringLiteral("user"), QStringLiteral("alice")},
                                                    {QStringLiteral("pass"), QStringLiteral("p@ss w+rd:x")}}}}})}},
        {QStringLiteral("outbounds"),
         QJsonArray {QJsonObject {{QStringLiteral("protocol"), QStringLiteral("freedom")}}}},
    };
    EngineProcess server(serverConfig, serverPort);
    ASSERT_TRUE(server.ready()) << server.output().toStdString();

    const QString hostPort = QStringLiteral("127.0.0.1:") + QString::number(serverPort);
    const auto base64 = [](const QString &text) { return QString::fromLatin1(text.toUtf8().toBase64()); };
    // The password holds "@", a space, "+" and ":", so parsing must undo percent-encoding, keep
    // "+" as a plus and split the account at the first colon. The account is written plainly, as
    // base64 before the "@", or together with the host in one base64 text. The last two rows, with
    // a wrong password and with no account, must still parse but carry nothing, which shows that
    // the server checks the account.
    const struct {
        QString link;
        bool carries;
    } cases[] = {
        {QStringLiteral("socks://alice:p%40ss%20w+rd:x@") + hostPort + QStringLiteral("#plain"), true},
        {QStringLiteral("socks5://") + base64(QStringLiteral("alice:p@ss w+rd:x")) + u'@' + hostPort, true},
        {QStringLiteral("socks://") + base64(QStringLiteral("alice:p@ss w+rd:x@") + hostPort)
             + QStringLiteral("#whole"),
         true},
        {QStringLiteral("socks://alice:nope@") + hostPort, false},
        {QStringLiteral("socks://") + hostPort, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        auto config = ManualLinks::parse(c.link);
        ASSERT_TRUE(config);
        const int clientPort = tavrine::test::freePort();
        // The local inbound asks for no password, so the only account check on the way is the
        // server's.
        config->insert(
            QStringLiteral("inbounds"),
            QJsonArray {socksInbound(clientPort, QJsonObject {{QStringLiteral("auth"), QStringLiteral("noauth")}})});
        EngineProcess client(*config, clientPort);
        ASSERT_TRUE(client.ready()) << client.output().toStdString();
        const QByteArray message("ping through the link\n");
        // A refused or cut connection gives an empty or short result, which differs from the
        // message, so one comparison covers both kinds of row.
        EXPECT_EQ(echoThrough(clientPort, echo.port(), message) == message, c.carries);
    }
}

} // namespace
