/*
 * Tests importing pasted text and saving an edited profile through a real repository, with its
 * file in a temporary folder and its downloads served from loopback. Each test or row builds its
 * own fixture, so no stored data carries over. The fixture's import() waits for the completion and
 * then for the repository to settle, so results can be read straight after it. The checks compare
 * what the completion reported with the data in memory and, in some tests, with the file on disk.
 */
#include "RepositoryFixture.h"

#include "lang/Lang.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Puts one link on each line, with a line break after the last one too.
QString links(std::initializer_list<QByteArray> list)
{
    QByteArray out;
    for (const QByteArray &l : list)
        out += l + "\n";
    return QString::fromUtf8(out);
}

// One VMess server at j.example:8443, the values saveProfile() looks for. It carries no name, so
// tests that use it cannot expect a particular one.
const QString EngineJson = QStringLiteral(
    R"({"outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"j.example","port":8443,"users":[{"id":"11111111-2222-3333-4444-555555555555"}]}]}}]})");

} // namespace

class TestProfileImport : public QObject {
    Q_OBJECT
private slots:
    void init();

    void pastedText_data();
    void pastedText();
    void duplicates_data();
    void duplicates();
    void subscriptionUrl_data();
    void subscriptionUrl();
    void storedUrlCountsItsServersAfterDownload();
    void movedOnFirstDownloadStillCounts();
    void failedSaveStoresNothing();
    void saveProfile_data();
    void saveProfile();
};

// Runs before each row. The expected texts in this class are English, and the language is shared
// by the whole process.
void TestProfileImport::init()
{
    Lang::setRussian(false);
}

// An empty list of names means that the names are not compared. An error goes with a count of 0.
void TestProfileImport::pastedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("names");

    const QString abc = links({shareLink("A", "a.example"), shareLink("B", "b.example"), shareLink("C", "c.example")});
    QTest::newRow("share links") << abc << 3 << "" << QStringList {"A", "B", "C"};
    // The whole list is encoded as one block, not link by link.
    QTest::newRow("base64 list") << QString::fromLatin1(abc.toUtf8().toBase64()) << 3 << ""
                                 << QStringList {"A", "B", "C"};
    QTest::newRow("engine json") << EngineJson << 1 << "" << QStringList {};
    QTest::newRow("empty") << "  \n " << 0 << "The clipboard is empty" << QStringList {};
    QTest::newRow("garbage") << "hello there" << 0 << "Couldn't read the configuration" << QStringList {};
    QTest::newRow("broken vmess in capitals") << "VMESS://???" << 0 << "Invalid VMess configuration" << QStringList {};
    QTest::newRow("broken json") << "{\"outbounds\": [" << 0 << "Invalid JSON configuration" << QStringList {};
    // The array is well-formed, but neither of its elements is a configuration.
    QTest::newRow("json array of nothing") << "[1, 2]" << 0 << "Invalid array of JSON configurations" << QStringList {};
    QTest::newRow("own routing link") << "tavrine://routing/add/eyJ9" << 0 << "Invalid routing profile data"
                                      << QStringList {};
    QTest::newRow("own connect link") << "tavrine://connect" << 0 << "Unknown link action" << QStringList {};
    QTest::newRow("capital scheme is no subscription")
        << "HTTPS://127.0.0.1/sub" << 0 << "Invalid subscription link" << QStringList {};
}

void TestProfileImport::pastedText()
{
    QFETCH(QString, text);
    QFETCH(int, added);
    QFETCH(QString, error);
    QFETCH(QStringList, names);

    RepositoryFixture f;
    StoredData seed;
    // An existing, selected profile shows two things: a failed import leaves it alone, and a good
    // one moves the selection away from it.
    seed.profiles << storedProfile("old", "Old", {});
    seed.selectedProfileId = "old";
    QVERIFY(f.open(seed));
    // Created after open(), so it counts only what the import causes. A paste of three links must
    // still signal once.
    QSignalSpy changed(f.repo.get(), &ProfileRepository::dataChanged);

    const auto out = f.import(text);
    QCOMPARE(out.error, error);
    QCOMPARE(out.added, added);
    // import() has let the repository settle by now, so a second completion would have been
    // counted.
    QCOMPARE(out.calls, 1);
    QCOMPARE(changed.count(), added > 0 ? 1 : 0);
    // None of these texts names the fixture's server, so it must not have been asked for anything.
    QVERIFY(f.http.requests().isEmpty());

    const StoredData &d = f.repo->storedData();
    QCOMPARE(d.profiles.size(), 1 + added);
    QStringList stored;
    // Starts at 1 to skip the seeded profile: new ones are appended after it, in the order pasted.
    for (qsizetype i = 1; i < d.profiles.size(); ++i) {
        stored << d.profiles[i].name;
        QVERIFY(d.profiles[i].subscriptionId.isEmpty());
    }
    if (!names.isEmpty())
        QCOMPARE(stored, names);
    // The first imported server is selected, whatever was before.
    QCOMPARE(d.selectedProfileId, added > 0 ? d.profiles[1].id : QStringLiteral("old"));
    // The file must agree with memory after a good import and still hold the seed after a failed
    // one.
    QCOMPARE(readStored(f.path), added > 0 ? d : seed);
}

// The first paste only prepares the store; the expected count and error belong to the second.
void TestProfileImport::duplicates_data()
{
    QTest::addColumn<bool>("rejectDuplicates");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondAdded");
    QTest::addColumn<QString>("secondError");

    const QString abc = links({shareLink("A", "a.example"), shareLink("B", "b.example"), shareLink("C", "c.example")});
    QTest::newRow("same paste twice, rejected") << true << abc << abc << 0 << "These servers are already added";
    QTest::newRow("same paste twice, allowed") << false << abc << abc << 3 << "";
    // The name is no part of the comparison: the two links differ only after the "#".
    QTest::newRow("other name, same server")
        << true << links({shareLink("A", "a.example")}) << links({shareLink("Renamed", "a.example")}) << 0
        << "These servers are already added";
    // One new server is enough for success. A is skipped without an error, and the count covers D
    // alone.
    QTest::newRow("one new among old") << true << abc
                                       << links({shareLink("A", "a.example"), shareLink("D", "d.example")}) << 1 << "";
    // The check is against servers stored before the paste, so twins inside one paste both go in.
    // With an empty first text, the first import is skipped.
    QTest::newRow("twice in one paste") << true << QString()
                                        << links({shareLink("A", "a.example"), shareLink("A", "a.example")}) << 2 << "";
    QTest::newRow("same engine json") << true << EngineJson << EngineJson << 0 << "These servers are already added";
}

void TestProfileImport::duplicates()
{
    QFETCH(bool, rejectDuplicates);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, secondAdded);
    QFETCH(QString, secondError);

    RepositoryFixture f;
    QVERIFY(f.open());
    // Has to follow open(), which creates the repository this setting is stored on.
    f.setRejectDuplicates(rejectDuplicates);
    int before = 0;
    if (!first.isEmpty()) {
        const auto out = f.import(first);
        QCOMPARE(out.error, QString());
        before = out.added;
    }
    const auto out = f.import(second);
    QCOMPARE(out.error, secondError);
    QCOMPARE(out.added, secondAdded);
    // For "one new among old" this is 3 + 1 = 4.
    QCOMPARE(f.repo->storedData().profiles.size(), before + secondAdded);
}

void TestProfileImport::subscriptionUrl_data()
{
    QTest::addColumn<QString>("form"); // how the URL is pasted
    QTest::newRow("plain, with links below") << "plain";
    QTest::newRow("base64") << "base64";
}

void TestProfileImport::subscriptionUrl()
{
    QFETCH(QString, form);

    RepositoryFixture f;
    QVERIFY(f.open());
    // A server stored from another subscription is no duplicate of a pasted one.
    f.http.setReply("/sub", {200, {}, shareLink("S1", "s1.example") + "\n" + shareLink("S2", "s2.example")});
    // The port is known only once the server listens, so the URL is built after open().
    const QString url = f.http.url("/sub");
    // The plain form has spaces around the URL and a share link below it; the base64 form encodes
    // the bare URL alone.
    const QString text = form == "plain" ? "  " + url + "  \n" + links({shareLink("X", "x.example")})
                                         : QString::fromLatin1(url.toUtf8().toBase64());
    const auto out = f.import(text);
    QCOMPARE(out.error, QString());
    // The count comes from the downloaded body, S1 and S2, so the completion has to wait for the
    // download.
    QCOMPARE(out.added, 2);
    QCOMPARE(f.repo->storedData().subscriptions.size(), 1);
    QCOMPARE(f.repo->storedData().subscriptions.first().url, url);
    QCOMPARE(f.repo->storedData().profiles.size(), 2); // "X" below the URL is ignored

    // Pasting a subscription's server by hand stores it: only hand-added ones count.
    const auto pasted = f.import(links({shareLink("S1", "s1.example")}));
    QCOMPARE(pasted.added, 1);
}

void TestProfileImport::storedUrlCountsItsServersAfterDownload()
{
    RepositoryFixture f;
    QVERIFY(f.open());
    f.http.setReply("/sub", {200, {}, shareLink("S1", "s1.example")});
    QCOMPARE(f.import(f.http.url("/sub")).added, 1);

    // Replaces the earlier reply for the same path; the subscription now lists three servers, one
    // of them already stored.
    f.http.setReply(
        "/sub",
        {200,
         {},
         links({shareLink("S1", "s1.example"), shareLink("S2", "s2.example"), shareLink("S3", "s3.example")})
             .toUtf8()});
    const auto again = f.import(f.http.url("/sub"));
    QCOMPARE(again.error, QString());
    // The count is what the subscription holds after the download, 3, and not the 2 that are new.
    QCOMPARE(again.added, 3);
    QCOMPARE(f.repo->storedData().subscriptions.size(), 1);

    // A failed download of the stored subscription keeps its servers and says why.
    f.http.setReply("/sub", {503, {}, {}});
    const auto failed = f.import(f.http.url("/sub"));
    // The server sends only "Status" as the phrase for 503, so "service unavailable" comes from
    // the program's own table.
    QCOMPARE(failed.error, QStringLiteral("The server returned an error: HTTP 503 service unavailable"));
    QCOMPARE(failed.added, 3);
}

void TestProfileImport::movedOnFirstDownloadStillCounts()
{
    RepositoryFixture f;
    QVERIFY(f.open());
    // The new-url header names another address for the subscription, although this reply carries a
    // server as well.
    f.http.setReply("/old", {200, {{"new-url", f.http.url("/new").toUtf8()}}, shareLink("Old", "o.example")});
    f.http.setReply("/new", {200, {}, links({shareLink("N1", "n1.example"), shareLink("N2", "n2.example")}).toUtf8()});
    const auto out = f.import(f.http.url("/old"));
    QCOMPARE(out.error, QString());
    QCOMPARE(f.repo->storedData().subscriptions.size(), 1);
    // The subscription is moved in place: there is still one, and it now has the new address.
    QCOMPARE(f.repo->storedData().subscriptions.first().url, f.http.url("/new"));
    // Compared with what is stored instead of a fixed number, so the reported count has to match
    // the servers actually kept.
    QCOMPARE(out.added, int(f.repo->storedData().profiles.size()));
    QVERIFY(out.added > 0);
}

void TestProfileImport::failedSaveStoresNothing()
{
    RepositoryFixture f;
    QVERIFY(f.open());
    // open() without a seed writes no file, so the path is still free. With a folder there, the
    // repository cannot write its file.
    QVERIFY(QDir().mkpath(f.path)); // a folder in the file's place
    const auto out = f.import(links({shareLink("A", "a.example")}));
    QCOMPARE(out.added, 0);
    // Only the start is compared, as what follows it is not fixed by this test.
    QVERIFY2(out.error.startsWith("Couldn't save the server list"), qPrintable(out.error));
    // The server must not stay in memory when it could not be saved.
    QCOMPARE(f.repo->storedData(), StoredData());
}

// For a rejected row the expected name is not looked at. For an accepted one, an empty name means
// that it is checked more loosely.
void TestProfileImport::saveProfile_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expectedName");

    QTest::newRow("one configuration, own name") << EngineJson << "  Edited  " << true << "Edited";
    QTest::newRow("blank name: the configuration's") << EngineJson << "  " << true << "";
    // Each element would be accepted alone, but an edit replaces one profile and so must hold
    // exactly one configuration.
    QTest::newRow("two configurations") << "[" + EngineJson + "," + EngineJson + "]"
                                        << "N" << false << "";
    QTest::newRow("a share link") << QString::fromUtf8(shareLink("L", "l.example")) << "N" << false << "";
    QTest::newRow("nothing") << "{}"
                             << "N" << false << "";
}

void TestProfileImport::saveProfile()
{
    QFETCH(QString, json);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QFETCH(QString, expectedName);

    RepositoryFixture f;
    StoredData seed;
    // Starts as a server from a link, with an outbound at old.example:1 and an owning
    // subscription, so the test can see what an edit replaces and what it keeps.
    Profile p = storedProfile("p1", "Link server", "sub-1");
    p.description = "kept when the new one has none";
    seed.profiles << p;
    QVERIFY(f.open(seed));

    // Returns its error directly, so unlike the imports there is nothing to wait for.
    const QString error = f.repo->saveProfile("p1", name, json);
    if (!accepted) {
        QCOMPARE(error, QStringLiteral("Expected exactly one Xray JSON configuration with an outbounds section"));
        // A rejected edit must leave the stored data as it was.
        QCOMPARE(f.repo->storedData(), seed);
        return;
    }
    QCOMPARE(error, QString());
    const Profile &now = f.repo->storedData().profiles.first();
    // The id and the subscription survive the edit, so it changes the profile in place and does
    // not detach it.
    QCOMPARE(now.id, QStringLiteral("p1"));
    QCOMPARE(now.subscriptionId, QStringLiteral("sub-1"));
    // The edited JSON takes the place of the outbound, and the address and port are read anew from
    // it: old.example:1 becomes j.example:8443.
    QVERIFY(!now.outbound);
    QVERIFY(!now.engineJson.isEmpty());
    QCOMPARE(now.address, QStringLiteral("j.example"));
    QCOMPARE(now.port, 8443);
    QCOMPARE(now.description, p.description);
    // With a blank name the result must be neither blank nor the old "Link server".
    if (!expectedName.isEmpty())
        QCOMPARE(now.name, expectedName);
    else
        QVERIFY(!now.name.trimmed().isEmpty() && now.name != p.name);
    QCOMPARE(readStored(f.path), f.repo->storedData());
}

QTEST_GUILESS_MAIN(TestProfileImport)
#include "tst_profile_import.moc"
