// The controller's logs and reports: reading log tails, clearing, the
// report archive (which must carry no secret of the fixture), sending logs
// to a loopback HTTPS service, and the LAN addresses read in a network
// namespace of the test's own.
#include "ControllerFixture.h"

#include "HttpPeer.h"
#include "Prerequisite.h"
#include "UserNamespace.h"
#include "ZipEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <thread>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// These three values are planted in the logs and searched for in all that leaves the program. One
// is a UUID, one a password in a link and one a host name, so each needs its own kind of
// scrubbing.
const QString ClientId = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");
const QString Password = QStringLiteral("Sup3rS3cretPassw0rd");
const QString ServerHost = QStringLiteral("edge7.provider-example.net");

// Every entry of a ZIP file by name.
QMap<QString, QByteArray> unpack(const QString &zipPath)
{
    // Keyed by the entry's path in the archive; if a name came twice, the later entry would win.
    QMap<QString, QByteArray> entries;
    for (const ZipEntry &entry : zipEntries(zipPath))
        entries.insert(entry.name, entry.data);
    return entries;
}

class ControllerReportsTest : public ControllerFixture {
protected:
    QString logs() const { return m_data.dataDir() + QStringLiteral("/logs"); }
};

TEST_F(ControllerReportsTest, ReportArchiveCarriesNoSecret)
{
    AppController &a = controller();
    const QString link = QStringLiteral("trojan://%1@%2:443?security=tls#Mine").arg(Password, ServerHost);
    // The engine's configuration holds all three secrets. It is kept out of the archive as a whole
    // and not scrubbed, which a check below confirms.
    ASSERT_TRUE(writeFile(logs() + QStringLiteral("/last-config.json"),
                          QStringLiteral("{\"outbounds\":[{\"settings\":{\"vnext\":[{\"address\":\"%1\","
                                         "\"users\":[{\"id\":\"%2\",\"password\":\"%3\"}]}]}}]}")
                              .arg(ServerHost, ClientId, Password)
                              .toUtf8()));
    ASSERT_TRUE(writeFile(logs() + QStringLiteral("/core-console.log"),
                          QStringLiteral("engine: dial %1:443 user %2\n").arg(ServerHost, ClientId).toUtf8()));
    QFile appLog(logs() + QStringLiteral("/app.log"));
    // Appends, because the controller already exists and may have written to this log.
    ASSERT_TRUE(appLog.open(QIODevice::Append));
    appLog.write(QStringLiteral("12:00:01 [SUBSCRIPTION]: imported %1 for %2\n").arg(link, ClientId).toUtf8());
    // Closing flushes the line, so that the report reads it from disk.
    appLog.close();
    // Moves the service's logs into the data folder; the test doesn't read those of a service
    // installed on the machine.
    a.serviceLogsDir = m_data.dataDir() + QStringLiteral("/service-logs");
    ASSERT_TRUE(writeFile(a.serviceLogsDir + QStringLiteral("/service.log"),
                          QStringLiteral("[18.12 12:00:00] start %1\n").arg(ServerHost).toUtf8()));

    a.createReport();
    // The fixture's home has no Downloads folder at this point, so the report falls back to the
    // data folder, where a single match is expected.
    const QStringList made = QDir(m_data.dataDir()).entryList({QStringLiteral("Tavrine-report-*.zip")});
    ASSERT_EQ(made.size(), 1) << "no download folder: the data folder";
    EXPECT_EQ(a.message(), QStringLiteral("Report saved: ") + made.first());
    const QMap<QString, QByteArray> entries = unpack(m_data.dataDir() + QLatin1Char('/') + made.first());
    EXPECT_TRUE(entries.contains(QStringLiteral("summary.txt")));
    EXPECT_TRUE(entries.contains(QStringLiteral("app/app.log")));
    EXPECT_TRUE(entries.contains(QStringLiteral("app/core-console.log")));
    EXPECT_FALSE(entries.contains(QStringLiteral("app/last-config.json")));
    // The service's log comes from its own folder, scrubbed like the rest.
    EXPECT_TRUE(entries.value(QStringLiteral("service/service.log")).startsWith("[18.12 12:00:00] start "));
    // The version is part of the expected text here and in the test of sent logs, so both have to
    // change with it.
    EXPECT_TRUE(entries.value(QStringLiteral("summary.txt")).startsWith("Tavrine 2.7.21"));
    // A link is replaced whole, which removes its password and host together.
    EXPECT_TRUE(entries.value(QStringLiteral("app/app.log")).contains("imported <url>"));
    // Goes through each entry and not just those with planted text, so a secret copied into
    // another one, such as the summary, is found too.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        for (const QString &secret : {ClientId, Password, ServerHost})
            EXPECT_FALSE(it.value().contains(secret.toUtf8()))
                << it.key().toStdString() << ": " << secret.toStdString();
    }
}

TEST_F(ControllerReportsTest, ReportGoesToTheDownloadFolderOutsideTheSelfTest)
{
    AppController &a = controller();
    // Once this folder exists the report goes here, in contrast to the fallback in the test above.
    const QString downloads = m_data.file(QStringLiteral("home/Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    a.setTestMode(true);
    a.createReport();
    EXPECT_EQ(a.message(), QStringLiteral("self-test: would create a report"));
    // In test mode the message is the only effect; the folder has to stay empty until the mode is
    // turned off.
    EXPECT_TRUE(QDir(downloads).isEmpty());
    a.setTestMode(false);
    a.createReport();
    EXPECT_EQ(QDir(downloads).entryList({QStringLiteral("Tavrine-report-*.zip")}).size(), 1);
    EXPECT_TRUE(a.readLog(QStringLiteral("app")).contains(QStringLiteral("report saved: ") + downloads));
}

TEST_F(ControllerReportsTest, LogTailsAndClearing)
{
    AppController &a = controller();
    const QString console = logs() + QStringLiteral("/core-console.log");
    const struct {
        const char *what;
        QByteArray file;
        // The tail is limited to 262144 bytes and starts at a whole line. "first" with its line
        // feed is 6 bytes, so 262138 more fit exactly. With one byte more the tail begins inside
        // "first", and the rest of that line is dropped. With no line feed in the tail nothing is
        // left.
        QByteArray read;
    } cases[] = {
        {"exactly the limit", "first\n" + QByteArray(262144 - 6, 'x'), "first\n" + QByteArray(262144 - 6, 'x')},
        {"one byte over", "first\n" + QByteArray(262144 - 5, 'x'), QByteArray(262144 - 5, 'x')},
        {"cut without a line feed", QByteArray(262145, 'x'), QByteArray()},
        {"missing", QByteArray(), QByteArray()},
    };
    for (const auto &c : cases) {
        QFile::remove(console);
        // Empty content stands for a missing file, so none is written and the read has to give
        // empty text.
        if (!c.file.isEmpty()) {
            ASSERT_TRUE(writeFile(console, c.file));
        }
        EXPECT_EQ(a.readLog(QStringLiteral("console")).toUtf8(), c.read) << c.what;
    }
    // Log names are matched with case; an unknown one gives empty text.
    EXPECT_EQ(a.readLog(QStringLiteral("Console")), QString());

    ASSERT_TRUE(writeFile(logs() + QStringLiteral("/engine-error.log"), "engine failed\n"));
    ASSERT_TRUE(writeFile(logs() + QStringLiteral("/engine-access.log"), "accepted\n"));
    ASSERT_TRUE(writeFile(console, "console line\n"));
    a.serviceLogsDir = m_data.dataDir() + QStringLiteral("/service-logs");
    ASSERT_TRUE(writeFile(a.serviceLogsDir + QStringLiteral("/service.log"), "service line\n"));
    // Added through the log object, so the line is both in what readLog gives and in app.log, and
    // clearing has to remove it from both.
    AppLog::instance().add(AppLog::Ui, false, QStringLiteral("before clearing"));
    // Shows that the log had content before clearing; an empty result afterwards would prove
    // nothing without it.
    EXPECT_EQ(a.readLog(QStringLiteral("core")), QStringLiteral("engine failed\n"));
    a.clearLogs();
    EXPECT_EQ(a.readLog(QStringLiteral("core")), QString());
    EXPECT_EQ(a.readLog(QStringLiteral("access")), QString());
    EXPECT_EQ(QFileInfo(logs() + QStringLiteral("/engine-error.log")).size(), 0) << "kept, emptied";
    EXPECT_EQ(a.readLog(QStringLiteral("console")), QStringLiteral("console line\n")) << "not ours to clear";
    EXPECT_EQ(a.readLog(QStringLiteral("service")), QStringLiteral("service line\n")) << "not ours to clear";
    EXPECT_FALSE(a.readLog(QStringLiteral("app")).contains(QStringLiteral("before clearing")));
    EXPECT_FALSE(readFile(logs() + QStringLiteral("/app.log")).contains("before clearing"));
}

TEST_F(ControllerReportsTest, SentLogsEndWithTheTelemetryAnswer)
{
    // No endpoint is set here, so the sending has to end by itself. The signal comes in this case
    // too, with an empty code and the reason.
    AppController &a = controller();
    QSignalSpy sent(&a, &AppController::logsSent);
    a.sendLogs(QStringLiteral("note"));
    ASSERT_TRUE(waitFor([&] { return sent.size() == 1; }));
    EXPECT_EQ(sent[0], (QVariantList {QString(), QStringLiteral("telemetry is not configured in this build")}));
    EXPECT_TRUE(a.readLog(QStringLiteral("app"))
                    .contains(QStringLiteral("logs not sent: telemetry is not configured in this build")));
}

TEST_F(ControllerReportsTest, LogsReachTheEndpointScrubbedAndAFailureIsWorded)
{
    // The peer speaks HTTPS with a certificate of the test's own. Adding it to the default
    // configuration, which holds for the whole process, lets the client verify it as usual.
    const TestCertificate tls = TestCertificate::make();
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(tls.certificate);
    QSslConfiguration::setDefaultConfiguration(trusted);

    AppController &a = controller();
    // Puts a secret into the log that is about to be sent, for the checks at the end of the test.
    AppLog::instance().add(AppLog::Subscription, false,
                           QStringLiteral("imported trojan://%1@%2:443").arg(Password, ServerHost));
    HttpPeer service(
        [](const HttpRequest &request) {
        const QJsonObject part = QJsonDocument::fromJson(request.body).object();
        // Parts are numbered from 0. Of three parts, the one with n = 2 is the last, since 2 + 1
        // equals the total, and only its answer carries the code.
        const bool last = part.value(QStringLiteral("n")).toInt() + 1 == part.value(QStringLiteral("total")).toInt();
        return HttpAnswer {200, last ? QByteArray("{\"code\":\"SUP-1\"}") : QByteArray("{}")};
        },
        &tls);
    // The port is known only once the peer is listening, so the endpoint is set after that and
    // before the first sending.
    a.telemetry()->endpoint = QStringLiteral("https://127.0.0.1:%1").arg(service.port());
    QSignalSpy sent(&a, &AppController::logsSent);
    a.sendLogs(QStringLiteral("my note"), QStringLiteral("extra for ") + ClientId);
    ASSERT_TRUE(waitFor([&] { return sent.size() == 1; }, 20000));
    // The signal gives the code and then the error, and one of the two is empty.
    EXPECT_EQ(sent[0], (QVariantList {QStringLiteral("SUP-1"), QString()}));
    EXPECT_TRUE(a.readLog(QStringLiteral("app")).contains(QStringLiteral("logs sent to the developer, code SUP-1")));

    // The text was compressed as a whole and then cut, so no part can be unpacked alone. The
    // decoded pieces are joined in the order in which they arrived.
    QByteArray stream;
    for (const HttpRequest &request : service.requests()) {
        EXPECT_EQ(request.url.path(), QStringLiteral("/v1/logs/part"));
        stream += QByteArray::fromBase64(
            QJsonDocument::fromJson(request.body).object().value(QStringLiteral("data")).toString().toLatin1());
    }
    // qUncompress expects the unpacked size in four big-endian bytes ahead of the zlib data. The
    // parts don't carry them, so 8 MiB is put in front as an estimate.
    QByteArray sized(4, '\0');
    qToBigEndian<quint32>(quint32(8 * 1024 * 1024), sized.data());
    const QString text = QString::fromUtf8(qUncompress(sized + stream));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Tavrine 2.7.21"))) << text.left(60).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n== connections\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("imported <url>")));
    // The extra text goes last and is scrubbed like the log: its UUID becomes a placeholder.
    EXPECT_TRUE(text.endsWith(QStringLiteral("extra for <uuid>")));
    for (const QString &secret : {ClientId, Password, ServerHost})
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();

    // A second peer that refuses each part. The same spy goes on counting, so this result is its
    // second entry.
    HttpPeer failing([](const HttpRequest &) { return HttpAnswer {500, "{}"}; }, &tls);
    a.telemetry()->endpoint = QStringLiteral("https://127.0.0.1:%1").arg(failing.port());
    a.sendLogs(QString());
    ASSERT_TRUE(waitFor([&] { return sent.size() == 2; }, 20000));
    EXPECT_EQ(sent[1], (QVariantList {QString(), QStringLiteral("server answered 500")}));
    // The failure is reported once, after the last try, and the long wait above has to cover the
    // retries.
    EXPECT_EQ(failing.requests().size(), 3) << "tried three times";
    EXPECT_TRUE(a.readLog(QStringLiteral("app")).contains(QStringLiteral("logs not sent: server answered 500")));
}

TEST_F(ControllerReportsTest, ErrorEventsNameTheModeFirstAndNeverTheMachine)
{
    HttpPeer service([](const HttpRequest &) { return HttpAnswer {200, "{}"}; }, &trustedCertificate());

    AppController &a = controller();
    a.telemetry()->endpoint = QStringLiteral("https://127.0.0.1:%1").arg(service.port());
    // Error events are set to be sent without asking, before the failure is raised, so the event
    // goes out with no answer from a user.
    a.settings()->set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    const QString hwid = QStringLiteral("F00DFACE0123456789");
    a.settings()->set(SettingsKey::DeviceHwid, hwid);
    const QString host = QSysInfo::machineHostName();
    // What app.log says about the device at every start.
    AppLog::instance().add(AppLog::Init, false,
                           QStringLiteral("X_Device_model: %1_x86_64, X_HWID: %2").arg(host, hwid));
    // Raises the failure by hand, with its text and the mode it happened in; no connection is
    // attempted.
    emit a.connection()->connectFailed(QStringLiteral("dial tcp: connection refused"), QStringLiteral("MIXED"));
    ASSERT_TRUE(waitFor([&] { return !service.requests().isEmpty(); }, 20000));

    const QJsonObject event = QJsonDocument::fromJson(service.requests().constFirst().body).object();
    // The mode is put in front of the text, while the code is a short class drawn from it:
    // "connection refused" gives "refused".
    EXPECT_EQ(event.value(QStringLiteral("message")).toString(), QStringLiteral("[MIXED] dial tcp: connection refused"));
    EXPECT_EQ(event.value(QStringLiteral("code")).toString(), QStringLiteral("refused"));
    // Shows that the planted line did travel with the event. Without this, the missing hardware id
    // and host name below would prove nothing.
    EXPECT_TRUE(event.value(QStringLiteral("log")).toString().contains(QStringLiteral("X_Device_model")));
    const QByteArray body = service.requests().constFirst().body;
    EXPECT_FALSE(body.contains(hwid.toUtf8()));
    // A host name of one letter or plain "localhost" could occur in the body for other reasons, so
    // it isn't searched for.
    if (host.size() > 1 && host != QLatin1String("localhost")) {
        EXPECT_FALSE(body.contains(host.toUtf8())) << host.toStdString() << " in " << body.constData();
    }
    EXPECT_FALSE(event.value(QStringLiteral("device")).toString().isEmpty());
}

// Runs `body` on a thread of its own in a new network namespace: the
// interfaces it makes are seen by that thread (and its children) only.
// Returns why the namespace was refused, or nothing.
template <typename Body> std::string inOwnNetwork(Body body)
{
    // Written by the thread and read after the join, so it needs no lock.
    std::string refused;
    std::thread thread([&] {
        // unshare moves only the calling thread. The test's main thread stays in its own network,
        // and the new one goes away with the thread and its children.
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        body();
    });
    // The body refers to local variables of the caller, so it has to be finished before this
    // function returns.
    thread.join();
    return refused;
}

TEST_F(ControllerReportsTest, LanAddressesLeaveOutLoopbackTunnelsAndDownLinks)
{
    AppController &a = controller();
    QStringList found;
    const std::string refused = inOwnNetwork([&] {
        // Veth pairs stand in for a LAN card: this kernel may lack dummy links.
        const char *setup =
            "ip link set lo up"
            " && ip link add lan0 type veth peer name lan0p && ip addr add 192.0.2.5/24 dev lan0"
            " && ip addr add 192.0.2.6/24 dev lan0 && ip link set lan0 up"
            " && ip link add v6only type veth peer name v6onlyp && ip -6 addr add 2001:db8::5/64 dev v6only"
            " && ip link set v6only up"
            " && ip link add down0 type veth peer name down0p && ip addr add 198.51.100.9/24 dev down0"
            " && ip link add Tavrine type veth peer name Tavrinep"
            " && ip addr add 10.199.36.1/30 dev Tavrine && ip link set Tavrine up"
            " && ip tuntap add dev tun7 mode tun && ip addr add 203.0.113.1/24 dev tun7"
            " && ip link set tun7 up";
        // The shell is a child of this thread and shares its namespace. The commands are chained,
        // so one failing link fails the whole setup.
        if (std::system(setup) != 0) {
            ADD_FAILURE() << "could not set up the namespace's links";
            return;
        }
        // Has to be called inside the body, since the interfaces are visible to this thread only.
        found = a.localAddresses();
    });
    TAVRINE_REQUIRE(refused.empty(), "a network namespace of the test's own: " + refused);
    // Only lan0 qualifies, with both of its addresses. The others drop out for one reason each:
    // v6only has no IPv4 address, down0 isn't up, Tavrine is left out although it is a veth pair
    // like lan0, and tun7 is a tunnel.
    EXPECT_EQ(found, (QStringList {QStringLiteral("192.0.2.5"), QStringLiteral("192.0.2.6")}));
}

} // namespace

// A normal user becomes root of a user namespace first, while the process
// has one thread: its test threads may then make network namespaces.
int main(int argc, char **argv)
{
    std::string refused;
    // A refusal is printed and the run goes on, since most tests here need no namespace. The one
    // that does checks for itself.
    if (!tavrine::test::becomeNamespaceRoot(refused))
        std::fprintf(stderr, "%s\n", refused.c_str());
    // Lets the tests run without a display, but keeps a platform that was chosen from outside. It
    // has to come before the application object, which reads the variable when it is made.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before any test runs, because the waits on events and the network classes need an
    // application object.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
