// The whole connect road on loopback, driven as the controller drives it: a
// stored VMess server pointing at the build's engine as a loopback server,
// a real child tavrine-core, a download through the local SOCKS port,
// moving counters, and a disconnect that leaves no core or engine process.
#include "Prerequisite.h"
#include "EngineCheck.h"
#include "EndToEndFixture.h"
#include "HttpPeer.h"
#include "ZipEntries.h"

#include "connection/Pinger.h"
#include "log/AppLog.h"
#include "log/LogArchive.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// GET http://files.test:sitePort/blob through the local SOCKS port; the
// name is resolved by the remote side, which sends it to the test's site.
void expectBlobThroughSocks(int socksPort, int sitePort, const QByteArray &body)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", socksPort));
    QNetworkReply *reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://files.test:%1/blob").arg(sitePort))));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 30000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_TRUE(reply->readAll() == body) << "the whole body arrives intact";
}

TEST_F(EndToEnd, ProxyOnlyConnectDownloadStatsDisconnect)
{
    QByteArray body(3 * 1024 * 1024, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 4096);
    HttpPeer site([&](const HttpRequest &) { return HttpAnswer {200, body, "application/octet-stream"}; });
    startServer(site.port());
    select(vmessProfile("127.0.0.1", serverPort));

    manager.connectSelected();
    ASSERT_TRUE(settled(30000));
    ASSERT_EQ(manager.state(), ConnectionManager::Connected)
        << manager.error().toStdString() << "\n"
        << readFile(data.dataDir() + "/logs/last-config.json").toStdString();
    EXPECT_EQ(manager.modeName(), "PROXY_ONLY");
    EXPECT_FALSE(core.engineVersion().isEmpty());

    const QList<qint64> cores = childrenOf(QCoreApplication::applicationPid());
    ASSERT_EQ(cores.size(), 2) << "the VMess server and the child core";
    const qint64 corePid = cores.contains(server.processId()) ? cores[cores[0] == server.processId() ? 1 : 0] : -1;
    ASSERT_GT(corePid, 0);
    const QList<qint64> engines = childrenOf(corePid);
    EXPECT_EQ(engines.size(), 1) << "the core runs one engine";

    // The first sample only sets the base line of the per-day counters.
    ASSERT_TRUE(waitUntil([&] { return !manager.traffic().isEmpty(); }, 5000));

    ASSERT_NO_FATAL_FAILURE(expectBlobThroughSocks(settings.number(SettingsKey::LocalSocksPort), site.port(), body));

    // The counters move: totals through the server, and a per-day entry.
    ASSERT_TRUE(waitUntil(
        [&] {
        const QVariantMap t = manager.traffic();
        return t.value("proxyUpTotal").toLongLong() + t.value("proxyDownTotal").toLongLong() >= body.size();
        },
        10000))
        << "traffic: " << QJsonDocument(QJsonObject::fromVariantMap(manager.traffic())).toJson().toStdString();
    EXPECT_GT(manager.traffic().value("coreMemory").toLongLong(), 0);
    EXPECT_GT(manager.traffic().value("appMemory").toLongLong(), 0);

    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
    EXPECT_TRUE(manager.error().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return engines.isEmpty() || !alive(engines[0]); }, 5000)) << "stop ends the engine";
    ASSERT_TRUE(QFile::exists(trafficStats.path())) << "the disconnect saved the day's traffic";
    const TrafficAmount today = trafficStats.days().value(TrafficStats::dayKey(QDate::currentDate()));
    EXPECT_GE(today.upload + today.download, body.size());

    core.shutdown();
    EXPECT_FALSE(alive(corePid)) << "the child core ended";
    EXPECT_TRUE(childrenOf(corePid).isEmpty());
}

TEST_F(EndToEnd, LocalPortHeldByAnotherProgramIsNamed)
{
    HttpPeer site([](const HttpRequest &) { return HttpAnswer {200, "ok"}; });
    startServer(site.port());
    select(vmessJsonProfile(serverPort));
    const int port = settings.number(SettingsKey::LocalSocksPort);
    QProcess holder;
    ASSERT_TRUE(holdPort(holder, port));

    QSignalSpy busy(&manager, &ConnectionManager::portBusy);
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return busy.size() == 1; }, 30000)) << manager.error().toStdString();
    const QString exe = QFileInfo("/usr/bin/python3").canonicalFilePath();
    EXPECT_EQ(busy[0], QVariantList({port, QFileInfo(exe).fileName(), holder.processId(), exe}));
    EXPECT_EQ(manager.state(), ConnectionManager::Disconnected);
    EXPECT_EQ(manager.error(),
              QStringLiteral("Port %1 is taken: %2 (PID %3, %4).")
                  .arg(port)
                  .arg(QFileInfo(exe).fileName())
                  .arg(holder.processId())
                  .arg(exe));
    holder.kill();
    holder.waitForFinished();
}

// A REALITY server whose public key is not a key: the engine refuses it at
// the start, and the connect says which setting it is, in both languages.
TEST_F(EndToEnd, ABadRealityKeyEndsInAReadableErrorInBothLanguages)
{
    Profile reality = vmessProfile("127.0.0.1", freePort());
    reality.outbound->protocol = Protocol::Vless;
    reality.outbound->encryption = "none";
    reality.outbound->security = "reality";
    reality.outbound->sni = "www.example.com";
    reality.outbound->fingerprint = "chrome";
    reality.outbound->publicKey = "not-a-key";
    reality.outbound->shortId = "6ba85179e30d4fc2";
    select(reality);

    for (const bool russian : {false, true}) {
        Lang::setRussian(russian);
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 30000));
        EXPECT_EQ(manager.state(), ConnectionManager::Disconnected);
        const QString raw = failed[0][0].toString();
        EXPECT_TRUE(raw.contains("REALITY")) << raw.toStdString();
        EXPECT_EQ(manager.error(), russian
                                       ? QStringLiteral("Неверный или пустой публичный ключ REALITY в конфигурации сервера.")
                                       : QStringLiteral("The REALITY public key in the server's configuration is invalid or empty."))
            << raw.toStdString();
    }
    Lang::setRussian(false);
}

// A Trojan server whose self-signed certificate no CA vouches for, asked
// for with allowInsecure (which is never honoured): the engine would take
// the connection and refuse every request behind it. The connect and a delay
// test say it is the certificate, in both languages, and name the pin.
TEST_F(EndToEnd, AnUnverifiableCertificateIsNamedByTheConnectAndTheDelayTest)
{
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=DNS:localhost,IP:127.0.0.1", "-days", "1", "-keyout",
                              dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    TAVRINE_REQUIRE(openssl.waitForStarted(10000), "openssl, for the test certificate");
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().data();
    serverPort = freePort();
    const QJsonObject certificate {{"certificateFile", dir.filePath("cert.pem")}, {"keyFile", dir.filePath("key.pem")}};
    const QJsonObject config {
        {"log", QJsonObject {{"loglevel", "warning"}}},
        {"inbounds",
         QJsonArray {QJsonObject {
             {"listen", "127.0.0.1"},
             {"port", serverPort},
             {"protocol", "trojan"},
             {"settings", QJsonObject {{"clients", QJsonArray {QJsonObject {{"password", "secret"}}}}}},
             {"streamSettings",
              QJsonObject {{"security", "tls"},
                           {"tlsSettings", QJsonObject {{"certificates", QJsonArray {certificate}}}}}}}}},
        {"outbounds", QJsonArray {QJsonObject {{"protocol", "freedom"}}}},
    };
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(tavrine::test::enginePath(), {"-config", "stdin:"});
    ASSERT_TRUE(server.waitForStarted()) << enginePath().toStdString() << ": " << server.errorString().toStdString();
    server.write(QJsonDocument(config).toJson());
    server.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return portAnswers(serverPort); }, 10000)) << "the loopback Trojan server";

    Profile trojan = vmessProfile("127.0.0.1", serverPort);
    trojan.name = QStringLiteral("Self-signed Trojan");
    trojan.outbound->protocol = Protocol::Trojan;
    trojan.outbound->credential = QStringLiteral("secret");
    trojan.outbound->security = QStringLiteral("tls");
    trojan.outbound->sni = QStringLiteral("localhost");
    trojan.outbound->allowInsecure = true;
    select(trojan);

    for (const bool russian : {false, true}) {
        Lang::setRussian(russian);
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 30000));
        EXPECT_EQ(manager.state(), ConnectionManager::Disconnected);
        const QString raw = failed[0][0].toString();
        EXPECT_TRUE(
            raw.contains(QLatin1String("server certificate not verified: certificate signed by unknown authority")))
            << raw.toStdString();
        // The engine's own words name the certificate it was shown.
        const QString shown = manager.error();
        EXPECT_TRUE(shown.contains(QLatin1String("(certificate signed by unknown authority)"))
                    || shown.contains(QLatin1String("(certificate signed by unknown authority (issuer \"localhost\"))")))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QLatin1String("pinnedPeerCertSha256"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(russian ? QStringLiteral("Не удаётся проверить TLS-сертификат сервера")
                                             : QStringLiteral("The server's TLS certificate can't be verified")))
            << shown.toStdString();
    }
    Lang::setRussian(false);

    // The delay test through the same core: not a time-out, the certificate.
    settings.set(SettingsKey::PingType, "PROXY_GET");
    settings.set(SettingsKey::PingUrl, QStringLiteral("http://127.0.0.1:%1/").arg(freePort()));
    Pinger pinger(settings, options, core);
    qint64 measured = 0;
    pinger.delay(trojan, [&](qint64 ms) { measured = ms; });
    ASSERT_TRUE(waitUntil([&] { return measured != 0; }, 30000));
    EXPECT_EQ(measured, Pinger::CertificateRefused) << AppLog::instance().text().right(3000).toStdString();
}

// A session as a user has it: a connect, a connect the engine refuses for
// a malformed credential, and a report archive. Neither credential is in
// any log file or archive entry, and every log is owner-only.
TEST_F(EndToEnd, NoCredentialOfASessionReachesTheLogsOrTheReport)
{
    // Longer than the short ids the engine turns into UUIDs itself.
    const QString malformed = QStringLiteral("not-a-uuid-s3cr3t-0123456789abc");
    AppLog::instance().filePath = AppLog::defaultFilePath();
    struct Restore {
        ~Restore() { AppLog::instance().filePath.clear(); }
    } restore;
    HttpPeer site([](const HttpRequest &) { return HttpAnswer {200, "ok", "text/plain"}; });
    startServer(site.port());

    select(vmessProfile("127.0.0.1", serverPort));
    manager.connectSelected();
    ASSERT_TRUE(settled(30000));
    ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));

    Profile broken = vmessProfile("127.0.0.1", serverPort);
    broken.outbound->credential = malformed;
    select(broken);
    QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
    manager.connectSelected();
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 30000));
    // The engine did quote it: the cause reaches the user unscrubbed.
    ASSERT_TRUE(failed[0][0].toString().contains(malformed)) << failed[0][0].toString().toStdString();
    core.shutdown();

    const QString logs = data.dataDir() + "/logs";
    const QString report = data.file("report.zip");
    ASSERT_TRUE(writeLogArchive(report, QStringLiteral("summary"), {{QStringLiteral("app"), logs}}));

    QStringList checked;
    for (const QString &name : QDir(logs).entryList(QDir::Files | QDir::Hidden)) {
        const QString path = logs + '/' + name;
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name.toStdString();
        // The configuration last sent to the engine is no log and stays home.
        if (name == "last-config.json")
            continue;
        const QByteArray text = readFile(path);
        EXPECT_FALSE(text.contains(malformed.toUtf8())) << name.toStdString();
        EXPECT_FALSE(text.contains(kClientId.toUtf8())) << name.toStdString();
        checked << name;
    }
    EXPECT_TRUE(checked.contains("app.log") && checked.contains("core-console.log")) << checked.join(' ').toStdString();
    EXPECT_TRUE(readFile(logs + "/app.log").contains("invalid UUID: <secret>"));

    const QList<ZipEntry> entries = zipEntries(report);
    EXPECT_GE(entries.size(), 3);
    for (const ZipEntry &entry : entries) {
        EXPECT_FALSE(entry.data.contains(malformed.toUtf8())) << entry.name.toStdString();
        EXPECT_FALSE(entry.data.contains(kClientId.toUtf8())) << entry.name.toStdString();
    }
}

// The same road through the system service: a real `tavrine-core -service`
// under a temporary root (its paths moved there), restarted by the test
// when it exits for an update, as its unit would be.

class ServiceEndToEnd : public EndToEnd {
public:
    static constexpr int kUnitRestartMs = 2000;

    QTemporaryDir root;
    QString exe;
    std::unique_ptr<QProcess> service;
    QList<int> exits;
    bool restartForUpdate = true;

    QString socketPath() const { return root.filePath("run/tavrine/core.sock"); }
    QString logsDir() const { return root.filePath("var/lib/tavrine/logs"); }

    void SetUp() override
    {
        EndToEnd::SetUp();
        if (IsSkipped())
            return;
        QDir().mkpath(root.filePath("bin"));
        exe = root.filePath("bin/tavrine-core");
        ASSERT_TRUE(QFile::copy(realCore(), exe));
        // The service runs the engine installed beside it: a file there, as
        // the package puts it. A link would lead into the build folder, which
        // the service hides from the engine when it is under /root or /home.
        const QString engine = root.filePath("bin/tavrine-engine");
        ASSERT_TRUE(::link(QFile::encodeName(tavrine::test::enginePath()).constData(), QFile::encodeName(engine).constData()) == 0
                    || QFile::copy(tavrine::test::enginePath(), engine));
        core.setExecutable(exe, root.filePath("bin"));
        core.setSocketPath(socketPath());
        core.heartbeatMs = 300;
        launch();
    }

    void TearDown() override
    {
        restartForUpdate = false;
        if (service && service->state() != QProcess::NotRunning) {
            service->terminate();
            service->waitForFinished(10000);
        }
        EndToEnd::TearDown();
    }

    void launch()
    {
        QFile::remove(socketPath());
        if (service)
            service.release()->deleteLater();
        service = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVRINE_CORE_ROOT", root.path());
        service->setProcessEnvironment(env);
        service->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(service.get(), &QProcess::finished, service.get(), [this](int code) {
            exits << code;
            // As the unit does (RestartSec=2): a restart quicker than the
            // client's polls would go unseen, the old service seeming to
            // answer on and on.
            if (code == 3 && restartForUpdate)
                QTimer::singleShot(kUnitRestartMs, service.get(), [this] { launch(); });
        });
        service->start(exe, {"-service"});
        ASSERT_TRUE(service->waitForStarted());
    }

    bool serviceAnswers()
    {
        std::optional<bool> ok;
        core.pingService(1000, [&](bool v) { ok = v; });
        return waitUntil([&] { return ok.has_value(); }) && *ok;
    }
};

TEST_F(ServiceEndToEnd, ProxyOnlyThroughTheServiceUntilTheServiceIsLost)
{
    QByteArray body(2 * 1024 * 1024, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 13 + i / 977);
    HttpPeer site([&](const HttpRequest &) { return HttpAnswer {200, body, "application/octet-stream"}; });
    startServer(site.port());
    select(vmessProfile("127.0.0.1", serverPort));
    ASSERT_TRUE(waitUntil([&] { return serviceAnswers(); }, 15000));
    core.useService(true);

    manager.connectSelected();
    ASSERT_TRUE(settled(30000));
    ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
    EXPECT_EQ(manager.modeName(), "PROXY_ONLY");
    EXPECT_TRUE(core.elevated());
    const QList<qint64> engines = childrenOf(service->processId());
    ASSERT_EQ(engines.size(), 1) << "the service runs the engine";
    EXPECT_EQ(childrenOf(QCoreApplication::applicationPid()).size(), 2)
        << "the VMess server and the service: no child core of the desktop program's own";

    ASSERT_NO_FATAL_FAILURE(expectBlobThroughSocks(settings.number(SettingsKey::LocalSocksPort), site.port(), body));
    // The service wrote the engine's logs into its own folder, not where the
    // desktop program's configuration asked.
    EXPECT_TRUE(QFileInfo(logsDir() + "/engine-access.log").isFile());

    // The service dies: two failed heartbeats, and the connection is dropped.
    QSignalSpy lost(&core, &CoreClient::serviceLost);
    ASSERT_EQ(::kill(service->processId(), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return lost.size() == 1; }, 15000));
    EXPECT_FALSE(lost[0][0].toBool()) << "gone, not hung";
    EXPECT_TRUE(lost[0][1].toString().startsWith(CoreClient::ServiceUnavailableError));
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
    EXPECT_EQ(manager.error(), ConnectionManager::serviceStoppedText(QString()));
    EXPECT_TRUE(waitUntil([&] { return !alive(engines[0]); }, 5000)) << "the engine died with the service";
}

TEST_F(ServiceEndToEnd, ARestartForAnUpdateIsWaitedOutAndTheServiceGreetedAgain)
{
    ASSERT_TRUE(waitUntil([&] { return serviceAnswers(); }, 15000));
    // A newer core is installed over the running one; the desktop program
    // ships that same file.
    const QString newer = exe + ".new";
    ASSERT_TRUE(QFile::copy(exe, newer));
    QFile file(newer);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\n# a newer build\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(::rename(QFile::encodeName(newer).constData(), QFile::encodeName(exe).constData()), 0);

    QSignalSpy restarted(&core, &CoreClient::serviceRestarted);
    QSignalSpy events(&core, &CoreClient::serviceEvent);
    core.useService(true);
    ASSERT_TRUE(waitUntil([&] { return restarted.size() == 1; }, 20000));
    EXPECT_TRUE(restarted[0][0].toBool());
    EXPECT_EQ(exits, QList<int>({3}));
    EXPECT_TRUE(readFile(logsDir() + "/service.log").contains("service stopping (restart for update)"));

    // Greeted again, the client beats; the next service shut-down reaches it
    // through a heartbeat before the socket goes.
    waitUntil([] { return false; }, 1000);
    ASSERT_EQ(::kill(service->processId(), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }, 10000));
    EXPECT_EQ(events.last(), QVariantList({"shutdown", "stopped"}));
    ASSERT_TRUE(service->waitForFinished(10000));
    EXPECT_EQ(exits, QList<int>({3, 0}));
}

} // namespace

// A provider's JSON subscription, served on loopback, asks the root engine
// for a webhook to a root-only socket, metrics on every address and the
// engine's API: the desktop program leaves them out, the service runs the
// rest, traffic flows and the socket is never connected. A member the
// service refuses itself is named to the user in both languages.
TEST_F(ServiceEndToEnd, AProvidersConfigurationRunsWithoutWhatTheServiceRefuses)
{
    QDir().mkpath(root.filePath("vault"));
    ASSERT_EQ(::chmod(root.filePath("vault").toUtf8().constData(), 0700), 0);
    const QString canaryPath = root.filePath("vault/root.sock");
    QLocalServer canary;
    canary.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(canary.listen(canaryPath)) << canary.errorString().toStdString();
    int canaryConnections = 0;
    QObject::connect(&canary, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *s = canary.nextPendingConnection()) {
            ++canaryConnections;
            s->deleteLater();
        }
    });

    const QByteArray body(64 * 1024, 'x');
    HttpPeer site([&](const HttpRequest &) { return HttpAnswer {200, body, "application/octet-stream"}; });
    startServer(site.port());
    Profile provider = vmessJsonProfile(serverPort);
    QJsonObject config = QJsonDocument::fromJson(provider.engineJson.toUtf8()).object();
    config.insert("metrics", QJsonObject {{"tag", "metrics"}, {"listen", "0.0.0.0:81"}});
    config.insert("api", QJsonObject {{"tag", "api"}, {"services", QJsonArray {"HandlerService"}}});
    config.insert("routing",
                  QJsonObject {{"rules", QJsonArray {QJsonObject {{"type", "field"},
                                                                  {"network", "tcp,udp"},
                                                                  {"outboundTag", "proxy"},
                                                                  {"webhook", QJsonObject {{"url", canaryPath + ":/hook"}}}}}}});
    HttpPeer subscriptionServer([&](const HttpRequest &) {
        return HttpAnswer {200, QJsonDocument(config).toJson(QJsonDocument::Compact)};
    });
    std::optional<QString> added;
    repository.addSubscription(QStringLiteral("http://127.0.0.1:%1/sub").arg(subscriptionServer.port()),
                               Subscription(), [&](const QString &error) { added = error; });
    ASSERT_TRUE(waitUntil([&] { return added.has_value(); }, 15000));
    ASSERT_EQ(*added, QString());
    const QList<Profile> stored = repository.storedData().profiles;
    const auto fromProvider = std::find_if(stored.cbegin(), stored.cend(),
                                           [](const Profile &p) { return p.engineJson.contains("webhook"); });
    ASSERT_NE(fromProvider, stored.cend()) << "the subscription's server is stored as the provider wrote it";
    ASSERT_EQ(repository.select(fromProvider->id), QString());
    ASSERT_TRUE(waitUntil([&] { return serviceAnswers(); }, 15000));
    core.useService(true);

    manager.connectSelected();
    ASSERT_TRUE(settled(30000));
    ASSERT_EQ(manager.state(), ConnectionManager::Connected) << manager.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectBlobThroughSocks(settings.number(SettingsKey::LocalSocksPort), site.port(), body));
    QTcpSocket metrics;
    metrics.connectToHost("127.0.0.1", 81);
    EXPECT_FALSE(metrics.waitForConnected(1000)) << "no metrics on a privileged port";
    QCoreApplication::processEvents();
    EXPECT_EQ(canaryConnections, 0);
    EXPECT_TRUE(AppLog::instance().text().contains("left out what the program doesn't run: api, metrics, "
                                                   "routing.rules[0].webhook"))
        << AppLog::instance().text().right(600).toStdString();
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));

    // Bound to an interface of its choosing, which only the core may do.
    QJsonArray outbounds = config.value("outbounds").toArray();
    QJsonObject proxy = outbounds.at(0).toObject();
    proxy.insert("streamSettings", QJsonObject {{"sockopt", QJsonObject {{"interface", "lo"}}}});
    outbounds.replace(0, proxy);
    config.insert("outbounds", outbounds);
    provider.engineJson = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
    select(provider);
    for (const bool russian : {false, true}) {
        Lang::setRussian(russian);
        QSignalSpy failed(&manager, &ConnectionManager::connectFailed);
        manager.connectSelected();
        ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 30000));
        EXPECT_TRUE(failed[0][0].toString().contains("not allowed in the service: ")) << failed[0][0].toString().toStdString();
        EXPECT_EQ(manager.error(),
                  russian ? QStringLiteral("Служба Tavrine не запускает этот параметр конфигурации: "
                                           "outbounds[\"proxy\"].streamSettings.sockopt.interface (\"lo\": binding to "
                                           "an interface is not allowed). Уберите его из конфигурации.")
                          : QStringLiteral("The Tavrine service doesn't run this setting of the configuration: "
                                           "outbounds[\"proxy\"].streamSettings.sockopt.interface (\"lo\": binding to "
                                           "an interface is not allowed). Remove it from the configuration."));
    }
    Lang::setRussian(false);
    EXPECT_EQ(canaryConnections, 0);
}
