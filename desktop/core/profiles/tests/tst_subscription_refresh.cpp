/*
 * Runs a ProfileRepository against HTTP servers on the loopback interface and checks what a
 * subscription download leaves in memory, on disk, in the log and in the signals and callbacks. A
 * test prepares canned replies, opens the repository through its own RepositoryFixture, starts a
 * refresh or an add, and compares the outcome. The seed holds the server's URLs, so where a test
 * starts the server itself it does so before building the seed, and hooks such as defaults or
 * providerApplied are set once the repository is open. The language, the log and the global thread
 * pool are shared by the whole process, so tests reset, clear or hold them around the part they
 * check. Where the moment between download and storing matters, HeldPool delays the worker and
 * release() lets it go on.
 */
#include "HeldPool.h"
#include "RepositoryFixture.h"

#include "lang/Lang.h"
#include "log/AppLog.h"

#include "Prerequisite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThreadPool>
#include <QtTest>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// The name matters to later checks: the log lines expected below start with "old name", because
// that is what the subscription is called when its update begins. Fields not set here keep their
// defaults; tests that need others set them on the returned copy.
Subscription stored(const QString &id, const QString &url)
{
    Subscription s;
    s.id = id;
    s.url = url;
    s.name = QStringLiteral("old name");
    return s;
}

// Starts the server and opens the repository on one subscription at `path`
// of that server.
bool openOnOneSubscription(RepositoryFixture &f, const QString &id, const QString &path)
{
    // The server has to be running before the seed is built, because its URL is stored in the
    // subscription. A false return means either the server or the repository did not start, so
    // callers wrap the call in QVERIFY.
    if (!f.http.start())
        return false;
    // The seed has one subscription, no servers and no selection, so whatever servers a test finds
    // afterwards came from its downloads.
    StoredData seed;
    seed.subscriptions << stored(id, f.http.url(path));
    return f.openOn(seed);
}

// A subscription body of count servers, named prefix and a number.
QByteArray longBody(const QByteArray &prefix, int count)
{
    // longBody("S", 2) gives S0 at h0.example and S1 at h1.example, one link a line. Both name and
    // host differ from line to line, so none is dropped as a repeat and the number of stored
    // servers must equal count.
    QByteArray body;
    for (int i = 0; i < count; ++i)
        body += shareLink(prefix + QByteArray::number(i), "h" + QByteArray::number(i) + ".example") + '\n';
    return body;
}

// A reply whose Date header the repository checks right before it hands the
// body to a worker: once serverClock is seen, the worker's copy of the data
// has been taken.
CannedReply datedReply(const QByteArray &body)
{
    // The date is taken when the reply is built, not when it is sent.
    return {200, {{"Date", httpDate(QDateTime::currentDateTimeUtc())}}, body};
}

// Edits made while an update's worker reads a long body of "sub-1", on
// data that also holds "sub-2" with the server "other" and the hand-added
// server "hand".
enum class EditDuringUpdate { RenameAnotherSubscription, DeleteAHandServer, DeleteTheUpdatingSubscription };

// Returns the repository's own error text, which is empty when the edit went through; the caller
// compares it with an empty string before it goes on.
QString makeEdit(ProfileRepository &repo, EditDuringUpdate edit)
{
    switch (edit) {
    case EditDuringUpdate::RenameAnotherSubscription:
        return repo.updateSubscription("sub-2", [](Subscription &s) { s.customName = "Mine"; });
    case EditDuringUpdate::DeleteAHandServer:
        return repo.deleteProfile("hand");
    case EditDuringUpdate::DeleteTheUpdatingSubscription:
        return repo.deleteSubscription("sub-1");
    }
    // Reached only with a value outside the enum. The text is not empty, so the caller's check
    // fails instead of passing without an edit.
    return QStringLiteral("no such edit");
}

// Whether data keeps what the edit did.
bool keepsEdit(const StoredData &d, EditDuringUpdate edit)
{
    // The same check runs on the open repository and on one newly opened from the file, before and
    // after the update's result is taken. It therefore must not depend on how many servers "sub-1"
    // has at that moment, except where that subscription is gone.
    switch (edit) {
    case EditDuringUpdate::RenameAnotherSubscription:
        // Relies on "sub-2" being seeded last. The size is checked too, so a lost or doubled
        // subscription fails as well as a lost name.
        return d.subscriptions.size() == 2 && d.subscriptions.last().customName == QStringLiteral("Mine");
    case EditDuringUpdate::DeleteAHandServer:
        // The lookup gives a pointer, null when the id is not there. Asking for "other" as well
        // tells a single deletion from a list that was lost as a whole.
        return !d.profile("hand") && d.profile("other");
    case EditDuringUpdate::DeleteTheUpdatingSubscription:
        // The two servers left are "hand" and "other". The seed gives "sub-1" no servers, so a
        // third one would mean that its download was stored after the deletion.
        return d.subscriptions.size() == 1 && d.subscriptions.first().id == QStringLiteral("sub-2")
            && d.profiles.size() == 2;
    }
    return false;
}

// Keeps the list's order, so comparing the result checks the order of the servers as well as their
// names.
QStringList names(const QList<Profile> &profiles)
{
    QStringList out;
    for (const Profile &p : profiles)
        out << p.name;
    return out;
}

} // namespace

// Lets the enum travel through addColumn() and QFETCH, which store values by their meta type. The
// macro has to stand outside any namespace, so it comes after the unnamed one is closed.
Q_DECLARE_METATYPE(EditDuringUpdate)

class TestSubscriptionRefresh : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the private slots through the meta-object and runs this one once, before the
    // tests. A slot ending in _data is not a test: it fills the table for its namesake, which then
    // runs once for each row.
    void initTestCase();

    void serversKeepIdsByName();
    void selectionFollowsTheDownload_data();
    void selectionFollowsTheDownload();
    void optionsComeFromSubscriptionThenDefaultsThenMachine_data();
    void optionsComeFromSubscriptionThenDefaultsThenMachine();
    void metadataIsMergedHeadersOverBody();
    void fallbackIsTriedOnce_data();
    void fallbackIsTriedOnce();
    void downloadsEndWithinTheirTime_data();
    void downloadsEndWithinTheirTime();
    void movedSubscriptionIsDownloadedOnceMore();
    void unsupportedBodyKeepsOldServers();
    void entriesLeftOutAreCountedAndLogged();
    void webPageIsNamedAndKeepsOldServers();
    void repeatedServersInTheBodyAreLeftOut();
    void longListKeepsOrderIdsAndDuplicates();
    void repositoryGoneWhileDownloading();
    void secondRefreshJoinsTheRunningOne();
    void deletedDuringDownloadStoresNothing();
    void bodyIsReadOffTheInterfaceThread();
    void deletedWhileTheBodyIsReadStoresNothing();
    void editDuringALongUpdateIsNeverSavedOver_data();
    void editDuringALongUpdateIsNeverSavedOver();
    void twoSubscriptionsUpdatingAtOnce_data();
    void twoSubscriptionsUpdatingAtOnce();
    void failedSaveIsReportedAndNothingChanges();
    void unknownSubscription();
    void addSubscriptionNamesByHostAndDownloads();
    void failedFirstDownloadRemovesTheSubscription();
    void addingAStoredUrl_data();
    void addingAStoredUrl();

private:
    // The same id is written out as "sub-1" in makeEdit(), so the two have to change together.
    const QString subId = QStringLiteral("sub-1");
};

void TestSubscriptionRefresh::initTestCase()
{
    // The expected messages are English unless a row says otherwise, so the language must not
    // depend on the machine. A test that switches it has to switch it back.
    Lang::setRussian(false);
}

void TestSubscriptionRefresh::serversKeepIdsByName()
{
    RepositoryFixture f;
    QVERIFY(f.http.start());
    StoredData seed;
    // "sub-2" is not refreshed here and its address is not requested; it is there to own the
    // server "O", which the update of "sub-1" must leave alone.
    seed.subscriptions << stored(subId, f.http.url("/sub")) << stored("sub-2", "https://other.invalid/");
    // Two old servers share the name "A", with "B" between them. The download brings A, A, B, C:
    // the first A takes id1, the second id3, B takes id2, and C finds no namesake.
    seed.profiles << storedProfile("id1", "A", subId) << storedProfile("hand", "H", {})
                  << storedProfile("id2", "B", subId) << storedProfile("other", "O", "sub-2")
                  << storedProfile("id3", "A", subId);
    seed.selectedProfileId = "hand";
    QVERIFY(f.openOn(seed));

    f.http.setReply("/sub",
                    {200,
                     {},
                     shareLink("A", "a1.example") + "\n" + shareLink("A", "a2.example") + "\n"
                         + shareLink("B", "b.example") + "\n" + shareLink("C", "c.example")});
    // Set up after the repository is opened, so it counts the refresh alone: one signal for the
    // whole update, not one for each server.
    QSignalSpy changed(f.repo.get(), &ProfileRepository::dataChanged);
    // The fixture's refresh() waits for the completion and gives back what it received; an empty
    // error means success.
    QCOMPARE(f.refresh(subId).error, QString());
    QCOMPARE(changed.count(), 1);

    const QList<Profile> &profiles = f.repo->storedData().profiles;
    // Other owners first, in their order; the download's servers last, in download order.
    QCOMPARE(names(profiles), (QStringList {"H", "O", "A", "A", "B", "C"}));
    QCOMPARE(profiles[2].id, QStringLiteral("id1"));
    QCOMPARE(profiles[3].id, QStringLiteral("id3"));
    QCOMPARE(profiles[4].id, QStringLiteral("id2"));
    // C had no old namesake, so its id has to be a new one and not one that some other server
    // holds or held.
    QVERIFY(!QStringList({"id1", "id2", "id3", "hand", "other"}).contains(profiles[5].id));
    // Everything but the id comes from the download.
    QCOMPARE(profiles[2].address, QStringLiteral("a1.example"));
    QCOMPARE(profiles[3].address, QStringLiteral("a2.example"));
    QCOMPARE(f.repo->storedData().selectedProfileId, QStringLiteral("hand"));
    QVERIFY(f.repo->subscription(subId)->updatedAt > 0);
    // What was saved must equal what is in memory, down to the ids and the selection.
    QCOMPARE(readStored(f.path), f.repo->storedData());
}

void TestSubscriptionRefresh::selectionFollowsTheDownload_data()
{
    QTest::addColumn<QStringList>("old"); // "id:name" of the subscription's profiles; "hand:H" is added by hand
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("downloaded"); // server names in the body
    QTest::addColumn<QString>("expectedName"); // of the selected profile after
    QTest::addColumn<bool>("sameId");

    const QStringList ab {"id1:A", "id2:B"};
    QTest::newRow("kept id stays selected") << ab << "id2" << QStringList {"A", "B"} << "B" << true;
    // Both old servers are called X and the second, id3, is selected. The download has a single X,
    // which takes the first id, idx, so id3 is gone. The selection then goes by name to the X that
    // is left: same name, different id.
    QTest::newRow("id gone, namesake taken")
        << QStringList {"idx:X", "id3:X"} << "id3" << QStringList {"Z", "X"} << "X" << false;
    // id1 is A, which the download no longer has. The selection moves to the first downloaded
    // server, B, which kept its old id2.
    QTest::newRow("no namesake: first new") << ab << "id1" << QStringList {"B", "C"} << "B" << false;
    // An empty selection is filled by the update in the same way as a lost one.
    QTest::newRow("nothing selected: first new") << ab << "" << QStringList {"B", "C"} << "B" << false;
    // The selected server belongs to no subscription, so the update has no reason to move the
    // selection, though A is gone.
    QTest::newRow("hand-added stays") << ab << "hand" << QStringList {"B", "C"} << "H" << true;
}

void TestSubscriptionRefresh::selectionFollowsTheDownload()
{
    QFETCH(QStringList, old);
    QFETCH(QString, selected);
    QFETCH(QStringList, downloaded);
    QFETCH(QString, expectedName);
    QFETCH(bool, sameId);

    RepositoryFixture f;
    QVERIFY(f.http.start());
    StoredData seed;
    seed.subscriptions << stored(subId, f.http.url("/sub"));
    // Splits at the first colon: "id1:A" becomes the id "id1" and the name "A".
    for (const QString &entry : old)
        seed.profiles << storedProfile(entry.section(':', 0, 0), entry.section(':', 1), subId);
    seed.profiles << storedProfile("hand", "H", {});
    seed.selectedProfileId = selected;
    QVERIFY(f.openOn(seed));

    QByteArray body;
    // The host follows from the name, so "B" is at b.example and different names give different
    // servers.
    for (const QString &name : downloaded)
        body += shareLink(name.toUtf8(), (name.toLower() + ".example").toUtf8()) + "\n";
    f.http.setReply("/sub", {200, {}, body});
    QCOMPARE(f.refresh(subId).error, QString());
    const StoredData &d = f.repo->storedData();
    const Profile *now = d.profile(d.selectedProfileId);
    // The selected id must belong to a stored server; an id left over from a removed one gives
    // null here.
    QVERIFY(now);
    QCOMPARE(now->name, expectedName);
    // Compared with the expected flag in both directions, so a row that expects a new id fails if
    // the old one stays.
    QCOMPARE(d.selectedProfileId == selected, sameId);
}

void TestSubscriptionRefresh::optionsComeFromSubscriptionThenDefaultsThenMachine_data()
{
    QTest::addColumn<bool>("hwidRequired");
    // Three states: false and true are the subscription's own choice and override the defaults,
    // while an empty optional leaves the choice to them.
    QTest::addColumn<std::optional<bool>>("subSendHwid");
    QTest::addColumn<bool>("defaultsSendHwid");
    QTest::addColumn<bool>("expectHwid");

    // Both the subscription and the defaults say no, and the id is still sent because the
    // provider's requirement comes first.
    QTest::newRow("required wins over everything") << true << std::optional<bool>(false) << false << true;
    QTest::newRow("subscription says no") << false << std::optional<bool>(false) << true << false;
    QTest::newRow("subscription says yes") << false << std::optional<bool>(true) << false << true;
    QTest::newRow("defaults decide") << false << std::optional<bool>() << false << false;
}

void TestSubscriptionRefresh::optionsComeFromSubscriptionThenDefaultsThenMachine()
{
    QFETCH(bool, hwidRequired);
    QFETCH(std::optional<bool>, subSendHwid);
    QFETCH(bool, defaultsSendHwid);
    QFETCH(bool, expectHwid);

    RepositoryFixture f;
    QVERIFY(f.http.start());
    Subscription s = stored(subId, f.http.url("/sub"));
    s.hwidRequired = hwidRequired;
    s.sendHwid = subSendHwid;
    // Has the id sent in a cookie besides its own header, so one row checks both places.
    s.hwidInCookie = true;
    s.deviceHwid = "  subhwid  "; // the subscription's own values win, trimmed
    s.deviceModel = "   "; // blank: not a value
    StoredData seed;
    seed.subscriptions << s;
    QVERIFY(f.openOn(seed));
    // The repository calls this function for the defaults. It captures the row's value by
    // reference, which is fine as long as the refresh ends within this test, and refresh() waits
    // for that.
    f.repo->defaults = [&] {
        SubscriptionDefaults d;
        d.sendHwid = defaultsSendHwid;
        // The system and the model are given but not the system's version, which leaves one value
        // for the next source in line, the machine.
        d.device.os = "UserOS";
        d.device.model = "UserModel";
        return d;
    };

    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});
    QCOMPARE(f.refresh(subId).error, QString());
    QCOMPARE(f.http.requests().size(), 1);
    const RecordedRequest &r = f.http.requests().first();
    // Checks that the header is there or not, rather than its value: when the id must not be sent,
    // an empty header would be wrong too.
    QCOMPARE(r.has("x-hwid"), expectHwid);
    QCOMPARE(r.has("Cookie"), expectHwid);
    if (expectHwid) {
        QCOMPARE(r.header("x-hwid"), QByteArray("subhwid"));
        QCOMPARE(r.header("Cookie"), QByteArray("hwid=subhwid"));
    }
    // The device headers are checked in every row, so they have to be sent even when the id is
    // held back.
    QCOMPARE(r.header("x-device-os"), QByteArray("UserOS"));
    // Neither the subscription nor the defaults set this one, so it comes from the machine.
    QCOMPARE(r.header("x-ver-os"), QByteArray("12"));
    // The subscription's model is three spaces, which counts as unset, so the one from the
    // defaults is sent.
    QCOMPARE(r.header("x-device-model"), QByteArray("UserModel"));
}

void TestSubscriptionRefresh::metadataIsMergedHeadersOverBody()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));

    // Keeps what each call was given. The name is copied during the call, which shows that the
    // subscription already carried the new title by then.
    QList<std::tuple<QString, SubscriptionMeta, bool>> applied;
    f.repo->providerApplied = [&](const Subscription &s, const SubscriptionMeta &m, bool first) {
        applied.append({s.name, m, first});
    };
    QSignalSpy expand(f.repo.get(), &ProfileRepository::expandRequested);

    // The title comes both in a header and in the body, and the header's has to win. The support
    // address is in the body alone and still has to be taken, so the two sources are merged and
    // not chosen between.
    f.http.setReply(
        "/sub",
        {200,
         {{"PROFILE-TITLE", "From header"},
          {"Subscription-Userinfo", "upload=1; download=2; total=30; expire=1767225600"},
          {"subscriptions-expand-now", "1"}},
         "#profile-title: From body\n#support-url: https://support.example/\n" + shareLink("A", "a.example")});
    QCOMPARE(f.refresh(subId).error, QString());
    const Subscription *s = f.repo->subscription(subId);
    QCOMPARE(s->name, QStringLiteral("From header"));
    QCOMPARE(s->supportUrl, QStringLiteral("https://support.example/"));
    QCOMPARE(s->total, qint64(30));
    QCOMPARE(s->expire, qint64(1767225600));
    // The "subscriptions-expand-now" header turns into one signal that carries the subscription's
    // id.
    QCOMPARE(expand.count(), 1);
    QCOMPARE(expand.first().first().toString(), subId);
    QCOMPARE(applied.size(), 1);
    QCOMPARE(std::get<0>(applied[0]), QStringLiteral("From header"));
    // The header was sent as "PROFILE-TITLE" and is found under its lower-case name, so code that
    // reads these headers looks them up in lower case.
    QVERIFY(std::get<1>(applied[0]).headers.contains("profile-title"));
    QCOMPARE(std::get<2>(applied[0]), true);

    // The next download is not the first.
    QCOMPARE(f.refresh(subId).error, QString());
    QCOMPARE(applied.size(), 2);
    QCOMPARE(std::get<2>(applied[1]), false);
}

void TestSubscriptionRefresh::fallbackIsTriedOnce_data()
{
    QTest::addColumn<QString>("fallback"); // path on the server, or "same"
    QTest::addColumn<int>("fallbackStatus");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<int>("expectedRequests");

    // The request count covers both addresses: /sub answers 500, then /backup is asked once, which
    // makes two.
    QTest::newRow("fallback answers") << "/backup" << 200 << "" << 2;
    QTest::newRow("fallback fails too: its error")
        << "/backup" << 404 << "The server returned an error: HTTP 404 not found" << 2;
    // A fallback equal to the address that just failed is not asked, so there is one request and
    // the first error stands. The status 0 in this row and the next goes unused, as /backup is not
    // requested.
    QTest::newRow("fallback equals the url")
        << "same" << 0 << "The server returned an error: HTTP 500 internal server error" << 1;
    QTest::newRow("blank fallback") << "   " << 0 << "The server returned an error: HTTP 500 internal server error"
                                    << 1;
}

void TestSubscriptionRefresh::fallbackIsTriedOnce()
{
    QFETCH(QString, fallback);
    QFETCH(int, fallbackStatus);
    QFETCH(QString, expectedError);
    QFETCH(int, expectedRequests);

    RepositoryFixture f;
    QVERIFY(f.http.start());
    Subscription s = stored(subId, f.http.url("/sub"));
    // "same" copies the subscription's own address, a leading slash means a path on the test
    // server, and anything else, such as the blanks, is stored as it is.
    s.fallbackUrl = fallback == "same" ? s.url : fallback.startsWith('/') ? f.http.url(fallback) : fallback;
    StoredData seed;
    seed.subscriptions << s;
    seed.profiles << storedProfile("id1", "Old", subId);
    QVERIFY(f.openOn(seed));

    f.http.setReply("/sub", {500, {}, {}});
    // The body holds a good server list even when the status is 404, so the failing row also shows
    // that the body of an error reply is not stored.
    f.http.setReply("/backup", {fallbackStatus, {}, shareLink("New", "n.example")});
    const auto out = f.refresh(subId);
    QCOMPARE(out.error, expectedError);
    // Two downloads may have run, but the caller is answered once, after the last of them.
    QCOMPARE(out.calls, 1);
    QCOMPARE(f.http.requests().size(), expectedRequests);
    // A success replaces the old server; a failure leaves it in place.
    QCOMPARE(names(f.repo->storedData().profiles), QStringList {expectedError.isEmpty() ? "New" : "Old"});
}

void TestSubscriptionRefresh::downloadsEndWithinTheirTime_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("expectedError");

    // Some rows run in Russian, which checks that the message follows the language set at the
    // time.
    const QString timeout = QStringLiteral("Subscription update failed: network timeout");
    const QString timeoutRu = QStringLiteral("Ошибка обновления подписки: таймаут сети");
    // Each hostile server keeps the download alive well past its time: a
    // silence shorter than the time-out, or a handshake that never ends.
    QTest::newRow("a byte every 2 s") << "drip" << 3000 << false << timeout;
    QTest::newRow("redirect to https on a plain http port") << "https-on-http" << 3000 << true << timeoutRu;
    QTest::newRow("https port that never speaks") << "silent" << 3000 << false << timeout;
    QTest::newRow("redirect to an https port that never speaks") << "redirect-silent" << 3000 << true << timeoutRu;
    // Slow or redirected downloads that end in time still arrive.
    QTest::newRow("slow body within the time") << "slow" << 15000 << false << "";
    QTest::newRow("redirect to a working https server") << "redirect-https" << 3000 << false << "";
}

void TestSubscriptionRefresh::downloadsEndWithinTheirTime()
{
    QFETCH(QString, server);
    QFETCH(int, timeoutMs);
    QFETCH(bool, russian);
    QFETCH(QString, expectedError);

    RepositoryFixture f;
    QVERIFY(f.http.start());
    QTcpServer silent; // takes connections and never says a word
    // Port 0 lets the system choose a free one. The system completes connections to a listening
    // socket by itself, so a client connects and then waits for a handshake that gets no reply.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString silentUrl = QStringLiteral("https://127.0.0.1:%1/sub").arg(silent.serverPort());
    // Made for every row but started only for the one that needs it, so the other rows do not
    // depend on a certificate.
    LoopbackHttpServer https(LoopbackHttpServer::Mode::Tls);
    if (server == "redirect-https")
        TAVRINE_QREQUIRE(https.start(), "a loopback TLS server (its certificate comes from openssl)");

    CannedReply reply {200, {}, shareLink("New", "n.example")};
    QString url = f.http.url("/sub");
    if (server == "drip") {
        reply.body += QByteArray(200, '\n'); // 400 s at a byte every 2 s
        // The pause between bytes, 2 s, is shorter than the 3 s limit. A limit that began again
        // with every byte would not end this download; one for the whole transfer ends it after a
        // byte or two.
        reply.dripMs = 2000;
    } else if (server == "slow") {
        // At 20 ms a byte, a link of 200 bytes would take 4 s, well within this row's 15 s.
        reply.dripMs = 20;
    } else if (server == "https-on-http") {
        // The plain server waits for a request line that a handshake never brings.
        QString target = f.http.url("/tls");
        // Only the scheme changes, so the client begins a TLS handshake on the port that speaks
        // plain HTTP.
        target.replace(QLatin1String("http:"), QLatin1String("https:"));
        reply = {302, {{"Location", target.toLatin1()}}, {}};
    } else if (server == "silent") {
        // The subscription itself points at the silent port here, so the reply set on the plain
        // server is not asked for.
        url = silentUrl;
    } else if (server == "redirect-silent") {
        // The first answer comes at once and the wait begins after the redirect, so the limit has
        // to cover the second connection too.
        reply = {302, {{"Location", silentUrl.toLatin1()}}, {}};
    } else if (server == "redirect-https") {
        https.setReply("/sub", {200, {}, shareLink("New", "n.example")});
        reply = {302, {{"Location", https.url("/sub").toLatin1()}}, {}};
    }
    f.http.setReply("/sub", reply);

    Subscription s = stored(subId, url);
    s.allowInsecure = true; // the test server's own certificate
    StoredData seed;
    seed.subscriptions << s;
    seed.profiles << storedProfile("id1", "Old", subId);
    QVERIFY(f.openOn(seed));
    // Replaces the limit for this repository so that the rows end in seconds. It is a member of
    // the repository, so it can be set only once openOn() has made one.
    f.repo->transferTimeoutOverrideMs = timeoutMs;

    Lang::setRussian(russian);
    QElapsedTimer clock;
    clock.start();
    const auto out = f.refresh(subId);
    const qint64 took = clock.elapsed();
    // Set back before the first check. A failing QCOMPARE leaves the function at once, and the
    // tests after it would then run in Russian.
    Lang::setRussian(false);
    QCOMPARE(out.error, expectedError);
    QCOMPARE(out.calls, 1);
    // The id has to leave the set after a time-out as well as after a success; otherwise the
    // subscription would seem to be updating for good.
    QVERIFY(f.repo->refreshingIds().isEmpty());
    if (expectedError.isEmpty()) {
        QCOMPARE(names(f.repo->storedData().profiles), QStringList {"New"});
        return;
    }
    // Ended by its own time, not by the test's patience.
    QVERIFY2(took < timeoutMs + 5000, qPrintable(QString::number(took)));
    // Compares everything stored with the seed, so a time-out may not touch the servers, the
    // selection or the subscription's own fields.
    QCOMPARE(f.repo->storedData(), seed);
    QCOMPARE(readStored(f.path), seed);
}

void TestSubscriptionRefresh::movedSubscriptionIsDownloadedOnceMore()
{
    RepositoryFixture f;
    QVERIFY(f.open());
    // The new address moves it again: that is not followed.
    f.http.setReply("/old", {200, {{"new-url", f.http.url("/new").toUtf8()}}, shareLink("Old", "o.example")});
    f.http.setReply("/new", {200, {{"new-url", f.http.url("/newer").toUtf8()}}, shareLink("New", "n.example")});
    f.http.setReply("/newer", {200, {}, shareLink("Newer", "x.example")});

    QSignalSpy refreshing(f.repo.get(), &ProfileRepository::refreshingChanged);
    const auto out = f.add(f.http.url("/old"));
    QCOMPARE(out.error, QString());
    // The move costs a second download, but the caller still gets a single answer.
    QCOMPARE(out.calls, 1);
    QCOMPARE(f.http.requestsFor("/old").size(), 1);
    QCOMPARE(f.http.requestsFor("/new").size(), 1);
    QCOMPARE(f.http.requestsFor("/newer").size(), 0);
    const Subscription s = f.repo->storedData().subscriptions.value(0);
    // The address given by the second reply is stored although it was not requested: /old leads to
    // /new, which is downloaded, and /new names /newer, which is kept for the next refresh.
    QCOMPARE(s.url, f.http.url("/newer"));
    // The servers of /new are the ones stored, not those of /old, whose reply held a list of its
    // own.
    QCOMPARE(names(f.repo->storedData().profiles), QStringList {"New"});
    // In, (move: in again), out.
    QCOMPARE(refreshing.count(), 3);
    QVERIFY(f.repo->refreshingIds().isEmpty());
    QVERIFY(AppLog::instance().text().contains("moved to a new address"));
}

void TestSubscriptionRefresh::unsupportedBodyKeepsOldServers()
{
    RepositoryFixture f;
    QVERIFY(f.http.start());
    Subscription s = stored(subId, f.http.url("/sub"));
    // A recognisable time, so that a failed refresh that still marked the subscription as updated
    // would show in the comparison with the seed.
    s.updatedAt = 1234;
    StoredData seed;
    seed.subscriptions << s;
    seed.profiles << storedProfile("id1", "Old", subId);
    QVERIFY(f.openOn(seed));

    // The status is 200 and a title comes with it, yet neither is enough: with no server in the
    // body the title must not be stored either. Both lines, "just words" and the ftp one, count as
    // lines with no server link, which gives the 2 in the message.
    f.http.setReply("/sub", {200, {{"profile-title", "ignored"}}, "just words\nftp://nothing\n"});
    QSignalSpy changed(f.repo.get(), &ProfileRepository::dataChanged);
    QCOMPARE(f.refresh(subId).error, QStringLiteral("The subscription has no supported servers. Entries left out: 2 "
                                                    "(lines with no server link — 2)"));
    // Nothing was stored, so no one may be told of a change.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(f.repo->storedData(), seed);
}

void TestSubscriptionRefresh::entriesLeftOutAreCountedAndLogged()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));

    // The log belongs to the whole process; clearing it keeps an earlier test's lines from
    // satisfying the check below.
    AppLog::instance().clear();
    // Comments and "#name: value" lines are the provider's, not entries.
    f.http.setReply("/sub", {200,
                             {},
                             "#profile-title: Mine\n" + shareLink("A", "a.example")
                                 + "\ntuic://u:p@t.example:443#T\nssr://abc\nTUIC://x@y:1\nvless://broken\n"
                                   "STATUS=ok\n\n"});
    QCOMPARE(f.refresh(subId).error, QString());
    QCOMPARE(names(f.repo->storedData().profiles), (QStringList {"A"}));
    // The five are one ssr link, two TUIC links (the scheme counts in either case), the vless link
    // that cannot be read, and "STATUS=ok". The title line and the empty line are not counted.
    const QString leftOut = QStringLiteral("Entries left out: 5 (not supported — ShadowsocksR: 1, TUIC: 2; unreadable "
                                           "links — 1; lines with no server link — 1)");
    QCOMPARE(f.repo->leftOutOf(subId), leftOut);
    // The body brings the title "Mine", but the line is logged under the name from before the
    // update.
    QVERIFY2(AppLog::instance().text().contains("[SUBSCRIPTION]: old name: " + leftOut),
             qPrintable(AppLog::instance().text()));

    // The same in base64 as a whole, and a clean list clears it.
    f.http.setReply("/sub", {200, {}, (shareLink("A", "a.example") + "\ntuic://u:p@t:1").toBase64()});
    QCOMPARE(f.refresh(subId).error, QString());
    // The text describes the latest download alone: the five from before are replaced by this one,
    // not added to it.
    QCOMPARE(f.repo->leftOutOf(subId), QStringLiteral("Entries left out: 1 (not supported — TUIC: 1)"));
    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});
    QCOMPARE(f.refresh(subId).error, QString());
    // A list with nothing left out empties the text, so an old notice does not outlive its cause.
    QCOMPARE(f.repo->leftOutOf(subId), QString());
}

void TestSubscriptionRefresh::webPageIsNamedAndKeepsOldServers()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));
    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});
    QVERIFY(f.refresh(subId).error.isEmpty());
    // A copy, so that the later comparison is with the state before the second download and not
    // with the repository's current data.
    const StoredData before = f.repo->storedData();
    // The page starts with blank space and its doctype is in mixed case, so it must be recognised
    // without an exact match at the first byte.
    f.http.setReply("/sub", {200, {{"content-type", "text/html"}},
                             "\n  <!doctype HTML>\n<html><head><title>Sign in</title></head><body>x</body></html>"});
    QCOMPARE(f.refresh(subId).error,
             QStringLiteral("The subscription's address gave a web page, not a server list: check the link"));
    QCOMPARE(f.repo->storedData().profiles, before.profiles);
}

void TestSubscriptionRefresh::repeatedServersInTheBodyAreLeftOut()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));

    AppLog::instance().clear();
    f.http.setReply(
        "/sub",
        {200,
         {},
         shareLink("A", "a.example") + "\n" + shareLink("B", "b.example") + "\n" + shareLink("A", "a.example")});
    QCOMPARE(f.refresh(subId).error, QString());
    // The second A has the same name and the same host as the first, so it is dropped. Two servers
    // that share only a name are both kept, as serversKeepIdsByName() shows.
    QCOMPARE(names(f.repo->storedData().profiles), (QStringList {"A", "B"}));
    QVERIFY(AppLog::instance().text().contains("[SUBSCRIPTION]: old name: 1 duplicate servers left out"));
}

void TestSubscriptionRefresh::longListKeepsOrderIdsAndDuplicates()
{
    // Long enough to be read in several pieces at once: what a piece holds
    // must still meet what another one holds, in the body's order.
    constexpr int Count = 9000;
    RepositoryFixture f;
    QVERIFY(f.http.start());
    StoredData seed;
    seed.subscriptions << stored(subId, f.http.url("/sub"));
    // Old servers of the names that come last and twice: the first of each
    // takes the older id, the second the newer.
    seed.profiles << storedProfile("old-last", "S8999", subId) << storedProfile("old-twin-1", "Twin", subId)
                  << storedProfile("old-twin-2", "Twin", subId);
    // The selected server is the last one in the download, so the selection holds only if its old
    // id reaches the very end of the list.
    seed.selectedProfileId = "old-last";
    QVERIFY(f.openOn(seed));

    QByteArray body;
    QStringList expected;
    // S0 to S10 take places 0 to 10 and the first Twin place 11. From there each S is one place
    // later, so S8000 is at 8001, the second Twin at 8002 and S8999 at 9001, which makes 9002
    // servers in all.
    for (int i = 0; i < Count; ++i) {
        const QByteArray name = "S" + QByteArray::number(i);
        body += shareLink(name, name + ".example") + '\n';
        expected << QString::fromLatin1(name);
        // The twins are nearly 8000 servers apart, so pieces read separately must still hand out
        // the two old ids in the body's order.
        if (i == 10 || i == 8000) {
            // A twin name with its own server: kept, and given an old id.
            body += shareLink("Twin", "twin" + QByteArray::number(i) + ".example") + '\n';
            expected << QStringLiteral("Twin");
        }
        // Exact repeats of early servers near the end: left out.
        if (i >= Count - 3)
            body +=
                shareLink("S" + QByteArray::number(i - 8900), "S" + QByteArray::number(i - 8900) + ".example") + '\n';
    }
    f.http.setReply("/sub", {200, {}, body});
    AppLog::instance().clear();
    QCOMPARE(f.refresh(subId).error, QString());

    const QList<Profile> &profiles = f.repo->storedData().profiles;
    // The repeats were added to the body but not to this list, so the comparison covers both the
    // order and their absence.
    QCOMPARE(names(profiles), expected);
    QCOMPARE(profiles.at(11).id, QStringLiteral("old-twin-1"));
    QCOMPARE(profiles.at(8002).address, QStringLiteral("twin8000.example"));
    QCOMPARE(profiles.at(8002).id, QStringLiteral("old-twin-2"));
    QCOMPARE(profiles.last().id, QStringLiteral("old-last"));
    QCOMPARE(f.repo->storedData().selectedProfileId, QStringLiteral("old-last"));
    // A set drops equal values, so its size matches the list's only if no two of the servers, with
    // kept or new ids, share one.
    QSet<QString> ids;
    for (const Profile &p : profiles)
        ids.insert(p.id);
    QCOMPARE(ids.size(), profiles.size());
    // For i = 8997, 8998 and 8999 the body repeats S97, S98 and S99 with their own hosts, which
    // makes the three. The twins are not among them, since their hosts differ.
    QVERIFY(AppLog::instance().text().contains("[SUBSCRIPTION]: old name: 3 duplicate servers left out"));
    QCOMPARE(readStored(f.path), f.repo->storedData());
}

void TestSubscriptionRefresh::repositoryGoneWhileDownloading()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/slow"));
    // Copied because the repository is destroyed before the comparison with the file.
    const StoredData seed = f.repo->storedData();
    CannedReply silent;
    // The server takes the request and gives no answer, so the download is still open when the
    // repository goes.
    silent.hang = true;
    f.http.setReply("/slow", silent);

    // Shared with the recorder, so a completion that came late would still write to a live object
    // and show up in the check.
    auto out = std::make_shared<RepositoryFixture::Outcome>();
    f.repo->refresh(subId, RepositoryFixture::recorder(out));
    // Waits until the request has reached the server; without it the repository could be destroyed
    // before the download had begun.
    QTRY_COMPARE(f.http.requests().size(), 1);
    f.repo.reset();
    // Keeps the event loop running for a while, so that a completion already queued would be
    // delivered and caught.
    QTest::qWait(100);
    QVERIFY(!out->done); // nobody is left to answer for
    QCOMPARE(readStored(f.path), seed);
}

void TestSubscriptionRefresh::secondRefreshJoinsTheRunningOne()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));
    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});

    QSignalSpy refreshing(f.repo.get(), &ProfileRepository::refreshingChanged);
    auto first = std::make_shared<RepositoryFixture::Outcome>();
    auto second = std::make_shared<RepositoryFixture::Outcome>();
    f.repo->refresh(subId, RepositoryFixture::recorder(first));
    // The id is in the set as soon as refresh() returns, before the event loop has run. This is
    // what lets the second call find the first.
    QCOMPARE(f.repo->refreshingIds(), QSet<QString> {subId});
    f.repo->refresh(subId, RepositoryFixture::recorder(second));
    QVERIFY(waitFor(first->done));
    QVERIFY(waitFor(second->done));
    // Leaves time for a second request or a repeated completion to turn up before they are
    // counted.
    QTest::qWait(50);
    QCOMPARE(f.http.requests().size(), 1);
    QCOMPARE(first->calls, 1);
    QCOMPARE(second->calls, 1);
    QCOMPARE(second->error, QString());
    // Once in and once out: the joined call adds no signal of its own.
    QCOMPARE(refreshing.count(), 2);
    QCOMPARE(f.repo->storedData().profiles.size(), 1);

    // Once finished, a new refresh downloads again.
    QCOMPARE(f.refresh(subId).error, QString());
    QCOMPARE(f.http.requests().size(), 2);
}

void TestSubscriptionRefresh::deletedDuringDownloadStoresNothing()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));
    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});

    auto out = std::make_shared<RepositoryFixture::Outcome>();
    f.repo->refresh(subId, RepositoryFixture::recorder(out));
    // Called with no event loop in between, so the reply can only be handled after the
    // subscription is gone. The refresh still has to answer, with an error.
    QCOMPARE(f.repo->deleteSubscription(subId), QString());
    QVERIFY(waitFor(out->done));
    QCOMPARE(out->error, QStringLiteral("no subscription"));
    // Equal to empty data, so the late reply neither brings the subscription back nor leaves
    // servers without an owner.
    QCOMPARE(f.repo->storedData(), StoredData());
    QVERIFY(f.repo->refreshingIds().isEmpty());
}

void TestSubscriptionRefresh::bodyIsReadOffTheInterfaceThread()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));
    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});
    // Set up before the refresh, so that the reading cannot start until release().
    HeldPool pool;
    QSignalSpy changed(f.repo.get(), &ProfileRepository::dataChanged);

    auto out = std::make_shared<RepositoryFixture::Outcome>();
    f.repo->refresh(subId, RepositoryFixture::recorder(out));
    QTRY_COMPARE(f.http.requests().size(), 1);
    // The reply is in and the loop turns; the reading waits for a worker.
    QTest::qWait(200);
    QVERIFY(!out->done);
    // No signal and no answer yet, although the reply has had time to arrive: the body is not read
    // on this thread while the worker is held.
    QCOMPARE(changed.count(), 0);
    pool.release();
    QVERIFY(waitFor(out->done));
    QCOMPARE(out->error, QString());
    QCOMPARE(names(f.repo->storedData().profiles), QStringList {QStringLiteral("A")});
    QCOMPARE(readStored(f.path), f.repo->storedData());
}

void TestSubscriptionRefresh::deletedWhileTheBodyIsReadStoresNothing()
{
    RepositoryFixture f;
    QVERIFY(openOnOneSubscription(f, subId, "/sub"));
    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});
    HeldPool pool;

    auto out = std::make_shared<RepositoryFixture::Outcome>();
    f.repo->refresh(subId, RepositoryFixture::recorder(out));
    QTRY_COMPARE(f.http.requests().size(), 1);
    QTest::qWait(200);
    // Here the download has had time to end and the reading is waiting, a later stage than in
    // deletedDuringDownloadStoresNothing(). The outcome must be the same.
    QCOMPARE(f.repo->deleteSubscription(subId), QString());
    pool.release();
    QVERIFY(waitFor(out->done));
    QCOMPARE(out->error, QStringLiteral("no subscription"));
    QCOMPARE(f.repo->storedData(), StoredData());
    // The file is checked too, since the worker may save by itself before its result is taken.
    QCOMPARE(readStored(f.path), StoredData());
    QVERIFY(f.repo->refreshingIds().isEmpty());
}

void TestSubscriptionRefresh::editDuringALongUpdateIsNeverSavedOver_data()
{
    QTest::addColumn<EditDuringUpdate>("edit");
    QTest::addColumn<int>("updatedServers");
    QTest::addColumn<QString>("error");
    // updatedServers is what "sub-1" must have at the end: all 10000 of the long body when the
    // edit concerned something else, none when the subscription itself was deleted.
    QTest::newRow("another subscription renamed") << EditDuringUpdate::RenameAnotherSubscription << 10000 << QString();
    QTest::newRow("a hand-added server deleted") << EditDuringUpdate::DeleteAHandServer << 10000 << QString();
    QTest::newRow("the updating subscription deleted")
        << EditDuringUpdate::DeleteTheUpdatingSubscription << 0 << QStringLiteral("no subscription");
}

void TestSubscriptionRefresh::editDuringALongUpdateIsNeverSavedOver()
{
    QFETCH(EditDuringUpdate, edit);
    QFETCH(int, updatedServers);
    QFETCH(QString, error);

    RepositoryFixture f;
    QVERIFY(f.http.start());
    StoredData seed;
    seed.subscriptions << stored(subId, f.http.url("/long")) << stored("sub-2", "https://other.invalid/");
    seed.profiles << storedProfile("hand", "H", {}) << storedProfile("other", "O", "sub-2");
    seed.selectedProfileId = "hand";
    QVERIFY(f.openOn(seed));
    // Sent with a Date header so that serverClock shows when the worker's copy of the data has
    // been taken.
    f.http.setReply("/long", datedReply(longBody("S", 10000)));
    HeldPool pool;
    QSignalSpy clock(f.repo.get(), &ProfileRepository::serverClock);

    auto out = std::make_shared<RepositoryFixture::Outcome>();
    f.repo->refresh(subId, RepositoryFixture::recorder(out));
    QTRY_COMPARE_WITH_TIMEOUT(clock.count(), 1, 20000);
    // Comes after the worker's copy was taken and before it may run, so that copy lacks the edit.
    // Saving it unchanged would undo the edit in the file.
    QCOMPARE(makeEdit(*f.repo, edit), QString());
    QVERIFY(keepsEdit(f.repo->storedData(), edit));

    // The worker reads the body and saves what it can; its result is not
    // taken yet. A start now, as after a quit, finds the edit.
    pool.release();
    // Blocks this thread without running its event loop, so a result queued for it stays queued,
    // and the file shows what the worker alone has done.
    QThreadPool::globalInstance()->waitForDone();
    // A second repository opened on the same file stands for the next start of the program.
    QVERIFY(keepsEdit(ProfileRepository(f.path, f.machine).storedData(), edit));

    QVERIFY(waitFor(out->done));
    QCOMPARE(out->error, error);
    const StoredData &now = f.repo->storedData();
    QVERIFY(keepsEdit(now, edit));
    // The edit's survival is not enough: the update's own servers must be stored as well, or all
    // be absent if their subscription was deleted.
    QCOMPARE(f.profileIds(subId).size(), updatedServers);
    QCOMPARE(readStored(f.path), now);
    QCOMPARE(ProfileRepository(f.path, f.machine).storedData(), now);
}

void TestSubscriptionRefresh::twoSubscriptionsUpdatingAtOnce_data()
{
    QTest::addColumn<bool>("oneWorker");
    QTest::newRow("their workers one after the other") << true;
    QTest::newRow("their workers side by side") << false;
}

void TestSubscriptionRefresh::twoSubscriptionsUpdatingAtOnce()
{
    QFETCH(bool, oneWorker);
    RepositoryFixture f;
    QVERIFY(f.http.start());
    StoredData seed;
    seed.subscriptions << stored("a", f.http.url("/a")) << stored("b", f.http.url("/b"));
    seed.profiles << storedProfile("a1", "A0", "a") << storedProfile("b1", "B0", "b");
    QVERIFY(f.openOn(seed));
    f.http.setReply("/a", datedReply(longBody("A", 10000)));
    f.http.setReply("/b", datedReply(longBody("B", 10000)));
    // Optional, so the pool is held in one row only. In the other, a worker can start as soon as
    // its reply is in.
    std::optional<HeldPool> pool;
    if (oneWorker)
        pool.emplace();
    QSignalSpy clock(f.repo.get(), &ProfileRepository::serverClock);
    // What the program shows is what the disk holds, at every change.
    int differences = 0;
    // Counts mismatches instead of using QCOMPARE, which would only return from the lambda and let
    // the test run on.
    connect(f.repo.get(), &ProfileRepository::dataChanged, this,
            [&] { differences += readStored(f.path) != f.repo->storedData(); });

    auto a = std::make_shared<RepositoryFixture::Outcome>();
    auto b = std::make_shared<RepositoryFixture::Outcome>();
    f.repo->refresh("a", RepositoryFixture::recorder(a));
    f.repo->refresh("b", RepositoryFixture::recorder(b));
    // Two signals mean that both copies have been taken. In the held row neither worker has run
    // yet, so neither copy has the other's servers, and the second save must still keep what the
    // first one stored.
    QTRY_COMPARE_WITH_TIMEOUT(clock.count(), 2, 20000);
    if (pool)
        pool->release();
    // Both workers read and save before either result is taken.
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(waitFor(a->done));
    QVERIFY(waitFor(b->done));
    QCOMPARE(a->error, QString());
    QCOMPARE(b->error, QString());
    QCOMPARE(differences, 0);
    // Each list is complete, and the old servers A0 and B0 are replaced by their namesakes rather
    // than added to them.
    QCOMPARE(f.profileIds("a").size(), 10000);
    QCOMPARE(f.profileIds("b").size(), 10000);
    const StoredData &now = f.repo->storedData();
    QCOMPARE(readStored(f.path), now);
    QCOMPARE(ProfileRepository(f.path, f.machine).storedData(), now);
}

void TestSubscriptionRefresh::failedSaveIsReportedAndNothingChanges()
{
    RepositoryFixture f;
    QVERIFY(f.http.start());
    StoredData seed;
    seed.subscriptions << stored(subId, f.http.url("/sub"));
    seed.profiles << storedProfile("id1", "Old", subId);
    QVERIFY(f.openOn(seed));
    f.http.setReply("/sub", {200, {}, shareLink("New", "n.example")});

    // A folder where profiles.json should be makes the save fail (even as root).
    QVERIFY(QFile::remove(f.path));
    QVERIFY(QDir().mkpath(f.path));
    // Stays false unless the repository reports the provider's data, which it must not do for an
    // update that could not be saved.
    bool applied = false;
    f.repo->providerApplied = [&](const Subscription &, const SubscriptionMeta &, bool) { applied = true; };
    AppLog::instance().clear();

    const auto out = f.refresh(subId);
    QVERIFY2(out.error.startsWith("Couldn't save the server list"), qPrintable(out.error));
    // Memory stays at the seed, so the program does not show servers that would be gone at the
    // next start.
    QCOMPARE(f.repo->storedData(), seed);
    QVERIFY(!applied);
    QVERIFY(AppLog::instance().text().contains("[SUBSCRIPTION] ERROR: profiles.json not saved"));
}

void TestSubscriptionRefresh::unknownSubscription()
{
    RepositoryFixture f;
    QVERIFY(f.open());
    QSignalSpy refreshing(f.repo.get(), &ProfileRepository::refreshingChanged);
    QCOMPARE(f.refresh("nope").error, QStringLiteral("no subscription"));
    // An unknown id is refused before it counts as refreshing, so nobody sees it come and go.
    QCOMPARE(refreshing.count(), 0);
    f.repo->refresh("nope", {}); // an empty completion is allowed
}

void TestSubscriptionRefresh::addSubscriptionNamesByHostAndDownloads()
{
    RepositoryFixture f;
    QVERIFY(f.open());
    f.http.setReply("/sub/x", {200, {}, shareLink("A", "a.example")});
    const QString url = f.http.url("/sub/x").replace("://", "://user@");

    Subscription templ;
    // Expected to be overwritten with a name made from the address, while customName and
    // allowInsecure have to survive from the template.
    templ.name = "replaced";
    templ.customName = "Mine";
    templ.allowInsecure = true;
    const auto out = f.add(url, templ);
    QCOMPARE(out.error, QString());
    QCOMPARE(f.repo->storedData().subscriptions.size(), 1);
    const Subscription s = f.repo->storedData().subscriptions.first();
    // The user and the host make the name; the scheme, the port and the path are left out.
    QCOMPARE(s.name, QStringLiteral("user@127.0.0.1"));
    QCOMPARE(s.url, url);
    QCOMPARE(s.customName, QStringLiteral("Mine"));
    QVERIFY(s.allowInsecure);
    QCOMPARE(s.id.size(), 36);
    QCOMPARE(f.profileIds(s.id).size(), 1);
    // Nothing was selected before, so the first server of the first download becomes the selected
    // one.
    QCOMPARE(f.repo->storedData().selectedProfileId, f.profileIds(s.id).first());
}

void TestSubscriptionRefresh::failedFirstDownloadRemovesTheSubscription()
{
    RepositoryFixture f;
    QVERIFY(f.open());
    // This status has a message of its own, unlike the general "HTTP ..." text that 404 and 500
    // give in the fallback test.
    f.http.setReply("/sub", {403, {}, {}});
    const auto out = f.add(f.http.url("/sub"));
    QCOMPARE(out.error, QStringLiteral("The subscription's administrator restricted access. Contact support"));
    QCOMPARE(out.calls, 1);
    QCOMPARE(f.repo->storedData(), StoredData());
    QCOMPARE(readStored(f.path), StoredData());

    // Nothing is requested for an unusable URL, and nothing is left behind.
    const auto bad = f.add("ftp://127.0.0.1/sub");
    QCOMPARE(bad.error, QStringLiteral("Invalid subscription link: ftp://127.0.0.1/sub"));
    QCOMPARE(f.repo->storedData(), StoredData());
    // Still the one request of the first add, so the ftp address was refused before any download.
    QCOMPARE(f.http.requests().size(), 1);
}

void TestSubscriptionRefresh::addingAStoredUrl_data()
{
    QTest::addColumn<bool>("rejectDuplicates");
    QTest::addColumn<int>("subscriptions");
    // With duplicates rejected, the second add is no error: it refreshes the stored subscription,
    // so there are two requests but one entry.
    QTest::newRow("rejected: downloaded again") << true << 1;
    QTest::newRow("allowed: added twice") << false << 2;
}

void TestSubscriptionRefresh::addingAStoredUrl()
{
    QFETCH(bool, rejectDuplicates);
    QFETCH(int, subscriptions);

    RepositoryFixture f;
    QVERIFY(f.open());
    f.setRejectDuplicates(rejectDuplicates);
    f.http.setReply("/sub", {200, {}, shareLink("A", "a.example")});
    QCOMPARE(f.add(f.http.url("/sub")).error, QString());
    QCOMPARE(f.add(f.http.url("/sub")).error, QString());
    QCOMPARE(f.http.requests().size(), 2);
    QCOMPARE(f.repo->storedData().subscriptions.size(), subscriptions);
    // One server for each subscription. When the address is stored twice, the same server is kept
    // under both, so repeats are dropped within a subscription and not across them.
    QCOMPARE(f.repo->storedData().profiles.size(), subscriptions);
}

QTEST_GUILESS_MAIN(TestSubscriptionRefresh)
#include "tst_subscription_refresh.moc"
