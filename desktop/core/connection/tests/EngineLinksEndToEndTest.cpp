// Links and hand-entered servers of every kind a provider hands out, each
// against a loopback server run by the engine program: the product imports
// the entry, builds the configuration, connects through one real child
// tavrine-core and fetches a body through its SOCKS port. Every server sends
// whatever it is asked for to the test's own site, and the address fetched
// has nothing listening on it, so a body that arrives came through the server.
// ENGINE_LINKS_ONLY=<text> runs the cases whose name holds it;
// ENGINE_LINKS_LOG=debug makes the servers talk.
#include "EngineCheck.h"
#include "X25519Keys.h"
#include "EndToEndFixture.h"
#include "HttpPeer.h"

#include "manual/ManualServer.h"
#include "routing/RoutingProfile.h"
#include "settings/TweakSettings.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QUrl>


#include <functional>
#include <memory>
#include <vector>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const QString kUuid = QStringLiteral("0f6d1c8e-4b2a-4e5f-9a37-6c1d2e3f4a5b");

QString plain64(const QByteArray &raw)
{
    return QString::fromLatin1(raw.toBase64());
}

QString percent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A throwaway certificate for localhost and 127.0.0.1 in dir, trusted by
// nothing but what the test says.
struct Certificate {
    QString cert;
    QString key;
    QString pin; // SHA-256 of the DER form, hex

    QJsonObject tls(const QJsonArray &alpn = {}) const
    {
        QJsonObject settings {
            {"certificates", QJsonArray {QJsonObject {{"certificateFile", cert}, {"keyFile", key}}}}};
        if (!alpn.isEmpty())
            settings.insert("alpn", alpn);
        return settings;
    }
};

std::optional<Certificate> makeCertificate(const QString &dir, const QString &name)
{
    Certificate made {dir + "/" + name + ".pem", dir + "/" + name + ".key", {}};
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                              "-days", "1", "-keyout", made.key, "-out", made.cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return std::nullopt;
    const QList<QSslCertificate> read = QSslCertificate::fromPath(made.cert);
    if (read.isEmpty())
        return std::nullopt;
    made.pin = QString::fromLatin1(read.first().digest(QCryptographicHash::Sha256).toHex());
    return made;
}

QString vmessLink(const QJsonObject &fields)
{
    return "vmess://" + QString::fromLatin1(QJsonDocument(fields).toJson(QJsonDocument::Compact).toBase64());
}

// One case: the server's inbound (listen address and port are added), the
// entry the user gives the product (a link or pasted configuration, or the
// form's fields), the host fetched and whether the body must arrive.
struct Case {
    QString what;
    QJsonObject inbound;
    QString entry;
    QVariantMap form;
    QString host = QStringLiteral("files.test");
    bool carries = true;
    // Whether a TCP connect may probe the server: not for one on UDP only,
    // nor for REALITY, which hands a stray connection on to the site it
    // borrows.
    bool probe = true;
    std::function<void(Settings &)> tweak = {};
    // Text the built configuration holds, where the case is about an option
    // that would otherwise pass unnoticed when dropped.
    QStringList built;
    int port = 0;
};

QJsonObject inbound(const QString &protocol, const QJsonObject &settings, const QJsonObject &stream = {})
{
    QJsonObject in {{"protocol", protocol}, {"settings", settings}};
    if (!stream.isEmpty())
        in.insert("streamSettings", stream);
    return in;
}

QJsonObject vlessClients(const QString &flow = {})
{
    QJsonObject client {{"id", kUuid}};
    if (!flow.isEmpty())
        client.insert("flow", flow);
    return {{"clients", QJsonArray {client}}, {"decryption", "none"}};
}

QJsonObject tlsStream(const QString &network, const Certificate &cert, const QJsonObject &transport = {},
                      const QJsonArray &alpn = {})
{
    QJsonObject stream {{"network", network}, {"security", "tls"}, {"tlsSettings", cert.tls(alpn)}};
    for (auto it = transport.begin(); it != transport.end(); ++it)
        stream.insert(it.key(), it.value());
    return stream;
}

struct Material {
    Certificate pinned;  // trusted by its pin only
    Certificate byName;  // trusted by the CA file the engine is given
    int borrowedSite = 0; // a TLS 1.3 site REALITY borrows
    KeyPair reality;
    KeyPair wgServer;
    KeyPair wgClient;
    QByteArray ssKey; // 16 bytes for 2022-blake3-aes-128-gcm
    QByteArray ssKey256; // 32 bytes for 2022-blake3-aes-256-gcm
};

std::vector<Case> cases(const Material &m)
{
    std::vector<Case> table;
    const auto add = [&table](const QString &what, const QJsonObject &in, const QString &entry) -> Case & {
        Case row;
        row.what = what;
        row.inbound = in;
        row.entry = entry;
        table.push_back(row);
        return table.back();
    };
    const QString pin = m.pinned.pin;
    const QString shortId = QStringLiteral("6ba85179e30d4fc2");
    const QJsonObject realitySettings {{"target", QStringLiteral("127.0.0.1:%1").arg(m.borrowedSite)},
                                       {"serverNames", QJsonArray {"localhost"}},
                                       {"privateKey", urlSafe(m.reality.secret)},
                                       {"shortIds", QJsonArray {shortId}}};
    const QString realityQuery =
        QStringLiteral("security=reality&sni=localhost&fp=chrome&pbk=%1&sid=%2").arg(urlSafe(m.reality.open), shortId);
    const QString vless = "vless://" + kUuid + "@127.0.0.1:%PORT%?";

    add("VLESS over TCP with REALITY and Vision",
        inbound("vless", vlessClients("xtls-rprx-vision"),
                {{"network", "raw"}, {"security", "reality"}, {"realitySettings", realitySettings}}),
        vless + "type=tcp&flow=xtls-rprx-vision&" + realityQuery + "#REALITY%20Vision")
        .probe = false;
    add("VLESS over XHTTP with REALITY",
        inbound("vless", vlessClients(),
                {{"network", "xhttp"},
                 {"xhttpSettings", QJsonObject {{"path", "/x"}, {"mode", "auto"}}},
                 {"security", "reality"},
                 {"realitySettings", realitySettings}}),
        vless + "type=xhttp&path=%2Fx&mode=auto&" + realityQuery + "#REALITY%20XHTTP")
        .probe = false;
    add("VLESS over gRPC with TLS",
        inbound("vless", vlessClients(),
                tlsStream("grpc", m.pinned, {{"grpcSettings", QJsonObject {{"serviceName", "tunnel"}}}}, {"h2"})),
        vless + "type=grpc&serviceName=tunnel&security=tls&sni=localhost&pcs=" + pin + "#gRPC");
    add("VLESS over WebSocket with TLS",
        inbound("vless", vlessClients(), tlsStream("ws", m.pinned, {{"wsSettings", QJsonObject {{"path", "/ws"}}}})),
        vless + "type=ws&path=%2Fws&host=localhost&security=tls&sni=localhost&pcs=" + pin + "#WebSocket");
    add("VLESS over HTTPUpgrade with TLS, entered in the form",
        inbound("vless", vlessClients(),
                tlsStream("httpupgrade", m.pinned, {{"httpupgradeSettings", QJsonObject {{"path", "/up"}}}})),
        {})
        .form = {{"protocol", "vless"},     {"name", "Upgrade"},   {"address", "127.0.0.1"},
                 {"secret", kUuid},         {"network", "httpupgrade"}, {"path", "/up"},
                 {"host", "localhost"},     {"security", "tls"},   {"sni", "localhost"},
                 {"pinnedPeerCertSha256", pin}};

    const QJsonObject vmessServer {{"clients", QJsonArray {QJsonObject {{"id", kUuid}}}}};
    const auto vmess = [&](const QString &name, const QString &network) {
        return vmessLink({{"v", "2"}, {"ps", name}, {"add", "127.0.0.1"}, {"port", "%PORT%"}, {"id", kUuid},
                          {"aid", "0"}, {"scy", "auto"}, {"net", network}, {"type", "none"}});
    };
    add("VMess over TCP", inbound("vmess", vmessServer), vmess("VMess TCP", "tcp"));
    add("VMess over mKCP", inbound("vmess", vmessServer, {{"network", "kcp"}}), vmess("VMess mKCP", "kcp"))
        .probe = false;

    const QJsonObject trojanServer {{"clients", QJsonArray {QJsonObject {{"password", "trojan-pass"}}}}};
    const QString trojan = "trojan://trojan-pass@127.0.0.1:%PORT%?security=tls&sni=localhost&type=tcp&";
    add("Trojan with TLS, verified by pinnedPeerCertSha256",
        inbound("trojan", trojanServer, tlsStream("tcp", m.pinned)), trojan + "pcs=" + pin + "#Trojan");
    add("Trojan refused when the pin is wrong", inbound("trojan", trojanServer, tlsStream("tcp", m.pinned)),
        trojan + "pcs=" + QString(64, QLatin1Char('0')) + "#Wrong%20pin")
        .carries = false;
    // The name sent is not the certificate's, so only verifyPeerCertByName
    // can make it pass.
    add("VLESS with TLS verified by verifyPeerCertByName", inbound("vless", vlessClients(), tlsStream("tcp", m.byName)),
        vless + "type=tcp&security=tls&sni=front.test&vcn=localhost#By%20name")
        .built = {QStringLiteral(R"("verifyPeerCertByName":)")};
    add("Trojan with a uTLS fingerprint", inbound("trojan", trojanServer, tlsStream("tcp", m.pinned)),
        trojan + "fp=firefox&pcs=" + pin + "#Fingerprint")
        .built = {QStringLiteral(R"("fingerprint":"firefox")")};
    add("Trojan with fragmentation and noises switched on", inbound("trojan", trojanServer, tlsStream("tcp", m.pinned)),
        trojan + "pcs=" + pin + "#Fragmented");
    table.back().tweak = [](Settings &settings) {
        FragmentSettings fragment;
        fragment.enabled = true;
        fragment.noises = true;
        settings.setFragment(fragment);
    };
    table.back().built = {QStringLiteral(R"("dialerProxy":"fragment")"), QStringLiteral(R"("fragment":{)"),
                          QStringLiteral(R"("noises":[)")};

    add("Shadowsocks AEAD",
        inbound("shadowsocks", {{"method", "aes-128-gcm"}, {"password", "ss-pass"}, {"network", "tcp"}}),
        "ss://" + plain64("aes-128-gcm:ss-pass") + "@127.0.0.1:%PORT%#Shadowsocks");
    add("Shadowsocks 2022",
        inbound("shadowsocks",
                {{"method", "2022-blake3-aes-128-gcm"}, {"password", plain64(m.ssKey)}, {"network", "tcp"}}),
        "ss://2022-blake3-aes-128-gcm:" + percent(plain64(m.ssKey)) + "@127.0.0.1:%PORT%#SS2022");
    // A 32-byte key for the 256-bit method, its base64 with "+" and "/" left
    // unescaped in the link as many providers write it.
    add("Shadowsocks 2022 with a 256-bit key written unescaped",
        inbound("shadowsocks",
                {{"method", "2022-blake3-aes-256-gcm"}, {"password", plain64(m.ssKey256)}, {"network", "tcp"}}),
        "ss://2022-blake3-aes-256-gcm:" + plain64(m.ssKey256) + "@127.0.0.1:%PORT%#SS2022-256");
    add("Hysteria2",
        inbound("hysteria", {{"version", 2}, {"clients", QJsonArray {QJsonObject {{"auth", "hy-pass"}}}}},
                tlsStream("hysteria", m.pinned, {{"hysteriaSettings", QJsonObject {{"version", 2}}}}, {"h3"})),
        "hy2://hy-pass@127.0.0.1:%PORT%?sni=localhost&pinSHA256=" + pin + "#Hysteria2")
        .probe = false;
    {
        // Names are resolved before a WireGuard tunnel, so it is asked for the
        // peer's tunnel address (the server's stack drops loopback ones).
        Case &wg = add(
            "WireGuard",
            inbound("wireguard", {{"secretKey", plain64(m.wgServer.secret)},
                                  {"peers", QJsonArray {QJsonObject {{"publicKey", plain64(m.wgClient.open)},
                                                                     {"allowedIPs", QJsonArray {"10.0.0.2/32"}}}}}}),
            "wg://" + percent(plain64(m.wgClient.secret)) + "@127.0.0.1:%PORT%?publickey="
                + percent(plain64(m.wgServer.open)) + "&address=10.0.0.2%2F32&mtu=1420#WireGuard");
        wg.host = QStringLiteral("10.0.0.1");
        wg.probe = false;
    }
    add("SOCKS outbound",
        inbound("socks",
                {{"auth", "password"},
                 {"accounts", QJsonArray {QJsonObject {{"user", "sock"}, {"pass", "sock-pass"}}}}}),
        "socks://" + plain64("sock:sock-pass") + "@127.0.0.1:%PORT%#SOCKS");
    // No link scheme names an HTTP proxy: it comes as a pasted configuration.
    const QJsonObject httpServer {{"address", "127.0.0.1"},
                                  {"port", 0},
                                  {"users", QJsonArray {QJsonObject {{"user", "web"}, {"pass", "web-pass"}}}}};
    const QJsonObject pasted {
        {"remarks", "HTTP proxy"},
        {"outbounds", QJsonArray {QJsonObject {{"tag", "proxy"},
                                               {"protocol", "http"},
                                               {"settings", QJsonObject {{"servers", QJsonArray {httpServer}}}}}}}};
    add("HTTP outbound",
        inbound("http", {{"accounts", QJsonArray {QJsonObject {{"user", "web"}, {"pass", "web-pass"}}}}}),
        QString::fromUtf8(QJsonDocument(pasted).toJson(QJsonDocument::Compact))
            .replace("\"port\":0", "\"port\":%PORT%"));
    return table;
}

// The entry with the server's port in place of %PORT% (inside the base64
// payload of a VMess link too).
QString filled(QString text, int port)
{
    const QByteArray number = QByteArray::number(port);
    if (text.startsWith(QLatin1String("vmess://"))) {
        QByteArray payload = QByteArray::fromBase64(text.mid(8).toLatin1());
        return "vmess://" + QString::fromLatin1(payload.replace("%PORT%", number).toBase64());
    }
    return text.replace(QStringLiteral("%PORT%"), QString::fromLatin1(number));
}

// A server process of the engine program for one case; ready once the
// engine says it started and, for a TCP server, its port answers.
struct Server {
    std::unique_ptr<QProcess> process;
    QByteArray output;

    Server() = default;
    Server(const Server &) = delete; // the output handler holds this

    void start(QJsonObject in, int port, int sitePort)
    {
        stop();
        process = std::make_unique<QProcess>();
        output.clear();
        in.insert("listen", "127.0.0.1");
        in.insert("port", port);
        const QJsonObject config {
            {"log", QJsonObject {{"loglevel", qEnvironmentVariable("ENGINE_LINKS_LOG", "warning")}}},
            {"inbounds", QJsonArray {in}},
            {"outbounds",
             QJsonArray {QJsonObject {
                 {"protocol", "freedom"},
                 {"settings", QJsonObject {{"redirect", QStringLiteral("127.0.0.1:%1").arg(sitePort)}}}}}},
        };
        process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process.get(), &QProcess::readyRead, process.get(),
                         [this] { output += process->readAll(); });
        process->start(enginePath(), {"-config", "stdin:"});
        process->write(QJsonDocument(config).toJson());
        process->closeWriteChannel();
    }

    bool started() const { return output.contains(" started"); }

    void stop()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }

    ~Server() { stop(); }
};

struct Fetched {
    bool ok = false;
    QString error;
};

// Whether an engine under the test's core holds a TUN device open.
bool engineHoldsTun()
{
    for (const qint64 core : childrenOf(QCoreApplication::applicationPid())) {
        if (programOf(core) != QLatin1String("tavrine-core"))
            continue;
        for (const qint64 engine : childrenOf(core)) {
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(engine));
            for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
                if (QFile::symLinkTarget(fds.filePath(fd)) == QLatin1String("/dev/net/tun"))
                    return true;
        }
    }
    return false;
}

Fetched fetchThroughSocks(int socksPort, const QString &host, int port, const QByteArray &body)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", socksPort));
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/blob").arg(host).arg(port)));
    request.setTransferTimeout(15000);
    QNetworkReply *reply = network.get(request);
    if (!waitUntil([&] { return reply->isFinished(); }, 30000))
        return {false, "no answer in 30 s"};
    if (reply->error() != QNetworkReply::NoError)
        return {false, reply->errorString()};
    const QByteArray got = reply->readAll();
    if (got != body)
        return {false, QStringLiteral("%1 bytes arrived, not the %2 sent").arg(got.size()).arg(body.size())};
    return {true, {}};
}

class EngineLinks : public EndToEnd {
public:
    // The engine's root store is this file alone, filled by the test; set
    // before the core starts so its engine inherits it.
    QString roots = data.file(QStringLiteral("roots.pem"));
    EnvOverride rootStore {"SSL_CERT_FILE", roots.toUtf8()};
};

TEST_F(EngineLinks, EveryKindOfServerCarriesBytesThroughTheCore)
{
    QElapsedTimer clock;
    clock.start();
    QTemporaryDir dir;
    const auto pinned = makeCertificate(dir.path(), "pinned");
    const auto byName = makeCertificate(dir.path(), "by-name");
    TAVRINE_REQUIRE(pinned && byName, "openssl (req -x509) for the test certificates");
    ASSERT_TRUE(QFile::copy(byName->cert, roots));

    Material m;
    m.pinned = *pinned;
    m.byName = *byName;
    m.reality = x25519();
    m.wgServer = x25519();
    m.wgClient = x25519();
    ASSERT_EQ(m.reality.open.size(), 32);
    m.ssKey = QByteArray::fromHex("8c4f2a917be3d05a6f1e22c9b03d7a44");
    m.ssKey256 = QByteArray::fromHex("fbff3e0c5d4a9b8e7f6c5b4a39281706fbff5e4d3c2b1a09f8e7d6c5b4a39281");

    // The site REALITY borrows: TLS 1.3 on loopback, many connections at once.
    const TestCertificate borrowedCertificate = TestCertificate::make();
    TAVRINE_REQUIRE(!borrowedCertificate.certificate.isNull(), "openssl (req -x509) for the test certificates");
    HttpPeer borrowed([](const HttpRequest &) { return HttpAnswer {200, "borrowed", "text/plain"}; },
                      &borrowedCertificate);
    m.borrowedSite = borrowed.port();

    QByteArray body(256 * 1024, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 31 + i / 1024);
    HttpPeer site([&](const HttpRequest &) { return HttpAnswer {200, body, "application/octet-stream"}; });
    const int nothingThere = freePort();

    std::vector<Case> table = cases(m);
    std::vector<Server> servers(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        table[i].port = freePort();
        servers[i].start(table[i].inbound, table[i].port, site.port());
    }
    const FragmentSettings plain = settings.fragment();
    const int socksPort = settings.number(SettingsKey::LocalSocksPort);

    const QString only = qEnvironmentVariable("ENGINE_LINKS_ONLY");
    for (size_t i = 0; i < table.size(); ++i) {
        Case &row = table[i];
        if (!only.isEmpty() && !row.what.contains(only))
            continue;
        SCOPED_TRACE(row.what.toStdString());
        // A port another program took between the choice and the bind ends
        // the server at once: it gets another one.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(waitUntil(
                [&] { return servers[i].started() || servers[i].process->state() == QProcess::NotRunning; }, 30000));
            if (servers[i].started())
                break;
            row.port = freePort();
            servers[i].start(row.inbound, row.port, site.port());
        }
        ASSERT_TRUE(servers[i].started()) << "the server: " << servers[i].output.toStdString();
        if (row.probe) {
            ASSERT_TRUE(waitUntil([&] { return portAnswers(row.port); }, 10000)) << "the server listens";
        }

        QString entry = filled(row.entry, row.port);
        if (!row.form.isEmpty()) {
            QVariantMap fields = row.form;
            fields["port"] = QString::number(row.port);
            ManualServer::Problem problem = ManualServer::None;
            entry = ManualServer::fromMap(fields).toConfig(&problem);
            ASSERT_EQ(problem, ManualServer::None);
        }
        int added = 0;
        QString importError;
        repository.import(entry, [&](int count, const QString &error) {
            added = count;
            importError = error;
        });
        ASSERT_EQ(added, 1) << importError.toStdString() << "\n" << entry.toStdString();

        settings.setFragment(plain);
        if (row.tweak)
            row.tweak(settings);
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        states.clear();
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return states.contains(int(ConnectionManager::Connected)) || !failed.isEmpty(); },
                              30000));
        const QString config = QString::fromUtf8(readFile(data.dataDir() + "/logs/last-config.json"));
        for (const QString &part : row.built)
            EXPECT_TRUE(config.contains(part)) << part.toStdString() << "\n" << config.toStdString();
        const auto engineLog = [&] {
            return QString::fromUtf8(readFile(data.dataDir() + "/logs/engine-error.log").right(4000)).toStdString();
        };
        EXPECT_TRUE(failed.isEmpty()) << failed.value(0).value(0).toString().toStdString() << "\n"
                                      << config.toStdString();
        if (failed.isEmpty()) {
            const qsizetype before = site.requests().size();
            const Fetched fetched = fetchThroughSocks(socksPort, row.host, nothingThere, body);
            EXPECT_EQ(fetched.ok, row.carries) << fetched.error.toStdString() << "\nserver: "
                                               << servers[i].output.toStdString() << "\nengine: " << engineLog()
                                               << "\n" << config.toStdString();
            // A proxy mode leaves the machine's network alone: the engine
            // opens no tunnel device of its own.
            EXPECT_FALSE(engineHoldsTun());
            if (!row.carries) {
                EXPECT_EQ(site.requests().size(), before) << "refused before a request left";
            }
        }
        manager.disconnectNow();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
    }
    settings.setFragment(plain);
    RecordProperty("seconds", QString::number(clock.elapsed() / 1000.0, 'f', 1).toStdString());
    std::printf("the table took %.1f s\n", clock.elapsed() / 1000.0);
}

// The first IPv4 address of the answer to an A query for name, asked of the
// DNS server on 127.0.0.1:port; empty when none came.
QString askA(int port, const QString &name)
{
    QByteArray query = QByteArray::fromHex("4a4b01000001000000000000");
    for (const QString &label : name.split(QLatin1Char('.'))) {
        query += char(label.size());
        query += label.toLatin1();
    }
    query += QByteArray::fromHex("0000010001");
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    QByteArray answer;
    // Asked again now and then: the first query may race the inbound's start.
    waitUntil(
        [&] {
        if (socket.hasPendingDatagrams()) {
            answer.resize(int(socket.pendingDatagramSize()));
            socket.readDatagram(answer.data(), answer.size());
            return true;
        }
        socket.writeDatagram(query, QHostAddress::LocalHost, quint16(port));
        socket.waitForReadyRead(500);
        return false;
        },
        15000);
    // Header and question as sent, then answers: a name, type, class, TTL,
    // length and data each.
    qsizetype at = query.size();
    const int answers = answer.size() > 7 ? (uchar(answer[6]) << 8 | uchar(answer[7])) : 0;
    for (int i = 0; i < answers && at < answer.size(); ++i) {
        at += (uchar(answer[at]) & 0xc0) == 0xc0 ? 2 : 0;
        if (at + 10 > answer.size())
            break;
        const int type = uchar(answer[at]) << 8 | uchar(answer[at + 1]);
        const int length = uchar(answer[at + 8]) << 8 | uchar(answer[at + 9]);
        at += 10;
        if (type == 1 && length == 4 && at + 4 <= answer.size())
            return QHostAddress(quint32(uchar(answer[at]) << 24 | uchar(answer[at + 1]) << 16
                                        | uchar(answer[at + 2]) << 8 | uchar(answer[at + 3])))
                .toString();
        at += length;
    }
    return {};
}

// A routing profile with fake DNS and the local DNS switched on: a name asked
// of the local DNS gets an address of the fake pool, and a connection to that
// address is taken back to the name and goes through the server.
TEST_F(EngineLinks, FakeDnsAnswersFromItsPool)
{
    QByteArray body(64 * 1024, 'f');
    HttpPeer site([&](const HttpRequest &) { return HttpAnswer {200, body, "application/octet-stream"}; });
    startServer(site.port());
    select(vmessProfile("127.0.0.1", serverPort));
    RoutingProfile routing;
    routing.id = QStringLiteral("fake");
    routing.name = QStringLiteral("Fake DNS");
    routing.fakeDns = true;
    // Routing by the name alone: resolving it for the rules would ask the
    // loopback DNS below, where nothing answers.
    routing.domainStrategy = QStringLiteral("AsIs");
    routing.globalProxy = true;
    // Anything not answered from the pool stays on loopback.
    routing.remoteDnsType = RoutingProfile::DnsDou;
    routing.remoteDnsIp = QStringLiteral("127.0.0.1");
    useRouting(routing);
    // The profile names no geo codes: empty files are enough.
    const QString geo = data.file(QStringLiteral("geo/fake"));
    ASSERT_TRUE(QDir().mkpath(geo));
    for (const char *file : {"geoip.dat", "geosite.dat"}) {
        QFile empty(geo + "/" + file);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    options.geoDirOf = [geo](const QString &) { return geo; };
    manager.ensureGeoFiles = [](const QString &, std::function<void(bool)> done) { done(true); };
    const int dnsPort = freePort();
    settings.set(SettingsKey::LocalDns, true);
    settings.set(SettingsKey::LocalDnsPort, dnsPort);

    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Connected || !manager.error().isEmpty(); },
                          30000));
    const QString config = QString::fromUtf8(readFile(data.dataDir() + "/logs/last-config.json"));
    ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString() << "\n"
                                                             << config.toStdString();

    const QString address = askA(dnsPort, QStringLiteral("files.test"));
    EXPECT_TRUE(QHostAddress(address).isInSubnet(QHostAddress(QStringLiteral("198.18.0.0")), 15))
        << "answered: '" << address.toStdString() << "'\n"
        << config.toStdString();
    if (!address.isEmpty()) {
        const Fetched fetched =
            fetchThroughSocks(settings.number(SettingsKey::LocalSocksPort), address, freePort(), body);
        EXPECT_TRUE(fetched.ok) << fetched.error.toStdString() << "\n"
                                << readFile(data.dataDir() + "/logs/engine-error.log").right(3000).toStdString();
        EXPECT_TRUE(waitUntil(
            [&] { return readFile(data.dataDir() + "/logs/engine-error.log").contains("sniffed domain: files.test"); },
            5000))
            << "the pool's address is taken back to its name";
    }
}

} // namespace
