// Traffic through the real engine: an engine server on loopback, an engine
// client running the configuration the builder made for a share-link
// server, and a request through the client's local SOCKS inbound. Passing
// means the outbound object really speaks the server's protocol and
// transport, not merely that it parses.
#include "Prerequisite.h"
#include "LoopbackPorts.h"
#include "engine/EngineConfigBuilder.h"
#include "EngineCheck.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;

namespace {

const QString Engine = tavrine::test::enginePath();
const char *Uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

bool waitForPort(quint16 port, int ms = 8000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// A child process that is killed when the test ends.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ~Child()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    bool startEngine(const QString &config)
    {
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(Engine, {"-config", "stdin:"});
        if (!process->waitForStarted(5000))
            return false;
        process->write(config.toUtf8());
        // Without an event loop the pipe is only written while waiting.
        process->waitForBytesWritten(5000);
        process->closeWriteChannel();
        return true;
    }
};

// HTTP GET of `path` on localhost:port through a SOCKS5 proxy with an
// account; the destination goes by name, so the proxy resolves it.
QByteArray getThroughSocks(quint16 socksPort, const QString &user, const QString &password, quint16 port,
                           const QByteArray &path)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, socksPort);
    if (!s.waitForConnected(3000))
        return "no socks";
    auto readExactly = [&](int n) {
        QByteArray out;
        while (out.size() < n && (s.bytesAvailable() || s.waitForReadyRead(5000)))
            out += s.read(n - out.size());
        return out;
    };
    s.write(QByteArray::fromHex("050102"));
    const QByteArray method = readExactly(2);
    if (method == QByteArray::fromHex("0502")) {
        QByteArray auth("\x01");
        auth += char(user.size()) + user.toUtf8() + char(password.size()) + password.toUtf8();
        s.write(auth);
        if (readExactly(2) != QByteArray::fromHex("0100"))
            return "auth refused";
    } else if (method != QByteArray::fromHex("0500")) {
        return "no method";
    }
    const QByteArray host("localhost");
    QByteArray req = QByteArray::fromHex("05010003") + char(host.size()) + host;
    req += char(port >> 8);
    req += char(port & 0xff);
    s.write(req);
    const QByteArray reply = readExactly(10);
    if (reply.size() < 2 || reply.at(1) != 0)
        return "connect refused";
    s.write("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    // Read to the end of the body by its length: the engine may hold the
    // connection open for a while after the destination closed it.
    QByteArray response;
    qsizetype expected = -1;
    while (expected < 0 || response.size() < expected) {
        if (!s.bytesAvailable() && !s.waitForReadyRead(5000))
            break;
        response += s.readAll();
        const qsizetype headerEnd = response.indexOf("\r\n\r\n");
        const qsizetype lengthAt = response.toLower().indexOf("content-length:");
        if (expected < 0 && headerEnd >= 0 && lengthAt >= 0 && lengthAt < headerEnd) {
            const qsizetype eol = response.indexOf("\r\n", lengthAt);
            expected = headerEnd + 4 + response.mid(lengthAt + 15, eol - lengthAt - 15).trimmed().toLongLong();
        }
    }
    return response;
}

struct Case {
    const char *name;
    std::function<void(Outbound &)> client;
    // The server's inbound: protocol, settings and streamSettings; %PORT%
    // and %CERT%/%KEY% are filled in.
    const char *serverInbound;
};

} // namespace

TEST(EngineTraffic, ShareLinkServersCarryARequest)
{
    ASSERT_TRUE(QFileInfo(Engine).isExecutable()) << "build the engine program";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A self-signed certificate for the TLS server, made now.
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-days", "1", "-keyout",
                   dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    TAVRINE_REQUIRE(openssl.waitForStarted(10000), "openssl, for the test certificate");
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().data();
    // The client trusts it by its pin: certificate checks are never skipped.
    QByteArray pem = test::readFile(dir.filePath("cert.pem"));
    pem = pem.mid(pem.indexOf('\n') + 1);
    pem = pem.left(pem.indexOf("-----END"));
    const QString pin = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(pem.simplified().replace(' ', "")), QCryptographicHash::Sha256)
            .toHex());

    // The destination: a file served over HTTP on loopback.
    const QByteArray marker = "served-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(test::writeFile(dir.filePath("www/probe.txt"), marker));
    // A port found free can be taken by a test running beside this one
    // before the server binds it: then the server ends, and another port is
    // tried.
    quint16 httpPort = 0;
    Child http;
    QByteArray httpError;
    for (int attempt = 0; attempt < 3 && httpPort == 0; ++attempt) {
        const quint16 port = tavrine::test::freePort();
        http.process->start(
            "python3",
            {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory", dir.filePath("www")});
        // A Python that starts through a version manager's shim can take
        // seconds before it listens when the machine is busy.
        if (waitForPort(port, 30000)) {
            httpPort = port;
        } else {
            http.process->kill();
            http.process->waitForFinished(3000);
            httpError = http.process->readAllStandardError();
        }
    }
    ASSERT_NE(httpPort, 0) << "http server did not start: " << httpError.constData();

    const Case cases[] =
        {
            {"vmess-ws",
             [](Outbound &o) {
        o.protocol = Protocol::Vmess;
        o.credential = Uuid;
        o.encryption = "aes-128-gcm";
        o.network = "ws";
        o.path = "/ray";
        o.host = "cdn.example";
             },
             R"({"protocol":"vmess","settings":{"clients":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]},"streamSettings":{"network":"ws","wsSettings":{"path":"/ray"}}})"},
            {"trojan-tls",
             [pin](Outbound &o) {
        o.protocol = Protocol::Trojan;
        o.credential = "pw";
        o.security = "tls";
        o.sni = "localhost";
        o.pinnedPeerCertSha256 = pin;
        o.alpn = {"http/1.1"};
             },
             R"({"protocol":"trojan","settings":{"clients":[{"password":"pw"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"alpn":["http/1.1"],"certificates":[{"certificateFile":"%CERT%","keyFile":"%KEY%"}]}}})"},
               {"shadowsocks",
                [](Outbound &o) {
        o.protocol = Protocol::Shadowsocks;
        o.credential = "sspw";
        o.encryption = "aes-128-gcm";
                },
                R"({"protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"sspw","network":"tcp,udp"}})"},
        {"vless-kcp",
         [](Outbound &o) {
        o.protocol = Protocol::Vless;
        o.credential = Uuid;
        o.network = "kcp";
        o.headerType = "wechat-video";
        o.path = "kcp-seed";
         },
         R"({"protocol":"vless","settings":{"clients":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811"}],"decryption":"none"},"streamSettings":{"network":"kcp","kcpSettings":{},"finalmask":{"udp":[{"type":"header-wechat"},{"type":"mkcp-aes128gcm","settings":{"password":"kcp-seed"}}]}}})"},
        {"vmess-tcp-http",
         [](Outbound &o) {
        o.protocol = Protocol::Vmess;
        o.credential = Uuid;
        o.headerType = "http";
        o.path = "/h";
        o.host = "a.example, b.example";
         },
         R"({"protocol":"vmess","settings":{"clients":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]},"streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http","request":{"path":["/h"]}}}}})"},
        };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 serverPort = tavrine::test::freePort();
        const quint16 socksPort = tavrine::test::freePort();
        const QString accessLog = dir.filePath(QStringLiteral("%1-access.log").arg(c.name));

        QString inbound = QString::fromUtf8(c.serverInbound);
        inbound.replace("%CERT%", dir.filePath("cert.pem")).replace("%KEY%", dir.filePath("key.pem"));
        QJsonObject in = parse(inbound);
        in.insert("listen", "127.0.0.1");
        in.insert("port", serverPort);
        const QJsonObject serverConfig {{"log", QJsonObject {{"loglevel", "warning"}, {"access", accessLog}}},
                                        {"inbounds", QJsonArray {in}},
                                        {"outbounds", QJsonArray {QJsonObject {{"protocol", "freedom"}}}}};
        Child server;
        ASSERT_TRUE(server.startEngine(text(serverConfig)));
        // A busy machine can take longer to start the server than the
        // client's retries would wait (mKCP listens on UDP: nothing to
        // connect to).
        if (!inbound.contains(QLatin1String(R"("network":"kcp")"))) {
            ASSERT_TRUE(waitForPort(serverPort, 30000)) << server.process->readAll().toStdString();
        }

        Outbound o;
        o.address = "127.0.0.1";
        o.port = serverPort;
        c.client(o);
        Profile profile;
        profile.outbound = o;
        const LocalInbound local {LocalInbound::ProxySocks, socksPort, "tavrine_test01", "secret-pass", false};
        // The configuration's own loopback ports (its DNS inbounds) are
        // found free before the engine binds them, as in the core, which
        // tries again on fresh ones when another program took one meanwhile.
        std::unique_ptr<Child> client;
        QString clientConfig;
        QByteArray clientOutput;
        bool listening = false;
        for (int attempt = 0; attempt < 3 && !listening; ++attempt) {
            const test::CoreLoaded loaded = test::asCoreSends(withLogs(build(profile, local), "", "", "warning"));
            ASSERT_TRUE(loaded.refusal.isEmpty()) << loaded.refusal.toStdString();
            clientConfig = loaded.config;
            client = std::make_unique<Child>();
            ASSERT_TRUE(client->startEngine(clientConfig));
            QElapsedTimer waited;
            waited.start();
            while (!(listening = waitForPort(socksPort, 500)) && waited.elapsed() < 30000
                   && client->process->state() == QProcess::Running) { }
            if (!listening) {
                client->process->waitForFinished(1000);
                clientOutput = client->process->readAll();
                if (!clientOutput.contains("address already in use"))
                    break;
            }
        }
        ASSERT_TRUE(listening) << clientOutput.toStdString() << "\n" << clientConfig.toStdString();

        QByteArray response;
        QElapsedTimer tried;
        tried.start();
        for (int attempt = 0; (attempt < 5 || tried.elapsed() < 10000) && !response.contains(marker); ++attempt) {
            if (attempt)
                QThread::msleep(100);
            response = getThroughSocks(socksPort, local.user, local.password, httpPort, "/probe.txt");
        }
        EXPECT_TRUE(response.contains(marker))
            << response.toStdString() << "\nclient: " << client->process->readAll().toStdString()
            << "\nserver: " << server.process->readAll().toStdString();
        // The request went through the server, not straight to the
        // destination. The engine writes its access log behind the traffic.
        const QByteArray accepted = "accepted tcp:localhost:" + QByteArray::number(httpPort);
        QElapsedTimer logged;
        logged.start();
        while (!test::readFile(accessLog).contains(accepted) && logged.elapsed() < 10000)
            QThread::msleep(50);
        EXPECT_TRUE(test::readFile(accessLog).contains(accepted)) << test::readFile(accessLog).toStdString();
        // A wrong account is refused by the local inbound.
        EXPECT_EQ(getThroughSocks(socksPort, local.user, "wrong", httpPort, "/probe.txt"), QByteArray("auth refused"));
    }
}
