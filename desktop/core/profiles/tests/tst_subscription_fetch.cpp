/*
 * Runs ProfileRepository::fetch against loopback HTTP and TLS servers and checks both ends: the
 * requests the server recorded, and the body, headers or error text handed to the callback.
 * fetchAndWait() makes the asynchronous call blocking by running the event loop until the callback
 * comes or time runs out. The error texts are compared in Russian, so the language has to be set
 * before the first test. Each row gets a fresh repository and plain server, while tests that need
 * TLS start a server of their own. Request time limits, clock skew and the device id are also
 * checked through static functions, without a download.
 */
#include "LoopbackHttpServer.h"
#include "model/Version.h"
#include "profiles/ProfileRepository.h"
#include "profiles/SubscriptionErrors.h"
#include "lang/Lang.h"

#include "Prerequisite.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <ctime>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// calls is counted apart from done, so a test can notice a callback that runs twice.
struct FetchResult {
    bool done = false;
    int calls = 0;
    QString body;
    ProfileRepository::Headers headers;
    QString error;
};

// If timeoutMs passes first, the result comes back with done false, calls 0 and an empty error. A
// check that calls is 1 therefore proves that an answer came.
FetchResult fetchAndWait(ProfileRepository &repo, const QString &url,
                         const ProfileRepository::FetchOptions &options = {}, int timeoutMs = 20000)
{
    // Shared with the callback, which may still run after this function has given up waiting; a
    // local variable would be gone by then.
    auto result = std::make_shared<FetchResult>();
    repo.fetch(url, options,
               [result](const QString &body, const ProfileRepository::Headers &headers, const QString &error) {
        ++result->calls;
        result->done = true;
        result->body = body;
        result->headers = headers;
        result->error = error;
    });
    QElapsedTimer timer;
    timer.start();
    while (!result->done && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    // The download is gone once its deferred deletion ran: no second call
    // can come after that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Events posted during those deletions get their turn here, before the result is copied out.
    QCoreApplication::processEvents();
    return *result;
}

// Fixed values let the header checks compare exact bytes on whatever machine the tests run.
// sendHwid and hwidInCookie are left for each test to set.
ProfileRepository::FetchOptions deviceOptions()
{
    ProfileRepository::FetchOptions o;
    o.hwid = QStringLiteral("0123456789abcdef");
    o.deviceOs = QStringLiteral("Linux");
    o.osVersion = QStringLiteral("Debian 12");
    o.deviceModel = QStringLiteral("Steam Deck");
    return o;
}

} // namespace

// initTestCase() runs once before everything else, while init() and cleanup() surround each test
// and each data row.
class TestSubscriptionFetch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Lang::setRussian(true); }
    void init();
    void cleanup();

    void requestHeaders_data();
    void requestHeaders();
    void deviceHeadersAreSentEvenWhenUnknown();
    void successGivesBodyAndHeaders();
    void statusTexts_data();
    void statusTexts();
    void errorStatusStillReportsServerClock();
    void networkFailures_data();
    void networkFailures();
    void insecureRedirectIsRefused();
    void timeoutIsClampedUpward();
    void timeoutIsClampedDownward();
    void timedOutDownloadsCloseTheirConnections_data();
    void timedOutDownloadsCloseTheirConnections();
    void oversizedBodyIsRefused_data();
    void oversizedBodyIsRefused();
    void longBodiesArriveWhole_data();
    void longBodiesArriveWhole();
    void invalidUrlMakesNoRequest();
    void clockSkew_data();
    void clockSkew();
    void hwidAndUserAgent();

private:
    std::unique_ptr<TempDataDir> m_dir;
    std::unique_ptr<ProfileRepository> m_repo;
    std::unique_ptr<LoopbackHttpServer> m_http;
};

void TestSubscriptionFetch::init()
{
    m_dir = std::make_unique<TempDataDir>();
    m_repo = std::make_unique<ProfileRepository>(m_dir->file("profiles.json"), DeviceIdentity());
    m_http = std::make_unique<LoopbackHttpServer>();
    // A failed check in init() makes QtTest skip the test itself, so the tests can count on a
    // running server.
    QVERIFY(m_http->start());
}

// The repository goes first, so it does not outlive the server it may still be talking to. The
// folder stays until the next init() replaces it.
void TestSubscriptionFetch::cleanup()
{
    m_repo.reset();
    m_http.reset();
}

void TestSubscriptionFetch::requestHeaders_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("sendHwid");
    QTest::addColumn<bool>("hwidInCookie");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<QByteArray>("expectedAgent");

    const QByteArray standard = ProfileRepository::userAgent().toUtf8();
    // hwidInCookie is on while sendHwid is off: the cookie option alone must not give the id away.
    QTest::newRow("no hwid") << false << false << true << "" << standard;
    QTest::newRow("hwid") << false << true << false << "" << standard;
    QTest::newRow("hwid in cookie") << false << true << true << "" << standard;
    // An agent made only of spaces counts as not set.
    QTest::newRow("blank agent is the default") << false << false << false << "   " << standard;
    // A bare literal is stored as a QString, so the QByteArray column needs the explicit
    // constructor. The outer spaces are part of the expected value.
    QTest::newRow("own agent sent untrimmed") << false << false << false << " Mine/1.0 " << QByteArray(" Mine/1.0 ");
    // Letters outside ASCII have to reach the server as UTF-8 bytes.
    QTest::newRow("https, insecure allowed") << true << true << true << "Ünï/2" << QByteArray("Ünï/2");
}

void TestSubscriptionFetch::requestHeaders()
{
    QFETCH(bool, tls);
    QFETCH(bool, sendHwid);
    QFETCH(bool, hwidInCookie);
    QFETCH(QString, userAgent);
    QFETCH(QByteArray, expectedAgent);

    LoopbackHttpServer https(LoopbackHttpServer::Mode::Tls);
    // Plain rows pass without starting the TLS server, so they do not depend on openssl.
    TAVRINE_QREQUIRE(!tls || https.start(), "a loopback TLS server (its certificate comes from openssl)");
    LoopbackHttpServer &server = tls ? https : *m_http;
    // A provider that sets a cookie (as front ends commonly do) must not
    // change what the next request sends.
    server.setReply("/sub", {200, {{"Set-Cookie", "session=abc; Path=/"}}, "vless://x"});
    ProfileRepository::FetchOptions first;
    // The first request needs this as well, since the loopback certificate is self-signed and
    // would otherwise end the download.
    first.allowInsecure = tls;
    QCOMPARE(fetchAndWait(*m_repo, server.url("/sub"), first).error, QString());

    ProfileRepository::FetchOptions o = deviceOptions();
    o.sendHwid = sendHwid;
    o.hwidInCookie = hwidInCookie;
    o.userAgent = userAgent;
    o.allowInsecure = tls;
    o.deviceModel = QStringLiteral("Дека"); // UTF-8 on the wire
    const FetchResult r = fetchAndWait(*m_repo, server.url("/sub"), o);
    QCOMPARE(r.error, QString());
    QCOMPARE(r.calls, 1);

    // One request for each of the two downloads. The last one is the request made with the row's
    // options, after the cookie was set.
    QCOMPARE(server.requests().size(), 2);
    const RecordedRequest &req = server.requests().last();
    QCOMPARE(req.method, QByteArray("GET"));
    QCOMPARE(req.header("User-Agent"), expectedAgent);
    QCOMPARE(req.header("Accept"), QByteArray("*/*"));
    QCOMPARE(req.has("x-hwid"), sendHwid);
    if (sendHwid)
        QCOMPARE(req.header("x-hwid"), QByteArray("0123456789abcdef"));
    // With the id in the cookie, the header must equal hwid=0123456789abcdef exactly, so a
    // remembered session=abc fails the test whether it is sent alone or added to it.
    QCOMPARE(req.has("Cookie"), sendHwid && hwidInCookie);
    if (sendHwid && hwidInCookie)
        QCOMPARE(req.header("Cookie"), QByteArray("hwid=0123456789abcdef"));
    // These three are expected in every row: the device description goes out even when sendHwid is
    // off.
    QCOMPARE(req.header("x-device-os"), QByteArray("Linux"));
    QCOMPARE(req.header("x-ver-os"), QByteArray("Debian 12"));
    QCOMPARE(req.header("x-device-model"), QStringLiteral("Дека").toUtf8());
}

void TestSubscriptionFetch::deviceHeadersAreSentEvenWhenUnknown()
{
    m_http->setReply("/sub", {200, {}, "vless://x"});
    ProfileRepository::FetchOptions o; // an identity that knows nothing
    o.sendHwid = true;
    QCOMPARE(fetchAndWait(*m_repo, m_http->url("/sub"), o).error, QString());
    QCOMPARE(m_http->requests().size(), 1);
    const RecordedRequest &req = m_http->requests().last();
    for (const char *name : {"x-hwid", "x-device-os", "x-ver-os", "x-device-model"}) {
        // Presence is checked apart from the value, because an empty header and an absent one are
        // different things to the server.
        QVERIFY2(req.has(name), name);
        QCOMPARE(req.header(name), QByteArray());
    }
}

void TestSubscriptionFetch::successGivesBodyAndHeaders()
{
    // The fields cover one UTF-8 value, values sent twice and three times, and one with spaces
    // around it that must be trimmed before joining.
    m_http->setReply("/sub",
                     {200,
                      {{"Profile-Title", "Мой"},
                       {"X-Twice", "a"},
                       {"X-Twice", "b"},
                       {"X-Thrice", "x"},
                       {"X-Thrice", "  y  "},
                       {"X-Thrice", "z"},
                       {"Set-Cookie", "s=1"},
                       {"Set-Cookie", "t=2"}},
                      QStringLiteral("vless://тест").toUtf8()});
    const FetchResult r = fetchAndWait(*m_repo, m_http->url("/sub"));
    QCOMPARE(r.error, QString());
    QCOMPARE(r.body, QStringLiteral("vless://тест"));
    // Header bytes are read as UTF-8; Latin-1 would turn these three letters into six characters.
    QCOMPARE(r.headers.value("Profile-Title"), QStringLiteral("Мой"));
    // A repeated field's values joined in arrival order by a comma alone.
    QCOMPARE(r.headers.value("X-Twice"), QStringLiteral("a,b"));
    QCOMPARE(r.headers.value("X-Thrice"), QStringLiteral("x,y,z"));
    // Set-Cookie gets no special treatment and is joined by a comma like the others.
    QCOMPARE(r.headers.value("Set-Cookie"), QStringLiteral("s=1,t=2"));
}

void TestSubscriptionFetch::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<HeaderList>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QString limit = "Достигнут лимит устройств подписки: отвяжите лишнее устройство у провайдера";
    const QString needHwid = "Провайдер требует HWID: включите «Передавать HWID» в настройках подписки";
    const QString mismatch = "Подписка заблокирована: HWID не совпадает";
    const QString restricted = "Администратор подписки ограничил доступ. Обратитесь в поддержку";
    // The mixed case shows that the words are found whatever their case.
    const QByteArray hwidBody = "Error: HWID does NOT MATCH the registered device";

    // The value is trimmed and compared without regard to case, so " TRUE " counts as true.
    QTest::newRow("device limit, spaced TRUE")
        << 403 << HeaderList {{"X-Hwid-Limit", " TRUE "}} << QByteArray() << limit;
    QTest::newRow("max devices on 200-less 429")
        << 429 << HeaderList {{"x-hwid-max-devices-reached", "true"}} << QByteArray() << limit;
    // Only the word true sets the flag. With 1 the header is ignored and the usual text for 403
    // appears.
    QTest::newRow("limit header of 1 is not set")
        << 403 << HeaderList {{"x-hwid-limit", "1"}} << QByteArray() << restricted;
    QTest::newRow("hwid not supported") << 400 << HeaderList {{"x-hwid-not-supported", "true"}} << QByteArray()
                                        << needHwid;
    // The header is enough by itself: it gives the mismatch text even on a 404, where the same
    // words in the body do not.
    QTest::newRow("mismatch header") << 404 << HeaderList {{"x-hwid-not-match", "true"}} << QByteArray() << mismatch;
    QTest::newRow("mismatch in 401 body") << 401 << HeaderList {} << hwidBody << mismatch;
    QTest::newRow("mismatch word in 403 body") << 403 << HeaderList {} << QByteArray("hwid mismatch") << mismatch;
    // Only the first 4096 bytes of the body are searched. The spaces fill exactly that many, so
    // the words begin just past the end and the general 401 text is used.
    QTest::newRow("hwid words past 4096 bytes") << 401 << HeaderList {} << QByteArray(4096, ' ') + hwidBody
                                                << "Сервер вернул ошибку: HTTP 401 требуется авторизация";
    // The body counts for 401 and 403 but not for 404, so an ordinary error page is not mistaken
    // for an HWID answer.
    QTest::newRow("same body on 404") << 404 << HeaderList {} << hwidBody
                                      << "Сервер вернул ошибку: HTTP 404 не найдено";
    QTest::newRow("plain 403") << 403 << HeaderList {} << QByteArray("no") << restricted;
    // A status without a text of its own still shows its number, followed by the words for an
    // unknown error.
    QTest::newRow("teapot") << 418 << HeaderList {} << QByteArray()
                            << "Сервер вернул ошибку: HTTP 418 неизвестная ошибка";
    QTest::newRow("500") << 500 << HeaderList {} << QByteArray()
                         << "Сервер вернул ошибку: HTTP 500 внутренняя ошибка сервера";
}

void TestSubscriptionFetch::statusTexts()
{
    QFETCH(int, status);
    QFETCH(HeaderList, headers);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    m_http->setReply("/sub", {status, headers, body});
    const FetchResult r = fetchAndWait(*m_repo, m_http->url("/sub"));
    QCOMPARE(r.calls, 1);
    QCOMPARE(r.error, expected);
    // A failed download hands over neither body nor headers, so a caller cannot take an error page
    // for a subscription.
    QCOMPARE(r.body, QString());
    QVERIFY(r.headers.isEmpty());
}

void TestSubscriptionFetch::errorStatusStillReportsServerClock()
{
    // A server clock ten minutes behind the local one.
    const QDateTime behind = QDateTime::currentDateTimeUtc().addSecs(-600);
    m_http->setReply("/sub", {403, {{"Date", httpDate(behind)}}, {}});
    QSignalSpy clock(m_repo.get(), &ProfileRepository::serverClock);
    const FetchResult r = fetchAndWait(*m_repo, m_http->url("/sub"));
    QCOMPARE(r.error, QStringLiteral("Администратор подписки ограничил доступ. Обратитесь в поддержку"));
    // The clock is reported although the status is an error: a 403 still carries a usable Date
    // header.
    QCOMPARE(clock.count(), 1);
    const qint64 skew = clock.first().first().toLongLong();
    // The skew is local time minus server time, so a server 600 seconds behind gives about +600.
    // The range allows for a Date header in whole seconds and for the time the request takes.
    QVERIFY2(skew >= 598 && skew <= 605, qPrintable(QString::number(skew)));

    // No Date header: no clock signal.
    m_http->setReply("/plain", {200, {}, "x"});
    fetchAndWait(*m_repo, m_http->url("/plain"));
    QCOMPARE(clock.count(), 1);
}

// Only the start of the text is compared, as the details after the network error prefix depend on
// the failure.
void TestSubscriptionFetch::networkFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedStart");
    QTest::newRow("refused") << "refused"
                             << "Ошибка сети: ";
    QTest::newRow("redirect loop") << "loop"
                                   << "Слишком много перенаправлений";
    QTest::newRow("self-signed certificate") << "tls"
                                             << "Ошибка сети: ";
    // A 302 without a Location header has nowhere to go and must be reported as an error, not as
    // an empty subscription.
    QTest::newRow("redirect without a target") << "302"
                                               << "Ошибка сети: ";
}

void TestSubscriptionFetch::networkFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedStart);

    QString url;
    LoopbackHttpServer https(LoopbackHttpServer::Mode::Tls);
    if (kind == "refused") {
        QTcpServer probe; // a port that was free a moment ago
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1/sub").arg(probe.serverPort());
        // Once the probe is closed nothing listens on that port, so the connection is refused.
        probe.close();
    } else if (kind == "loop") {
        // The two paths point at each other, so only the limit on redirects can end the download.
        m_http->setReply("/a", {302, {{"Location", "/b"}}, {}});
        m_http->setReply("/b", {302, {{"Location", "/a"}}, {}});
        url = m_http->url("/a");
    } else if (kind == "302") {
        m_http->setReply("/sub", {302, {}, {}});
        url = m_http->url("/sub");
    } else {
        TAVRINE_QREQUIRE(https.start(), "a loopback TLS server (its certificate comes from openssl)");
        https.setReply("/sub", {200, {}, "vless://x"});
        url = https.url("/sub");
    }
    const FetchResult r = fetchAndWait(*m_repo, url);
    QCOMPARE(r.calls, 1);
    QVERIFY2(r.error.startsWith(expectedStart) && r.error.size() >= expectedStart.size(), qPrintable(r.error));
    if (kind == "loop")
        QCOMPARE(m_http->requests().size(), 6); // the request and five redirects
    // The default options do not accept a self-signed certificate. The download ends during the
    // handshake, before a request is sent, so the server has none on record.
    if (kind == "tls")
        QVERIFY(https.requests().isEmpty());
}

// allowInsecure accepts the self-signed certificate but does not permit a step from https down to
// http. The plain server has a good reply ready, so a redirect that was followed would give a body
// instead of the error.
void TestSubscriptionFetch::insecureRedirectIsRefused()
{
    LoopbackHttpServer https(LoopbackHttpServer::Mode::Tls);
    TAVRINE_QREQUIRE(https.start(), "a loopback TLS server (its certificate comes from openssl)");
    m_http->setReply("/sub", {200, {}, "vless://x"});
    https.setReply("/sub", {302, {{"Location", m_http->url("/sub").toLatin1()}}, {}});
    ProfileRepository::FetchOptions o;
    o.allowInsecure = true;
    const FetchResult r = fetchAndWait(*m_repo, https.url("/sub"), o);
    QCOMPARE(r.error, QStringLiteral("Небезопасное перенаправление"));
    QVERIFY(m_http->requests().isEmpty());
}

void TestSubscriptionFetch::timeoutIsClampedUpward()
{
    ProfileRepository::FetchOptions o;
    o.timeoutSeconds = 1;
    // Building the request without sending it shows the limit at once: 1 second is raised to 5000
    // ms.
    QCOMPARE(ProfileRepository::subscriptionRequest("http://127.0.0.1/", o).transferTimeout(), 5000);

    // A silent server ends in the time-out error (with a short time-out, so
    // the suite does not wait out the real minimum).
    CannedReply silent;
    silent.hang = true;
    m_http->setReply("/slow", silent);
    // The override is in milliseconds and is not raised to the minimum, so the silent server is
    // given up after about 300 ms.
    m_repo->transferTimeoutOverrideMs = 300;
    const FetchResult r = fetchAndWait(*m_repo, m_http->url("/slow"), o, 30000);
    QCOMPARE(r.error, QStringLiteral("Ошибка обновления подписки: таймаут сети"));
}

void TestSubscriptionFetch::timeoutIsClampedDownward()
{
    ProfileRepository::FetchOptions o;
    o.timeoutSeconds = 300;
    // 300 seconds are cut to 60000 ms, while 12 seconds lie inside the range and pass unchanged as
    // 12000 ms.
    QCOMPARE(ProfileRepository::subscriptionRequest("http://127.0.0.1/", o).transferTimeout(), 60000);
    o.timeoutSeconds = 12;
    QCOMPARE(ProfileRepository::subscriptionRequest("http://127.0.0.1/", o).transferTimeout(), 12000);
}

void TestSubscriptionFetch::timedOutDownloadsCloseTheirConnections_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("stallHandshakes");
    QTest::newRow("http") << false << false;
    QTest::newRow("https") << true << false;
    // Here no request gets as far as a reply, so the time limit has to cover the handshake too.
    QTest::newRow("https, handshakes that never end") << true << true;
}

void TestSubscriptionFetch::timedOutDownloadsCloseTheirConnections()
{
    QFETCH(bool, tls);
    QFETCH(bool, stallHandshakes);
    LoopbackHttpServer server(tls ? LoopbackHttpServer::Mode::Tls : LoopbackHttpServer::Mode::Plain);
    // Checked before the start, so that a failure of start() below is a real failure and not a
    // missing tool.
    TAVRINE_QREQUIRE(!tls || LoopbackHttpServer::tlsAvailable(), "TLS and the openssl tool");
    QVERIFY(server.start());
    // One server that never answers some paths, trickles a body that never
    // ends on others or redirects to a silent one, or never completes a
    // handshake; later it serves a good subscription on the same port.
    CannedReply silent;
    silent.hang = true;
    server.setReply("/silent", silent);
    CannedReply drip;
    // Data keeps arriving at a far shorter interval than the 500 ms limit. A timer that began
    // again with each piece would let this download go on, so the limit has to cover it as a
    // whole.
    drip.dripMs = 50;
    drip.body = QByteArray(100000, 'x');
    server.setReply("/drip", drip);
    CannedReply redirect;
    redirect.status = 302;
    // The first answer comes at once and the silence follows after it, so a redirect must not free
    // the download from its time limit.
    redirect.headers = {{"Location", "/silent"}};
    server.setReply("/redirect", redirect);
    CannedReply good;
    good.body = "vless://11111111-2222-3333-4444-555555555555@good.example:443?security=none#Good\n";
    server.setReply("/good", good);
    server.setStallHandshakes(stallHandshakes);

    ProfileRepository::FetchOptions o;
    o.allowInsecure = true;
    m_repo->transferTimeoutOverrideMs = 500;
    // More hostile downloads than the client keeps connections to one
    // server, all at once.
    auto errors = std::make_shared<QStringList>();
    // i % 3 gives four silent, three dripping and three redirected downloads. Those that have to
    // wait for a free connection must end with the same time-out error.
    for (int i = 0; i < 10; ++i) {
        m_repo->fetch(server.url(QStringList {"/silent", "/drip", "/redirect"}.at(i % 3)), o,
                      [errors](const QString &, const ProfileRepository::Headers &, const QString &error) {
            // The list is shared because a failed check leaves the test while downloads may still
            // be open and call back later.
            errors->append(error);
        });
    }
    QVERIFY(QTest::qWaitFor([&] { return errors->size() == 10; }, 20000));
    for (const QString &error : std::as_const(*errors))
        QCOMPARE(error, QStringLiteral("Ошибка обновления подписки: таймаут сети"));
    // The server sees every connection that carried one of them closed,
    // and every handshake it stalled.
    QVERIFY2(QTest::qWaitFor([&] { return server.heldRequests() == 0; }, 3000),
             qPrintable(QStringLiteral("%1 requests held").arg(server.heldRequests())));
    // A stalled handshake never carried a request, so heldRequests() does not count it. Open
    // connections are counted instead.
    if (stallHandshakes) {
        QVERIFY2(QTest::qWaitFor([&] { return server.openConnections() == 0; }, 3000),
                 qPrintable(QStringLiteral("%1 handshakes held").arg(server.openConnections())));
    }

    server.setStallHandshakes(false);
    // The same repository now fetches from the same port. Were the old downloads still holding
    // their connections, this one could not get through.
    m_repo->transferTimeoutOverrideMs = 5000;
    const FetchResult r = fetchAndWait(*m_repo, server.url("/good"), o);
    QCOMPARE(r.error, QString());
    QCOMPARE(r.body, QString::fromLatin1(good.body));
    // One request is enough: the good download is neither repeated nor sent twice.
    QCOMPARE(server.requestsFor("/good").size(), 1);
}

// With Content-Length the size is known before the body arrives. Without it the body ends when the
// connection closes, so only counting the received bytes can reveal the excess.
void TestSubscriptionFetch::oversizedBodyIsRefused_data()
{
    QTest::addColumn<bool>("closeDelimited");
    QTest::newRow("with Content-Length") << false;
    QTest::newRow("without Content-Length") << true;
}

void TestSubscriptionFetch::oversizedBodyIsRefused()
{
    QFETCH(bool, closeDelimited);
    // One byte over the limit is the smallest body that must be refused.
    CannedReply big {200, {}, QByteArray(ProfileRepository::MaxBodyBytes + 1, 'a')};
    big.closeDelimited = closeDelimited;
    m_http->setReply("/big", big);
    const FetchResult r = fetchAndWait(*m_repo, m_http->url("/big"));
    QCOMPARE(r.calls, 1);
    QCOMPARE(r.error, QStringLiteral("Подписка слишком большая: больше 32 МиБ"));
    QCOMPARE(r.body, QString());

    // Exactly the limit is accepted.
    m_http->setReply("/edge", {200, {}, QByteArray(ProfileRepository::MaxBodyBytes, 'a')});
    const FetchResult edge = fetchAndWait(*m_repo, m_http->url("/edge"));
    QCOMPARE(edge.error, QString());
    // Each byte is an ASCII letter and becomes one QString character, so the two sizes can be
    // compared directly.
    QCOMPARE(edge.body.size(), ProfileRepository::MaxBodyBytes);
}

void TestSubscriptionFetch::longBodiesArriveWhole_data()
{
    // The same two ways of ending a body matter here, so the rows are shared.
    oversizedBodyIsRefused_data();
}

void TestSubscriptionFetch::longBodiesArriveWhole()
{
    QFETCH(bool, closeDelimited);
    // Several megabytes, far more than the download holds at once, of lines
    // that differ, with two-byte letters that pieces may cut in half.
    QByteArray text;
    // The size is checked before each line is added, so the text ends just past 6291456 bytes,
    // well under the 32 MiB limit. The running number exposes a piece that is lost, repeated or
    // out of order.
    for (int i = 0; text.size() < 6 * 1024 * 1024; ++i)
        text += "строка " + QByteArray::number(i) + '\n';
    CannedReply ok {200, {}, text};
    ok.closeDelimited = closeDelimited;
    m_http->setReply("/long", ok);
    const FetchResult r = fetchAndWait(*m_repo, m_http->url("/long"));
    QCOMPARE(r.error, QString());
    // The whole body is decoded in one go for comparison, so a letter split between two pieces
    // must have been put together again.
    QVERIFY(r.body == QString::fromUtf8(text));
}

void TestSubscriptionFetch::invalidUrlMakesNoRequest()
{
    bool called = false;
    QString error;
    // ftp is refused before anything is sent. The callback writes to local variables by reference,
    // so it has to run before this test returns.
    m_repo->fetch("ftp://127.0.0.1/sub", {},
                  [&](const QString &, const ProfileRepository::Headers &, const QString &e) {
        called = true;
        error = e;
    });
    QVERIFY(!called); // never from inside fetch
    // Runs the event loop, which lets the postponed answer arrive.
    QTRY_VERIFY(called);
    QCOMPARE(error, QStringLiteral("Неверный формат ссылки на подписку: ftp://127.0.0.1/sub"));
    QVERIFY(m_http->requests().isEmpty());
}

// The expected value is local time minus the server's date in whole seconds: positive when the
// local clock is ahead, and an empty optional when the date cannot be read.
void TestSubscriptionFetch::clockSkew_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<std::optional<qint64>>("expected");
    QTest::addColumn<QByteArray>("localZone"); // TZ while parsing; empty: as the run has it

    // 1 Jan 2026 00:00:00 UTC = 1767225600
    const qint64 base = 1767225600;
    // The local time is 600.999 seconds past the date; the milliseconds are dropped, not rounded,
    // which gives 600.
    QTest::newRow("http date, local ahead") << QByteArray("Thu, 01 Jan 2026 00:00:00 GMT") << (base + 600) * 1000 + 999
                                            << std::optional<qint64>(600) << QByteArray();
    // The server is ten minutes ahead, hence -600, and the spaces around the date are ignored.
    QTest::newRow("spaces around") << QByteArray("  Thu, 01 Jan 2026 00:10:00 GMT ") << base * 1000
                                   << std::optional<qint64>(-600) << QByteArray();
    // 03:00 at +0300 is midnight UTC, the same moment as base, so the skew is 0.
    QTest::newRow("rfc 2822 with offset")
        << QByteArray("Thu, 01 Jan 2026 03:00:00 +0300") << base * 1000 << std::optional<qint64>(0) << QByteArray();
    // 02:30 on that day does not exist on a central European wall clock.
    const qint64 spring = 1774751400; // 29 Mar 2026 02:30:00 UTC
    // This zone moves its clocks from 02:00 to 03:00 on the last Sunday of March. Reading 02:30 as
    // local time first would shift it, while taking it as GMT throughout gives the expected 5
    // seconds.
    QTest::newRow("http date in a local clock change")
        << QByteArray("Sun, 29 Mar 2026 02:30:00 GMT") << (spring + 5) * 1000 << std::optional<qint64>(5)
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
    // A blank date gives no value instead of 0, which would claim that the clocks agree.
    QTest::newRow("empty") << QByteArray("  ") << base * 1000 << std::optional<qint64>() << QByteArray();
    QTest::newRow("garbage") << QByteArray("yesterday") << base * 1000 << std::optional<qint64>() << QByteArray();
}

void TestSubscriptionFetch::clockSkew()
{
    QFETCH(QByteArray, date);
    QFETCH(qint64, nowMs);
    QFETCH(std::optional<qint64>, expected);
    QFETCH(QByteArray, localZone);
    // Stays empty unless the row names a zone, so the other rows run in the zone of the machine.
    std::optional<EnvOverride> zone;
    if (!localZone.isEmpty())
        zone.emplace("TZ", localZone);
    // The C library keeps the zone it has read, so tzset() is needed to make it look at TZ again.
    tzset();
    QCOMPARE(ProfileRepository::clockSkewSeconds(date, nowMs), expected);
    // The override has to end before the last tzset(), or later rows would still run in this row's
    // zone.
    zone.reset();
    tzset();
}

void TestSubscriptionFetch::hwidAndUserAgent()
{
    // The expected text is the first 16 hex digits of the SHA-256 of abc, which fixes both the
    // hash and the length of the id.
    QCOMPARE(ProfileRepository::hwidOf("abc"), QStringLiteral("ba7816bf8f01cfea"));
    QCOMPARE(ProfileRepository::hwidOf("abc"), ProfileRepository::hwidOf("abc"));
    // The version at the end follows AppVersion, while the rest is fixed text, so a new AppVersion
    // does not break this check.
    QCOMPARE(ProfileRepository::userAgent(), QStringLiteral("Happ/4.4.1 Tavrine/") + QLatin1String(AppVersion));
}

QTEST_GUILESS_MAIN(TestSubscriptionFetch)
#include "tst_subscription_fetch.moc"
