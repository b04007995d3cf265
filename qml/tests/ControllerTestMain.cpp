// The Qt Quick Test runner for screens that need the real controller: a
// private data folder, a child tavrine-core that checks configurations with
// the real engine, a loopback HTTP server for subscription downloads and
// pages, loopback HTTPS servers for update folders and log uploads, and a
// loopback engine server to connect through.
// The controller is made once per tst_*.qml file and shut down after it.
// A script error of the engine fails the test that is running.
#include "BuiltPaths.h"
#include "AppController.h"
#include "HttpPeer.h"
#include "AppFonts.h"
#include "AppIconProvider.h"
#include "ChildReports.h"
#include "LoopbackPorts.h"
#include "Prerequisite.h"
#include "TestSupport.h"
#include "EngineCheck.h"
#include "TextMenuFilter.h"
#include "WindowChrome.h"
#include "model/AppPaths.h"
#include "qr/QrReader.h"
#include "routing/GeoData.h"
#include "support/FakeApp.h"
#include "support/RenderLoop.h"
#include "support/TestWaits.h"
#include "support/ScriptErrorGuard.h"

#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QDateTime>
#include <QLocale>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtQuickTest>

#include <csignal>
#include <deque>
#include <sys/socket.h>
#include <functional>
#include <memory>

using namespace tavrine;

namespace {

// Answers every GET with the body registered for its path, else 404.
class LoopbackHttp : public QObject {
    Q_OBJECT

public:
    explicit LoopbackHttp(QObject *parent)
        : QObject(parent)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString put(const QString &path, const QByteArray &body)
    {
        m_bodies.insert(path, body);
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

    // Header lines ("Name: value\r\n") the path's answers carry besides the
    // usual ones, as a provider sends its settings with a subscription.
    void headers(const QString &path, const QByteArray &lines) { m_headers.insert(path, lines); }

    // The path's answers carry a Date header this many seconds off the
    // local clock.
    void dateOffset(const QString &path, qint64 seconds) { m_dateOffsets.insert(path, seconds); }

    int hits(const QString &path) const { return m_hits.value(path); }
    int port() const { return m_server.serverPort(); }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
        m_pending.remove(socket);
        const QString path = words.size() > 1 ? QString::fromUtf8(words[1]) : QString();
        ++m_hits[path];
        const bool known = m_bodies.contains(path);
        const QByteArray body = known ? m_bodies.value(path) : QByteArray("not found");
        QByteArray date;
        if (m_dateOffsets.contains(path)) {
            const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(m_dateOffsets.value(path));
            date = "Date: "
                + QLocale::c().toString(at, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1() + "\r\n";
        }
        socket->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") + date + m_headers.value(path)
                      + QByteArray("Content-Type: text/plain\r\nConnection: close\r\nContent-Length: ")
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, QByteArray> m_bodies;
    QHash<QString, int> m_hits;
    QHash<QString, qint64> m_dateOffsets;
    QHash<QString, QByteArray> m_headers;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// A loopback server that takes every connection and drops it at once with
// a reset, as a wrong port behind a filter does.
class ResettingServer : public QObject {
public:
    explicit ResettingServer(QObject *parent)
        : QObject(parent)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                const linger now {1, 0};
                ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
                client->abort();
                client->deleteLater();
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    int port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// A loopback server that answers whatever comes with a plain HTTP error,
// so a TLS client's handshake fails on the first answer.
class PlainTalker : public QObject {
public:
    explicit PlainTalker(QObject *parent)
        : QObject(parent)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QTcpSocket::readyRead, client, [client] {
                    client->readAll();
                    client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    int port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// A loopback TCP relay to a port that holds every chunk coming back for
// a while, as a distant server would: a delay test through it measures at
// least that much more.
class SlowRelay : public QObject {
public:
    SlowRelay(int targetPort, int delayMs, QObject *parent)
        : QObject(parent)
        , m_target(quint16(targetPort))
        , m_delayMs(delayMs)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    int port() const { return m_server.serverPort(); }

private:
    void relay(QTcpSocket *client)
    {
        client->setParent(this);
        auto *upstream = new QTcpSocket(client);
        auto *timer = new QTimer(client);
        timer->setSingleShot(true);
        // Chunks from the target with the time each may go on.
        auto held = std::make_shared<std::deque<std::pair<qint64, QByteArray>>>();
        auto ended = std::make_shared<bool>(false);
        const auto release = [client, timer, held, ended] {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            while (!held->empty() && held->front().first <= now) {
                client->write(held->front().second);
                held->pop_front();
            }
            if (!held->empty())
                timer->start(int(held->front().first - now));
            else if (*ended)
                client->disconnectFromHost();
        };
        connect(timer, &QTimer::timeout, client, release);
        connect(upstream, &QTcpSocket::readyRead, client, [this, upstream, held, timer, release] {
            held->emplace_back(QDateTime::currentMSecsSinceEpoch() + m_delayMs, upstream->readAll());
            if (!timer->isActive())
                release();
        });
        connect(upstream, &QTcpSocket::disconnected, client, [ended, release] {
            *ended = true;
            release();
        });
        // Written before the target answers, it waits in the socket's buffer.
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_delayMs;
};

// A VLESS server of the real engine on loopback. Its freedom outbound sends
// every connection to one loopback target, so a client may ask for any
// host name and its traffic still stays on this machine.
class LoopbackEngine {
public:
    ~LoopbackEngine() { stop(); }

    // The port it listens on, or 0 when it did not come up.
    // A second id makes a second account, so one server can be added twice.
    int start(const QString &clientId, int targetPort, const QString &otherId = QString())
    {
        stop();
        const int port = tavrine::test::freePort();
        QJsonArray clients {QJsonObject {{"id", clientId}}};
        if (!otherId.isEmpty())
            clients.append(QJsonObject {{"id", otherId}});
        const QJsonObject config {
            {"inbounds",
             QJsonArray {QJsonObject {
                 {"listen", "127.0.0.1"},
                 {"port", port},
                 {"protocol", "vless"},
                 {"settings",
                  QJsonObject {{"clients", clients}, {"decryption", "none"}}}}}},
            {"outbounds",
             QJsonArray {QJsonObject {
                 {"protocol", "freedom"},
                 {"settings", QJsonObject {{"redirect", QStringLiteral("127.0.0.1:%1").arg(targetPort)}}}}}}};
        return run(config, port);
    }

    // A Trojan server with a self-signed certificate for localhost, which
    // no CA vouches for; its port, or 0.
    int startSelfSigned(const QString &password)
    {
        stop();
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-days"), QStringLiteral("1"),
                       QStringLiteral("-keyout"), m_files.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       m_files.filePath(QStringLiteral("cert.pem"))});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            m_problem = QString::fromStdString(tavrine::test::missingPrerequisite("openssl, for a certificate"));
            return 0;
        }
        const int port = tavrine::test::freePort();
        const QJsonObject certificate {{"certificateFile", m_files.filePath(QStringLiteral("cert.pem"))},
                                       {"keyFile", m_files.filePath(QStringLiteral("key.pem"))}};
        const QJsonObject config {
            {"inbounds",
             QJsonArray {QJsonObject {
                 {"listen", "127.0.0.1"},
                 {"port", port},
                 {"protocol", "trojan"},
                 {"settings", QJsonObject {{"clients", QJsonArray {QJsonObject {{"password", password}}}}}},
                 {"streamSettings",
                  QJsonObject {{"security", "tls"},
                               {"tlsSettings", QJsonObject {{"certificates", QJsonArray {certificate}}}}}}}}},
            {"outbounds", QJsonArray {QJsonObject {{"protocol", "freedom"}}}}};
        return run(config, port);
    }

    int run(const QJsonObject &config, int port)
    {
        m_problem.clear();
        // The build's own engine: no program of the machine stands in for it.
        const QString program = tavrine::test::enginePath();
        m_process.start(program, {QStringLiteral("-config"), QStringLiteral("stdin:")});
        if (!m_process.waitForStarted()) {
            m_problem = QString::fromStdString(
                tavrine::test::missingPrerequisite("the engine program " + program.toStdString()));
            return 0;
        }
        m_process.write(QJsonDocument(config).toJson());
        m_process.closeWriteChannel();
        // Ready once the port answers; the engine prints nothing useful.
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (probe.waitForConnected(100))
                return port;
            m_process.waitForFinished(50);
        }
        m_problem = QStringLiteral("%1 did not listen on port %2: %3")
                        .arg(program)
                        .arg(port)
                        .arg(QString::fromUtf8(m_process.readAllStandardError()).trimmed().right(400));
        stop();
        return 0;
    }

    // Why the last start gave no port; empty after a good one.
    QString problem() const { return m_problem; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QTemporaryDir m_files;
    QString m_problem;
};

} // namespace

// What a test may ask of its surroundings beyond the controller.
class ControllerTestHelper : public QObject {
    Q_OBJECT
    // Downloads through the local proxy that have ended, and their bytes.
    Q_PROPERTY(int fetched READ fetched NOTIFY fetchedChanged)
    Q_PROPERTY(double fetchedBytes READ fetchedBytes NOTIFY fetchedChanged)

public:
    // Telemetry names the address a restarted controller sends to, when
    // not empty.
    using Restart =
        std::function<AppController *(bool testMode, const QVariantMap &files, const QString &telemetry)>;

    ControllerTestHelper(AppController *app, Restart restart, QObject *parent)
        : QObject(parent)
        , m_app(app)
        , m_restart(std::move(restart))
        , m_http(this)
        , m_otherHttp(this)
    { }

    ~ControllerTestHelper() override
    {
        for (QProcess *process : std::as_const(m_programs)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // Ends the controller as the program's quit does and makes a new one on
    // the same data folder, after writing `files` (paths inside the data
    // folder) into it; `App` then names the new one. Outside the test mode
    // the controller does what the program does at start: it answers a
    // crash marker, scans for interceptors and sends logs for real. Once
    // serveTelemetry has run, the new one's telemetry goes there from its
    // start on.
    Q_INVOKABLE void restartApp(bool testMode, const QVariantMap &files = {})
    {
        m_app = m_restart(testMode, files, m_telemetryEndpoint);
    }
    // As restartApp, for a build with no telemetry address.
    Q_INVOKABLE void restartWithoutTelemetry(bool testMode, const QVariantMap &files = {})
    {
        m_app = m_restart(testMode, files, QString());
    }
    Q_INVOKABLE bool testMode() const { return m_app->testMode(); }
    // The first answer of a restarted controller's core has arrived.
    Q_INVOKABLE bool coreReady() const { return !m_app->core()->engineVersion().isEmpty(); }

    // A program of the test's own that listens on the port; its pid.
    Q_INVOKABLE qint64 holdPort(int port)
    {
        QProcess *holder = newProgram();
        holder->start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1',%1))\n"
                                      "s.listen()\nprint('up',flush=True)\ntime.sleep(120)")
                           .arg(port)});
        return holder->waitForReadyRead(5000) ? holder->processId() : 0;
    }
    // A sleeping program under the given file name (its process name); its pid.
    Q_INVOKABLE qint64 startProgram(const QString &name)
    {
        const QString path = m_bin.filePath(name);
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
            return 0;
        QProcess *program = newProgram();
        program->start(path, {QStringLiteral("600")});
        return program->waitForStarted(5000) ? program->processId() : 0;
    }
    // As startProgram, under the given pid, which must be free: the
    // namespace's next pid is set just before the start. Only in a PID
    // namespace of the test's own, where nothing else takes pids meanwhile
    // but the controller's threads; a start that lost the pid to one of
    // them is ended and tried again. 0 when it did not get it.
    Q_INVOKABLE qint64 startProgramAs(const QString &name, qint64 pid)
    {
        if (!privatePids())
            return 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            QFile next(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
            if (!next.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
                || next.write(QByteArray::number(pid - 1)) < 0)
                return 0;
            next.close();
            const qint64 started = startProgram(name);
            if (started == pid || started == 0)
                return started;
            stopProgram(started);
        }
        return 0;
    }
    Q_INVOKABLE bool running(qint64 pid) const
    {
        for (QProcess *process : m_programs) {
            if (process->processId() == pid)
                return process->state() == QProcess::Running;
        }
        return false;
    }
    Q_INVOKABLE void stopProgram(qint64 pid)
    {
        for (QProcess *process : std::as_const(m_programs)) {
            if (process->processId() == pid) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    // The test runs in a PID namespace of its own, where a scan of the
    // running programs sees only this test's.
    Q_INVOKABLE bool privatePids() const { return qEnvironmentVariable("TAVRINE_TEST_PID_NAMESPACE") == "1"; }
    // Whether a test may skip for what the machine lacks, and the words
    // it fails with otherwise.
    Q_INVOKABLE bool missingAllowed() const { return test::missingAllowed(); }
    Q_INVOKABLE QString missing(const QString &what) const
    {
        return QString::fromStdString(test::missingPrerequisite(what.toStdString()));
    }

    // Points the controller's telemetry, and every restarted one's, at a
    // loopback HTTPS service that takes pings and events and answers log
    // parts as serveLogUpload says.
    Q_INVOKABLE void serveTelemetry()
    {
        if (m_telemetry) {
            m_app->telemetry()->endpoint = m_telemetryEndpoint;
            return;
        }
        m_telemetry = std::make_unique<test::HttpPeer>(
            [this](const test::HttpRequest &request) {
                if (request.url.path() != LogPartPath)
                    return test::HttpAnswer {200, "{}"};
                if (m_logStatus != 200)
                    return test::HttpAnswer {m_logStatus, "{}"};
                const QJsonObject part = QJsonDocument::fromJson(request.body).object();
                const bool last =
                    part.value(QStringLiteral("n")).toInt() + 1 == part.value(QStringLiteral("total")).toInt();
                return test::HttpAnswer {200, last ? QJsonDocument(QJsonObject {{QStringLiteral("code"), m_logCode}})
                                                         .toJson(QJsonDocument::Compact)
                                                   : QByteArray("{}")};
            },
            &tls());
        m_telemetryEndpoint = QStringLiteral("https://127.0.0.1:%1").arg(m_telemetry->port());
        m_app->telemetry()->endpoint = m_telemetryEndpoint;
    }
    // Log uploads give the code for the last part, or answer every part
    // with `status`.
    Q_INVOKABLE void serveLogUpload(int status, const QString &code)
    {
        m_logStatus = status;
        m_logCode = code;
        serveTelemetry();
    }
    // Log parts received so far.
    Q_INVOKABLE int uploadRequests() const
    {
        int parts = 0;
        for (const test::HttpRequest &request : telemetryRequests())
            parts += request.url.path() == LogPartPath ? 1 : 0;
        return parts;
    }
    // The events received so far, in order, as the service read them.
    Q_INVOKABLE QVariantList telemetryEvents() const
    {
        QVariantList events;
        for (const test::HttpRequest &request : telemetryRequests()) {
            if (request.url.path() == QLatin1String("/v1/event"))
                events.append(QJsonDocument::fromJson(request.body).object().toVariantMap());
        }
        return events;
    }

    // The update folders on a loopback HTTPS server: each path of `files`
    // answers with its text, any other with 404. The controller's updater
    // asks there from now on, as a copy of the program that is not the
    // installed one, so that nothing it downloads is ever put in place.
    Q_INVOKABLE void serveUpdates(const QVariantMap &files)
    {
        m_updateFiles = files;
        if (!m_updates) {
            m_updates = std::make_unique<test::HttpPeer>(
                [this](const test::HttpRequest &request) {
                    const QString path = request.url.path();
                    if (!m_updateFiles.contains(path))
                        return test::HttpAnswer {404, "missing"};
                    return test::HttpAnswer {200, m_updateFiles.value(path).toString().toUtf8()};
                },
                &tls());
        }
        Updater *updater = m_app->updater();
        updater->host = QStringLiteral("127.0.0.1:%1").arg(m_updates->port());
        updater->platform.packageKind = [] { return QString(); };
        updater->platform.isPackaged = [] { return false; };
        updater->platform.gameMode = [] { return false; };
    }
    Q_INVOKABLE int updateRequests(const QString &path) const
    {
        int count = 0;
        if (m_updates) {
            for (const test::HttpRequest &request : m_updates->requests())
                count += request.url.path() == path ? 1 : 0;
        }
        return count;
    }

    Q_INVOKABLE QString serve(const QString &path, const QString &body) { return m_http.put(path, body.toUtf8()); }
    // As serve, the answers' Date header `seconds` off the local clock.
    Q_INVOKABLE QString serveDated(const QString &path, const QString &body, qint64 seconds)
    {
        m_http.dateOffset(path, seconds);
        return m_http.put(path, body.toUtf8());
    }
    // As serve, the answers carrying the headers of `headers` (name to text).
    Q_INVOKABLE QString serveWithHeaders(const QString &path, const QString &body, const QVariantMap &headers)
    {
        QByteArray lines;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            lines += it.key().toUtf8() + ": " + it.value().toString().toUtf8() + "\r\n";
        m_http.headers(path, lines);
        return m_http.put(path, body.toUtf8());
    }
    // A body of `size` bytes, for traffic that the statistics can see.
    Q_INVOKABLE QString serveBytes(const QString &path, int size) { return m_http.put(path, QByteArray(size, 'p')); }
    // A geo file holding these codes, as the engine reads it.
    Q_INVOKABLE QString serveGeo(const QString &path, const QStringList &codes)
    {
        return m_http.put(path, GeoData::encode(codes));
    }
    // Geo downloads through the child core from the given URLs, in place of
    // the files test mode writes by itself.
    Q_INVOKABLE void realGeoDownloads(bool on) { m_app->routing()->setTestMode(!on); }
    Q_INVOKABLE int httpPort() const { return m_http.port(); }
    Q_INVOKABLE int freePort() const { return tavrine::test::freePort(); }
    // Something takes TCP connections on 127.0.0.1 at the port.
    Q_INVOKABLE bool listens(int port) const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(300);
    }
    // Starts the loopback engine server whose every connection ends at the
    // loopback HTTP server; its port, or 0.
    Q_INVOKABLE int startEngineServer(const QString &clientId) { return m_engine.start(clientId, m_http.port()); }
    // Why the last loopback engine server (plain or self-signed) did not
    // come up.
    Q_INVOKABLE QString engineServerProblem() const { return m_engine.problem() + m_selfSigned.problem(); }
    // A second loopback engine server, whose connections end at a loopback
    // HTTP server of its own (`otherHits`), with an account for each id;
    // its port, or 0.
    Q_INVOKABLE int startOtherEngineServer(const QString &clientId, const QString &otherId)
    {
        return m_otherEngine.start(clientId, m_otherHttp.port(), otherId);
    }
    Q_INVOKABLE int otherHits(const QString &path) const { return m_otherHttp.hits(path); }
    // Kills the child core ("tavrine-core") or its engines ("tavrine-engine":
    // the connection's and any it keeps for checks) with SIGKILL, as a crash
    // ends them; false when there is none.
    Q_INVOKABLE bool killChild(const QString &program) const
    {
        const QList<qint64> cores = childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("tavrine-core"));
        if (program == QLatin1String("tavrine-core") || cores.isEmpty())
            return cores.size() == 1 && ::kill(pid_t(cores[0]), SIGKILL) == 0;
        const QList<qint64> engines = childrenNamed(cores[0], program);
        for (const qint64 pid : engines)
            ::kill(pid_t(pid), SIGKILL);
        return !engines.isEmpty();
    }
    // The server check of the controller's connections at a test's pace:
    // a request every 300 ms, three misses in a row mean the server is
    // gone; `serverCheckAnswers` counts its answered requests.
    Q_INVOKABLE void quickServerCheck()
    {
        ServerCheck &check = m_app->connection()->monitoring().serverCheck();
        check.intervalMs = 300;
        check.retryMs = 200;
        // Longer than the engine's own redials of a server that refuses.
        check.timeoutMs = 10000;
        if (!m_checkCounted)
            connect(&check, &ServerCheck::answered, this, [this] { ++m_checkAnswers; });
        m_checkCounted = true;
    }
    Q_INVOKABLE int serverCheckAnswers() const { return m_checkAnswers; }
    Q_INVOKABLE void stopEngineServer()
    {
        m_engine.stop();
        m_selfSigned.stop();
        m_otherEngine.stop();
    }
    Q_INVOKABLE int startSelfSignedServer(const QString &password) { return m_selfSigned.startSelfSigned(password); }
    // Loopback servers that reset every connection, or answer a TLS client
    // in plain HTTP; their ports.
    Q_INVOKABLE int startResettingServer() { return (new ResettingServer(this))->port(); }
    Q_INVOKABLE int startPlainTalker() { return (new PlainTalker(this))->port(); }
    // A relay to the port whose answers come back `delayMs` late; its port.
    Q_INVOKABLE int startSlowRelay(int targetPort, int delayMs)
    {
        return (new SlowRelay(targetPort, delayMs, this))->port();
    }
    // One GET through the local SOCKS port, with an account when one is
    // given; `fetched` counts it when it ends, `fetchFailed` when it failed.
    Q_INVOKABLE void fetchThroughProxy(int socksPort, const QString &url, const QString &user = QString(),
                                       const QString &password = QString())
    {
        // A manager of its own for each fetch: a manager keeps proxy
        // connections with their accounts, and a test compares with and
        // without one.
        auto *network = new QNetworkAccessManager(this);
        network->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), quint16(socksPort),
                                        user, password));
        QNetworkReply *reply = network->get(QNetworkRequest(QUrl(url)));
        connect(reply, &QNetworkReply::finished, this, [this, reply, network] {
            network->deleteLater();
            if (reply->error() == QNetworkReply::NoError)
                m_fetchedBytes += double(reply->readAll().size());
            else
                ++m_fetchFailed;
            ++m_fetched;
            reply->deleteLater();
            emit fetchedChanged();
        });
    }
    Q_INVOKABLE int fetchFailed() const { return m_fetchFailed; }
    int fetched() const { return m_fetched; }
    double fetchedBytes() const { return m_fetchedBytes; }
    Q_INVOKABLE int hits(const QString &path) const { return m_http.hits(path); }
    // The child core the controller runs, as its program file.
    Q_INVOKABLE QString coreProgram() const
    {
        return QString::fromUtf8(TAVRINE_CORE_DIR) + QStringLiteral("/tavrine-core");
    }
    Q_INVOKABLE QString pictureDir() const { return qEnvironmentVariable("TAVRINE_PICTURE_DIR"); }
    Q_INVOKABLE QString dataDir() const { return qEnvironmentVariable("APPDATA"); }
    // The texts of the QR codes in a grabbed picture.
    Q_INVOKABLE QStringList readQr(const QVariant &image) const { return QrReader::read(image.value<QImage>()); }
    Q_INVOKABLE QStringList readQrFile(const QString &path) const { return QrReader::readFile(path); }
    Q_INVOKABLE bool writeFile(const QString &name, const QString &text) const
    {
        return test::writeFile(dataDir() + QLatin1Char('/') + name, text.toUtf8());
    }
    Q_INVOKABLE QString filePath(const QString &name) const { return dataDir() + QLatin1Char('/') + name; }
    // The program's logs folder (a child core's engine logs lie there) and
    // the service's, which the test points at a folder of its own.
    Q_INVOKABLE QString logsDir() const { return AppPaths::logsDir(); }
    Q_INVOKABLE QString serviceLogsDir() const { return m_app->serviceLogsDir; }
    Q_INVOKABLE bool writePath(const QString &path, const QString &text) const
    {
        return test::writeFile(path, text.toUtf8());
    }
    // The file's text, or null when it cannot be read.
    Q_INVOKABLE QVariant readPath(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QVariant();
        return QString::fromUtf8(file.readAll());
    }
    // A file of the program's own data folder (settings.json, traffic.json)
    // as it is on disk; empty when it cannot be read.
    Q_INVOKABLE QString readDataFile(const QString &name) const
    {
        QFile file(AppPaths::dataDir() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // One key as the settings file on disk holds it.
    Q_INVOKABLE QVariant storedSetting(const QString &key) const
    {
        const QByteArray text = test::readFile(AppPaths::dataDir() + QStringLiteral("/settings.json"));
        return QJsonDocument::fromJson(text).object().value(key).toVariant();
    }
    // The stored servers as {id, name, subscriptionId, json} maps.
    Q_INVOKABLE QVariantList servers() const
    {
        QVariantList list;
        for (const Profile &profile : m_app->repository()->storedData().profiles) {
            list.append(QVariantMap {{QStringLiteral("id"), profile.id},
                                     {QStringLiteral("name"), profile.name},
                                     {QStringLiteral("subscriptionId"), profile.subscriptionId},
                                     {QStringLiteral("json"), profile.engineJson},
                                     {QStringLiteral("config"), m_app->editableJson(profile.id)}});
        }
        return list;
    }
    Q_INVOKABLE int subscriptionCount() const { return m_app->repository()->storedData().subscriptions.size(); }
    Q_INVOKABLE void clearData() const
    {
        m_app->repository()->mutate([](StoredData &data) { data = StoredData(); });
    }
    // The engine's own verdict on a stored configuration as the core would
    // hand it over, outside the program.
    Q_INVOKABLE bool engineAccepts(const QString &config) const { return test::coreCheck(config).exitCode == 0; }

signals:
    void fetchedChanged();

private:
    inline static const QString LogPartPath = QStringLiteral("/v1/logs/part");

    QList<test::HttpRequest> telemetryRequests() const
    {
        return m_telemetry ? m_telemetry->requests() : QList<test::HttpRequest>();
    }

    // A certificate that this process's TLS clients trust from the first use.
    const test::TestCertificate &tls()
    {
        if (m_tls.certificate.isNull()) {
            m_tls = test::TestCertificate::make();
            QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
            trusted.addCaCertificate(m_tls.certificate);
            QSslConfiguration::setDefaultConfiguration(trusted);
        }
        return m_tls;
    }

    QProcess *newProgram()
    {
        auto *process = new QProcess(this);
        m_programs.append(process);
        return process;
    }

    static QList<qint64> childrenNamed(qint64 parent, const QString &program)
    {
        QList<qint64> found;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            if (!ok)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // The parent's pid is the second field after the program's name,
            // which may hold blanks but ends at the last ')'.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == parent
                && QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName() == program)
                found << pid;
        }
        return found;
    }

    AppController *m_app;
    bool m_checkCounted = false;
    int m_checkAnswers = 0;
    Restart m_restart;
    LoopbackHttp m_http;
    // Where the other engine server's connections end, so a test tells by
    // the hits which server carried a fetch.
    LoopbackHttp m_otherHttp;
    QList<QProcess *> m_programs;
    QTemporaryDir m_bin;
    test::TestCertificate m_tls;
    int m_logStatus = 200;
    QString m_logCode;
    std::unique_ptr<test::HttpPeer> m_telemetry;
    QString m_telemetryEndpoint;
    QVariantMap m_updateFiles;
    std::unique_ptr<test::HttpPeer> m_updates;
    LoopbackEngine m_engine;
    LoopbackEngine m_selfSigned;
    LoopbackEngine m_otherEngine;
    int m_fetched = 0;
    int m_fetchFailed = 0;
    double m_fetchedBytes = 0;
};

class Setup : public QObject {
    Q_OBJECT

public:
    Setup() { test::renderOnGuiThread(); }

public slots:
    void applicationAvailable()
    {
        AppFonts::load();
        // The controller finds the child core here and keeps its data in the
        // private folder; nothing of the real user's is read or written.
        qputenv("TAVRINE_CORE_DIR", QByteArray(TAVRINE_CORE_DIR));
        qputenv("APPDATA", m_data.path().toUtf8() + "/appdata");
        qputenv("XDG_CONFIG_HOME", m_data.path().toUtf8() + "/config");
        qputenv("HOME", m_data.path().toUtf8() + "/home");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        test::failOnScriptErrors(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QStringLiteral("appicon"), new AppIconProvider());
        cleanupTestCase();
        // A suite may start the controller over settings of its own.
        if (const QByteArray seeded = qgetenv("TAVRINE_TEST_SETTINGS"); !seeded.isEmpty())
            test::writeFile(AppPaths::dataDir() + QStringLiteral("/settings.json"), seeded);
        m_engine = engine;
        makeController(true);
        auto *chrome = new WindowChrome();
        chrome->setParent(engine);
        auto *textMenu = new TextMenuFilter(engine);
        QCoreApplication::instance()->installEventFilter(textMenu);

        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("App"), m_app.get());
        context->setContextProperty(QStringLiteral("Chrome"), chrome);
        context->setContextProperty(QStringLiteral("TestWaits"), new test::TestWaits(engine));
        context->setContextProperty(QStringLiteral("Tray"), new test::FakeTray(engine));
        context->setContextProperty(QStringLiteral("TextMenu"), textMenu);
        context->setContextProperty(QStringLiteral("grabDir"), QString());
        context->setContextProperty(QStringLiteral("startHidden"), false);
        context->setContextProperty(QStringLiteral("kitGallery"), false);
        const auto restart = [this](bool testMode, const QVariantMap &files, const QString &telemetry) {
            std::unique_ptr<AppController> old = std::move(m_app);
            old->shutdown();
            for (auto it = files.constBegin(); it != files.constEnd(); ++it)
                test::writeFile(AppPaths::dataDir() + QLatin1Char('/') + it.key(), it.value().toString().toUtf8());
            makeController(testMode, telemetry);
            // The old one goes only once nothing in the interface names it.
            m_engine->rootContext()->setContextProperty(QStringLiteral("App"), m_app.get());
            old.reset();
            return m_app.get();
        };
        context->setContextProperty(QStringLiteral("TestSupport"),
                                    new ControllerTestHelper(m_app.get(), restart, engine));
    }

    void cleanupTestCase()
    {
        if (m_app)
            m_app->shutdown();
        m_app.reset();
    }

private:
    void makeController(bool testMode, const QString &telemetry = QString())
    {
        m_app = std::make_unique<AppController>(false);
        // Test mode keeps the clipboard and the outside services to
        // itself; the configurations still go to the real child core.
        if (testMode)
            m_app->setTestMode(true);
        // Before start: start answers a crash report of the last run.
        if (!telemetry.isEmpty())
            m_app->telemetry()->endpoint = telemetry;
        m_app->core()->setExecutable(QString::fromUtf8(TAVRINE_CORE_DIR) + QStringLiteral("/tavrine-core"),
                                     QString::fromUtf8(TAVRINE_CORE_DIR));
        m_app->serviceManager()->unitFile = m_data.path() + QStringLiteral("/no-such.service");
        m_app->serviceLogsDir = m_data.path() + QStringLiteral("/service-logs");
        QDir().mkpath(m_app->serviceLogsDir);
        m_app->start();
    }

    QTemporaryDir m_data;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<AppController> m_app;
};

// The runner's own main: the child cores must have ended (the controller goes
// with the setup object) before their sanitizer reports are looked at. Once
// per file, as Qt Quick Test has no hook around each test function.
int main(int argc, char **argv)
{
    test::armChildReports();
    int status = 0;
    {
        QTEST_SET_MAIN_SOURCE_PATH
        Setup setup;
        status = quick_test_main_with_setup(argc, argv, "tavrine_controller_qml", nullptr, &setup);
    }
    return test::childReportsVerdict(status);
}

#include "ControllerTestMain.moc"
