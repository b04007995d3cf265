// The log upload against a loopback HTTPS server: what leaves is the
// scrubbed text cut to size (a secret across the cut never leaks in
// pieces), in numbered parts of one upload, and every way the service can
// answer ends in the one code or error text the user sees.
#include "telemetry/LogUpload.h"

#include "HttpPeer.h"
#include "model/Version.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const QString Secret = QStringLiteral("trojan://Passw0rdSecret@edge.example.net:443");

QJsonObject common()
{
    return {{QStringLiteral("id"), QStringLiteral("0123456789abcdef0123456789abcdef")},
            {QStringLiteral("platform"), QStringLiteral("linux")}};
}

// Digits in blanks: not personal data, and hard to compress.
QString noise(qsizetype units, quint32 seed = 7)
{
    // The fixed seed makes equal arguments give equal text, so a test can build the same noise
    // twice and compare the two.
    QRandomGenerator random(seed);
    QString text;
    text.reserve(units);
    // Each round adds 2 to 9 units and can pass the wanted size; the final left() trims the
    // excess.
    while (text.size() < units)
        text += QString::number(random.bounded(100000000)) + QLatin1Char(' ');
    return text.left(units);
}

QByteArray uncompress(const QByteArray &stream)
{
    // qUncompress expects four big-endian bytes with the unpacked size ahead of the zlib data, and
    // the uploaded stream comes without them. 8 * 1024 * 1024 leaves ample room for the text of
    // about a million characters unpacked here.
    QByteArray sized(4, '\0');
    qToBigEndian<quint32>(quint32(8 * 1024 * 1024), sized.data());
    return qUncompress(sized + stream);
}

// One certificate serves the whole suite, while gtest builds a fresh fixture, and with it a fresh
// network manager, for each test. upload() turns the asynchronous send into a plain call that
// returns the code and the error as a pair.
class LogUploadTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tls = TestCertificate::make();
        // The default configuration is process-wide and applies to requests that bring none of
        // their own. Extending a copy keeps the authorities already in it; without the added one
        // the handshake with HttpPeer would fail.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(tls.certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
    }

    // Uploads through the real transport and waits for the one answer.
    QPair<QString, QString> upload(quint16 port, const QString &text, const QString &note = {})
    {
        // A counter instead of a flag, so that a second callback for the same upload shows up.
        int answers = 0;
        QPair<QString, QString> result;
        // The address ends in a slash, yet the part test expects the path /v1/logs/part without a
        // doubled one.
        LogUpload::send(QStringLiteral("https://127.0.0.1:%1/").arg(port), text, note, common,
                        LogUpload::httpPost(&net), [&](const QString &code, const QString &error) {
                            ++answers;
                            result = {code, error};
                        });
        const bool answered = QTest::qWaitFor([&] { return answers > 0; }, 20000);
        EXPECT_TRUE(answered);
        // A second answer could only come while events are handled, so the loop runs on a little
        // after the first.
        QTest::qWait(50);
        EXPECT_EQ(answers, 1) << "one answer per upload";
        return result;
    }

    static TestCertificate tls;
    // The transport holds a pointer to this manager, which therefore has to outlive the upload.
    QNetworkAccessManager net;
};

TestCertificate LogUploadTest::tls;

TEST_F(LogUploadTest, PartsCarryTheScrubbedTextCutToSize)
{
    HttpPeer peer(
        [](const HttpRequest &request) {
        const QJsonObject part = QJsonDocument::fromJson(request.body).object();
        // Parts are numbered from 0: of three, n = 2 is the last, as 2 + 1 == 3. The code comes
        // with that answer alone.
        const bool last = part.value(QStringLiteral("n")).toInt() + 1 == part.value(QStringLiteral("total")).toInt();
        return HttpAnswer {200, last ? QByteArray("{\"code\":\"K7-2QX\"}") : QByteArray("{}")};
        },
        &tls);
    // The secret ends 29 units before the last million: a cut made before
    // scrubbing would keep its tail, which no pattern recognises.
    QString tail = QStringLiteral(" and more\n") + noise(20000, 1);
    // The repeated line compresses to almost nothing, so the noise before it decides how many
    // parts there are. Steps of 10 units can overshoot, hence the truncate.
    while (tail.size() < LogUpload::MaxTextUnits - 29)
        tail += QStringLiteral("xxxxxxxxx\n");
    tail.truncate(LogUpload::MaxTextUnits - 29);
    const QString text = QStringLiteral("== app\nimported ") + Secret + tail;
    EXPECT_EQ(upload(peer.port(), text, QStringLiteral("  it broke at 10:00, see ") + Secret + QStringLiteral("  ")),
              (QPair<QString, QString> {QStringLiteral("K7-2QX"), QString()}));

    const QList<HttpRequest> requests = peer.requests();
    ASSERT_GE(requests.size(), 2);
    QByteArray stream;
    QString upload;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].url.path(), QStringLiteral("/v1/logs/part"));
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[i].header("User-Agent"), QByteArray("Tavrine/") + AppVersion);
        EXPECT_EQ(requests[i].header("Connection"), "close");
        const QJsonObject part = QJsonDocument::fromJson(requests[i].body).object();
        EXPECT_EQ(part.value(QStringLiteral("n")).toInt(), i);
        EXPECT_EQ(part.value(QStringLiteral("total")).toInt(), requests.size());
        EXPECT_EQ(part.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
        // The first part sets the id that the rest must repeat; it is how the parts are known to
        // belong together.
        if (i == 0)
            upload = part.value(QStringLiteral("upload")).toString();
        EXPECT_EQ(part.value(QStringLiteral("upload")).toString(), upload);
        EXPECT_EQ(part.contains(QStringLiteral("note")), i == 0);
        const QByteArray data = QByteArray::fromBase64(part.value(QStringLiteral("data")).toString().toLatin1());
        EXPECT_LE(data.size(), LogUpload::PartBytes);
        stream += data;
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(upload).hasMatch()) << upload.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object().value(QStringLiteral("note")).toString(),
              QStringLiteral("it broke at 10:00, see <url>"));

    // The parts are slices of one compressed stream, so they unpack only after being joined in
    // order.
    const QString sent = QString::fromUtf8(uncompress(stream));
    EXPECT_EQ(sent, LogUpload::preparedText(text));
    EXPECT_TRUE(sent.startsWith(QStringLiteral("== app\nimported <url> and more\n"))) << sent.left(80).toStdString();
    for (const QString &piece : {QStringLiteral("Passw0rd"), QStringLiteral("rdSecret"), QStringLiteral("example.net")})
        EXPECT_FALSE(sent.contains(piece)) << piece.toStdString();
}

TEST_F(LogUploadTest, TextIsCutByQuartersUntilItsStreamFits)
{
    const QString text = noise(1'500'000, 3);
    const QString kept = LogUpload::preparedText(text);
    EXPECT_LE(LogUpload::compress(kept).size(), LogUpload::MaxStreamBytes);
    EXPECT_TRUE(text.endsWith(kept)) << "only the front goes";
    // A cut keeps three quarters, so 4/3 of the kept size is the size one cut earlier, and the 1
    // makes up for integer division: 562500 kept gives 750001.
    const QString oneCutLess = text.right(kept.size() * 4 / 3 + 1);
    EXPECT_GT(LogUpload::compress(oneCutLess).size(), LogUpload::MaxStreamBytes) << "no more was cut than needed";
    EXPECT_EQ(LogUpload::preparedText(noise(5000, 3)), noise(5000, 3)) << "a small text goes whole";
}

TEST_F(LogUploadTest, EveryAnswerEndsTheUploadOnce)
{
    const QString threeParts = noise(35000, 5);
    // The retry row below needs exactly three parts, so the stream must be longer than two and no
    // longer than three.
    ASSERT_GT(LogUpload::compress(threeParts).size(), 2 * LogUpload::PartBytes);
    ASSERT_LE(LogUpload::compress(threeParts).size(), 3 * LogUpload::PartBytes);
    // Statuses are used up per request, not per part, so a retry takes the next one. An empty
    // error means that the upload must succeed.
    const struct {
        const char *what;
        QString text;
        QList<int> statuses; // the answers in order; the last repeats
        QByteArray lastBody;
        QString error;
        int requests;
    } cases[] = {
        {"too many today", QStringLiteral("short"), {429}, {}, QStringLiteral("too many logs sent today"), 1},
        {"refused", QStringLiteral("short"), {404}, {}, QStringLiteral("server answered 404"), 1},
        {"three 503s", QStringLiteral("short"), {503}, {}, QStringLiteral("server answered 503"), 3},
        {"no code", QStringLiteral("short"), {200}, "<html>", QStringLiteral("bad answer from the server"), 1},
        {"empty code",
         QStringLiteral("short"),
         {200},
         "{\"code\":\"\"}",
         QStringLiteral("bad answer from the server"),
         1},
        // Part 2 fails twice, then goes through: parts 0 and 1 are not resent.
        {"retried part", threeParts, {200, 200, 503, 503, 200}, "{\"code\":\"OK\"}", QString(), 5},
    };
    for (const auto &c : cases) {
        int seen = 0;
        HttpPeer peer(
            [&](const HttpRequest &) {
            // Past the end of the list the last status repeats: {503} answers all three tries with
            // 503.
            const int status = c.statuses.value(seen, c.statuses.last());
            ++seen;
            // The same body goes with each answer of a case. In the retry row parts 0 and 1
            // already get a code, and the upload must still go on to part 2.
            return HttpAnswer {status, c.lastBody.isEmpty() ? QByteArray("{\"code\":\"OK\"}") : c.lastBody};
            },
            &tls);
        const auto [code, error] = upload(peer.port(), c.text);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(code.isEmpty(), !c.error.isEmpty()) << c.what;
        EXPECT_EQ(peer.requests().size(), c.requests) << c.what;
        if (c.error.isEmpty()) {
            // Five requests carry the numbers 0, 1, 2, 2, 2: the first three are the parts in
            // order, the other two are the retries of part 2.
            QList<int> numbers;
            for (const HttpRequest &r : peer.requests())
                numbers << QJsonDocument::fromJson(r.body).object().value(QStringLiteral("n")).toInt();
            EXPECT_EQ(numbers.mid(0, 3), (QList<int> {0, 1, 2})) << c.what;
            EXPECT_EQ(numbers.mid(3), (QList<int> {2, 2})) << c.what;
        }
    }
}

TEST_F(LogUploadTest, NoServerAndNoEndpoint)
{
    quint16 closed = 0;
    {
        // Port 0 lets the system choose a free port. The probe closes at the end of the block,
        // which leaves a port number where nobody listens.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    EXPECT_EQ(upload(closed, QStringLiteral("short")),
              (QPair<QString, QString> {QString(), QStringLiteral("no connection to the server")}));

    bool answered = false;
    // No event loop runs between this call and the check below, so the callback has to come from
    // inside send.
    LogUpload::send(QString(), QStringLiteral("text"), QString(), common, LogUpload::httpPost(&net),
                    [&](const QString &code, const QString &error) {
        answered = true;
        EXPECT_EQ(code, QString());
        EXPECT_EQ(error, QStringLiteral("telemetry is not configured in this build"));
    });
    EXPECT_TRUE(answered) << "answered before send returns";
}

} // namespace
