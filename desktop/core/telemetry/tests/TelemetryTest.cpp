// The telemetry records against a loopback HTTPS service: the daily ping by
// the UTC calendar with its counters, events and their queue on disk, the
// error kinds, and what a record may carry.
#include "telemetry/Telemetry.h"

#include "HttpPeer.h"
#include "TestSupport.h"
#include "model/Version.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTest>
#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const QString Uuid = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");

// Several texts fit more than one kind, so the order of the rows decides: "tls handshake timeout"
// is a timeout and not tls, "tunnel refused" is tun and not refused, "Core Watchdog restart" is
// watchdog and not core. The capitals show that case does not matter, and "the service answered"
// shows that the word service alone is not enough.
TEST(TelemetryKinds, ClassifyTakesTheFirstMatchingRow)
{
    const struct {
        const char *text;
        const char *kind;
    } cases[] = {
        {"Permission denied", "permission"},
        {"the service is not running", "service"},
        {"the service answered", "other"},
        {"read: connection reset by peer", "reset"},
        {"x509: certificate signed by unknown authority", "tls"},
        {"Core Watchdog restart", "watchdog"},
        {"tls handshake timeout", "timeout"},
        {"tunnel refused", "tun"},
        {"lookup example.org: no such host", "dns"},
        {"xray exited", "core"},
        {"failed to parse the answer", "config"},
        {"", "other"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Telemetry::classify(QString::fromUtf8(c.text)), QString::fromLatin1(c.kind)) << c.text;
}

// Runs a real Telemetry with real Settings in a temporary directory against a local HTTPS peer. A
// test steers it through two members: answer decides what the service replies, and now is the time
// the clock reports. Results are read back from the settings, the queue file and the requests the
// peer has recorded.
class TelemetryTest : public testing::Test {
protected:

    void SetUp() override
    {
        // The lambda looks up answer at each request, so a test can assign a new one at any time
        // without restarting the peer.
        peer = std::make_unique<HttpPeer>([this](const HttpRequest &request) { return answer(request); }, &trustedCertificate());
        // The two slashes at the end must not reach the request: the ping test expects the path
        // /v1/ping.
        telemetry.endpoint = QStringLiteral("https://127.0.0.1:%1//").arg(peer->port());
        telemetry.clock = [this] { return now; };
    }

    // Waits until the service has seen `count` requests in all, and a
    // little longer for their answers to be handled.
    void waitForRequests(qsizetype count)
    {
        // The count covers the whole test, not just the time since the last call, so callers add
        // to what was seen before. A failed ASSERT leaves only this helper, and the test itself
        // goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer->requests().size() >= count; }, 20000))
            << peer->requests().size() << " of " << count;
        QTest::qWait(150);
    }

    // Keeps the order of arrival, so constLast() is the newest record sent to that path.
    QList<QJsonObject> bodies(const QString &path) const
    {
        QList<QJsonObject> out;
        for (const HttpRequest &request : peer->requests()) {
            if (request.url.path() == path)
                out << QJsonDocument::fromJson(request.body).object();
        }
        return out;
    }

    std::function<HttpAnswer(const HttpRequest &)> answer = [](const HttpRequest &) { return HttpAnswer {200, "{}"}; };
    // Members are built in the order they are declared: settings and queuePath need data, and
    // telemetry needs both. Keep that order when adding a member.
    TempDataDir data;
    Settings settings {data.file(QStringLiteral("settings.json"))};
    QString queuePath = data.file(QStringLiteral("telemetry-queue.json"));
    // Fixed values, because the ping test compares the whole body byte for byte.
    Telemetry telemetry {settings, queuePath, [] {
                             return Telemetry::ClientInfo {QStringLiteral("linux"), QStringLiteral("2.7.21"),
                                                           QStringLiteral("Debian GNU/Linux 12"),
                                                           QStringLiteral("x86_64"), QStringLiteral("en"),
                                                           QStringLiteral("PC_x86_64"), QStringLiteral("UTC")};
                         }};
    // Two seconds before midnight UTC, so that a step of 4 seconds reaches the next UTC day.
    QDateTime now = QDateTime(QDate(2026, 12, 18), QTime(23, 59, 58), Qt::UTC);
    std::unique_ptr<HttpPeer> peer;
};

TEST_F(TelemetryTest, WithoutAnEndpointNothingLeavesButErrorsAreCounted)
{
    telemetry.endpoint.clear();
    // With consent given, the missing address is the only reason left for sending nothing.
    settings.set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    telemetry.pingIfDue(QStringLiteral("MIXED"));
    telemetry.reportError(QStringLiteral("connection refused"), QString(), QString());
    telemetry.reportCrash(QStringLiteral("signal SIGSEGV"), QString(), QStringLiteral("native"), true);
    telemetry.flush();
    // Of the calls here only this one may count: the expected total is 1, although reportError was
    // given the same text.
    telemetry.countError(QStringLiteral("connection refused"));
    // The starting value differs from the expected error, so a callback that never ran would show.
    // The check follows at once, which means that sendLogs has to answer before it returns.
    QString code, error = QStringLiteral("none yet");
    telemetry.sendLogs(QStringLiteral("log"), QString(), [&](const QString &c, const QString &e) {
        code = c;
        error = e;
    });
    EXPECT_EQ(error, QStringLiteral("telemetry is not configured in this build"));
    // Runs the event loop for a while, so that a request sent by mistake would have time to
    // arrive.
    QTest::qWait(200);
    EXPECT_TRUE(peer->requests().isEmpty());
    // The install id is not created as long as nothing is sent.
    EXPECT_TRUE(settings.text(SettingsKey::TelemetryId).isEmpty());
    EXPECT_EQ(settings.text(SettingsKey::TelemetryErrorCounts), QStringLiteral("{\"refused\":1}"));
}

TEST_F(TelemetryTest, OnePingPerUtcDayWithItsCountersSubtracted)
{
    telemetry.countError(QStringLiteral("tun device busy"));
    telemetry.countError(QStringLiteral("tun device busy"));
    // One more error of the same kind while the ping travels.
    answer = [this](const HttpRequest &) {
        // This runs after the ping's body was built with 2 errors and before its answer arrives.
        // The stored count rises to 3, and the success takes off the 2 that were sent, leaving 1.
        // Clearing the counters instead would lose this error.
        telemetry.countError(QStringLiteral("hev: tun gone"));
        return HttpAnswer {200, "{}"};
    };
    telemetry.pingIfDue(QStringLiteral("TUN"));
    waitForRequests(1);
    // Back to a plain answer, or the second ping would add an error of its own.
    answer = [](const HttpRequest &) { return HttpAnswer {200, "{}"}; };
    EXPECT_EQ(settings.text(SettingsKey::TelemetryErrorCounts), QStringLiteral("{\"tun\":1}"));
    EXPECT_EQ(settings.text(SettingsKey::TelemetryLastPing), QStringLiteral("2026-12-18"));

    const HttpRequest first = peer->requests().constFirst();
    EXPECT_EQ(first.url.path(), QStringLiteral("/v1/ping"));
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(first.header("User-Agent"), QByteArray("Tavrine/") + AppVersion);
    EXPECT_EQ(first.header("Connection"), "close");
    const QString id = settings.text(SettingsKey::TelemetryId);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
    // QJsonObject writes its keys in sorted order, so the body can be compared as text. A ping
    // carries no device, unlike an event.
    EXPECT_EQ(first.body, QStringLiteral("{\"arch\":\"x86_64\",\"errors\":{\"tun\":2},\"id\":\"%1\",\"lang\":\"en\","
                                         "\"mode\":\"TUN\",\"os\":\"Debian GNU/Linux 12\",\"platform\":\"linux\","
                                         "\"tz\":\"UTC\",\"version\":\"2.7.21\"}")
                              .arg(id)
                              .toUtf8());

    // The call is made but must send nothing: the stored date, 2026-12-18, is still today's.
    telemetry.pingIfDue(QStringLiteral("TUN"));
    QTest::qWait(300);
    EXPECT_EQ(peer->requests().size(), 1) << "the same UTC day";

    now = now.addSecs(4); // 00:00:02 UTC, still the 18th in every time zone west of UTC
    telemetry.pingIfDue(QStringLiteral("TUN"));
    waitForRequests(2);
    // 1 counted minus 1 sent leaves no kind at all, and the setting becomes an empty string
    // instead of "{}".
    EXPECT_EQ(settings.text(SettingsKey::TelemetryErrorCounts), QString()) << "all counted errors were sent";
    EXPECT_EQ(bodies(QStringLiteral("/v1/ping")).constLast().value(QStringLiteral("errors")).toObject(),
              QJsonObject({{"tun", 1}}));
    EXPECT_EQ(bodies(QStringLiteral("/v1/ping")).constLast().value(QStringLiteral("id")).toString(), id);
}

TEST_F(TelemetryTest, APingThatFailsIsSentAgain)
{
    answer = [](const HttpRequest &) { return HttpAnswer {503, "busy"}; };
    telemetry.countError(QStringLiteral("timed out"));
    telemetry.pingIfDue(QStringLiteral("MIXED"));
    waitForRequests(1);
    // The date and the counters change only when the service accepts the ping. A failure leaves
    // both as they were, so the next call on the same day tries again with the same errors.
    EXPECT_TRUE(settings.text(SettingsKey::TelemetryLastPing).isEmpty());
    EXPECT_EQ(settings.text(SettingsKey::TelemetryErrorCounts), QStringLiteral("{\"timeout\":1}"));
    EXPECT_FALSE(QFile::exists(queuePath)) << "pings are never queued";

    answer = [](const HttpRequest &) { return HttpAnswer {200, "{}"}; };
    // The clock has not moved; the ping is due again only because no date was stored.
    telemetry.pingIfDue(QStringLiteral("MIXED"));
    waitForRequests(2);
    EXPECT_EQ(settings.text(SettingsKey::TelemetryLastPing), QStringLiteral("2026-12-18"));
}

TEST_F(TelemetryTest, FailedEventsWaitInAPrivateQueueOfTwenty)
{
    settings.set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    answer = [](const HttpRequest &) { return HttpAnswer {500, "down"}; };
    // 21 failures for 20 places: "error 0" to "error 20" are reported, and "error 0" has to give
    // way.
    for (int i = 0; i < Telemetry::MaxQueue + 1; ++i) {
        telemetry.reportError(QStringLiteral("error %1").arg(i), QString(), QStringLiteral("refused"));
        // Waiting for each answer puts the failures into the file one by one, in the order of
        // their numbers.
        waitForRequests(i + 1);
    }
    QList<QJsonObject> queue = telemetry.readQueue();
    ASSERT_EQ(queue.size(), Telemetry::MaxQueue);
    // An entry holds the path and the request body, the body as a string of JSON, so the message
    // is reached by parsing a second time.
    const auto message = [](const QJsonObject &entry) {
        return QJsonDocument::fromJson(entry.value(QStringLiteral("body")).toString().toUtf8())
            .object()
            .value(QStringLiteral("message"))
            .toString();
    };
    EXPECT_EQ(message(queue.constFirst()), QStringLiteral("error 1")) << "the oldest went first";
    EXPECT_EQ(queue.constFirst().value(QStringLiteral("path")).toString(), QStringLiteral("/v1/event"));
    // Qt reports the owner's rights a second time as those of the current user, hence four flags
    // for a file that only its owner can read and write.
    EXPECT_EQ(QFile::permissions(queuePath), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // A flush: odd entries are refused again, even ones delivered; an event
    // failing meanwhile joins the end.
    int served = 0;
    answer = [&](const HttpRequest &request) {
        // Reported while the first queued entry is still waiting for its answer, so the flush is
        // under way when this event fails.
        if (served++ == 0)
            telemetry.reportError(QStringLiteral("during flush"), QString(), QStringLiteral("refused"));
        const QString text = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("message")).toString();
        // Skips "error " to reach the number: "error 12" gives 12. "during flush" gives 0, which
        // is even, so the startsWith check below is what makes it fail.
        const int n = text.mid(6).toInt();
        return HttpAnswer {text.startsWith(QStringLiteral("error")) && n % 2 == 0 ? 200 : 502, "{}"};
    };
    const qsizetype before = peer->requests().size();
    telemetry.flush();
    // The 20 queued entries and the one event reported meanwhile.
    waitForRequests(before + Telemetry::MaxQueue + 1);
    // The event sent during the flush may be answered after the flush ended.
    QTest::qWaitFor([&] { return telemetry.readQueue().size() == 11; }, 10000);
    queue = telemetry.readQueue();
    QStringList left;
    for (const QJsonObject &entry : std::as_const(queue))
        left << message(entry);
    // Of "error 1" to "error 20" the ten even ones are delivered. The ten odd ones keep their
    // order, and the new event follows them as the eleventh.
    EXPECT_EQ(left, (QStringList {"error 1", "error 3", "error 5", "error 7", "error 9", "error 11", "error 13",
                                  "error 15", "error 17", "error 19", "during flush"}));

    // A 204 with an empty body counts as delivered too, so the answer's text does not matter for
    // events.
    answer = [](const HttpRequest &) { return HttpAnswer {204, ""}; };
    telemetry.flush();
    waitForRequests(peer->requests().size() + left.size());
    // An emptied queue removes its file and does not leave an empty list behind.
    EXPECT_FALSE(QFile::exists(queuePath));
}

// Events carry no time: the same failure twice gives the same body, and the
// second one, failing while the first is resent, must not be taken for it.
TEST_F(TelemetryTest, TheSameEventFailingDuringTheFlushStaysQueued)
{
    settings.set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    const auto report = [this] {
        telemetry.reportError(QStringLiteral("connection refused"), QString(), QStringLiteral("refused"));
    };
    answer = [](const HttpRequest &) { return HttpAnswer {500, "down"}; };
    report();
    waitForRequests(1);
    ASSERT_EQ(telemetry.readQueue().size(), 1);

    int served = 0;
    // The requests run in this order: 1 is the first report, already failed and queued; 2 is its
    // resend by the flush; 3 is the second report, sent from inside the answer to 2.
    answer = [&](const HttpRequest &) {
        // Request 2 finds served at 0 and goes on below; request 3 finds 1 and is refused, which
        // puts it into the queue.
        if (served++ > 0)
            return HttpAnswer {500, "down"}; // the second one, sent while the first is resent
        report();
        // The resent one is answered only once the second is in the file.
        EXPECT_TRUE(QTest::qWaitFor([&] { return telemetry.readQueue().size() == 2; }, 20000));
        return HttpAnswer {200, "{}"};
    };
    telemetry.flush();
    waitForRequests(3);
    const QList<QJsonObject> queue = telemetry.readQueue();
    // Both entries have the same content, so comparing them cannot tell which one was delivered.
    // Removing by content would take both and leave the queue empty.
    ASSERT_EQ(queue.size(), 1) << "the second failure was dropped as the delivered first";
    EXPECT_EQ(queue.constFirst().value(QStringLiteral("body")).toString().toUtf8(), peer->requests().at(2).body);
}

TEST_F(TelemetryTest, RecordsGoOnlyOverHttpsAndOnlyToOurPaths)
{
    settings.set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    HttpPeer plain([](const HttpRequest &) { return HttpAnswer {200, "{}"}; });
    // With an http address the event is never sent; it goes straight to the queue file, as if the
    // service could not be reached.
    telemetry.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(plain.port());
    telemetry.reportError(QStringLiteral("refused"), QString(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(queuePath); }, 5000)) << "kept for later";
    EXPECT_TRUE(plain.requests().isEmpty());

    // A queue entry whose path would turn the address into another host.
    HttpPeer other([](const HttpRequest &) { return HttpAnswer {200, "{}"}; }, &trustedCertificate());
    telemetry.endpoint = QStringLiteral("https://127.0.0.1:%1").arg(peer->port());
    telemetry.writeQueue({{{"path", QStringLiteral("@127.0.0.1:%1/v1/event").arg(other.port())}, {"body", "{}"}}});
    telemetry.flush();
    // The entry is dropped and not kept for another try, so the file disappears although neither
    // peer got a request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(queuePath); }, 5000));
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_TRUE(peer->requests().isEmpty());
}

TEST_F(TelemetryTest, EventsAreScrubbedBeforeTheyAreCut)
{
    // ASK means that the user has not agreed yet. The crash passes false for always, so it needs
    // that consent as well.
    settings.set(SettingsKey::TelemetryErrors, QStringLiteral("ASK"));
    telemetry.reportError(QStringLiteral("refused"), QString(), QString());
    telemetry.reportCrash(QStringLiteral("report"), QString(), QStringLiteral("native"), false);
    QTest::qWait(300);
    EXPECT_TRUE(peer->requests().isEmpty()) << "no consent, nothing sent";

    // The identifier straddles each cut: cut first, its remaining half
    // would no longer look like an identifier to the scrubber.
    const QString message =
        QStringLiteral("refused ") + QString(Telemetry::MessageUnits - 18, QLatin1Char('m')) + QLatin1Char(' ') + Uuid;
    const QString log = Uuid + QLatin1Char(' ') + QString(Telemetry::LogUnits - 12, QLatin1Char('l'));
    // Before the identifier stand 8 + 1982 + 1 = 1991 units, so a cut of the raw message at 2000
    // would keep its first 9, "27848739-".
    settings.set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    telemetry.reportError(message, log, QString());
    telemetry.reportCrash(QStringLiteral("stack ") + Uuid, QString(), QStringLiteral("native"), false);
    waitForRequests(2);
    // Searches the raw bodies and not single fields, so the message, the log and the crash's stack
    // are all covered.
    for (const HttpRequest &request : peer->requests()) {
        for (const char *piece : {"27848739", "7e62", "098a63964b6b"})
            EXPECT_FALSE(request.body.contains(piece)) << piece << " in " << request.body.left(120).constData();
    }
    const QList<QJsonObject> events = bodies(QStringLiteral("/v1/event"));
    ASSERT_EQ(events.size(), 2);
    // The two events were sent without waiting in between, so either may arrive first; the kind
    // tells them apart.
    const QJsonObject error = events[0].value(QStringLiteral("kind")) == QLatin1String("error") ? events[0] : events[1];
    // The report gave no code, so the kind found in its message, which begins with "refused", is
    // used instead.
    EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QStringLiteral("refused")) << "classified";
    EXPECT_LE(error.value(QStringLiteral("message")).toString().size(), Telemetry::MessageUnits);
    EXPECT_LE(error.value(QStringLiteral("log")).toString().size(), Telemetry::LogUnits);
    // An error has no stack, and the key is left out instead of being sent empty.
    EXPECT_FALSE(error.contains(QStringLiteral("stack")));
    EXPECT_EQ(error.value(QStringLiteral("device")).toString(), QStringLiteral("PC_x86_64"));
}

} // namespace
