/*
 * Checks how ProfileRepository loads, edits and saves its JSON file, and how its static helpers
 * turn imported servers into profiles and thin out duplicates. Most tests write a file first,
 * build a repository on that path, make an edit and compare the returned error (empty means
 * success), the data in memory and the file read back. The seed file has to be in place before the
 * repository is constructed, as no separate load call follows. A fresh folder for each test and
 * data row keeps one case from seeing the files of another.
 */
#include "profiles/ProfileRepository.h"

#include "TestSupport.h"
#include "log/AppLog.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// The name repeats the id. An empty subscriptionId marks a profile that belongs to no subscription
// and so survives the deletion of one.
Profile profile(const QString &id, const QString &subscriptionId = {})
{
    Profile p;
    p.id = id;
    p.name = id;
    p.subscriptionId = subscriptionId;
    return p;
}

// The .invalid domain is reserved and never resolves, so this address cannot lead to a real host.
Subscription subscription(const QString &id)
{
    Subscription s;
    s.id = id;
    s.url = QStringLiteral("https://example.invalid/") + id;
    s.name = id;
    return s;
}

// Keeps the stored order, so comparing the result checks the order of the profiles as well as
// which ones remain.
QStringList ids(const StoredData &d)
{
    QStringList out;
    for (const Profile &p : d.profiles)
        out << p.id;
    return out;
}

// Reads the file afresh instead of asking the repository, which lets a test tell saved data from
// data changed only in memory. Text that does not parse becomes an empty object without an error.
StoredData onDisk(const QString &path)
{
    return StoredData::fromJson(QJsonDocument::fromJson(readFile(path)).object());
}

// A server described by a parsed outbound. Protocol, port and credential are the same in each
// result, so two of them differ only by the name and address passed in; the duplicate rows depend
// on that.
ImportedServer linkServer(const QString &name, const QString &address)
{
    ImportedServer s;
    s.name = name;
    Outbound o;
    o.protocol = Protocol::Trojan;
    o.address = address;
    o.port = 443;
    o.credential = QStringLiteral("secret");
    s.outbound = o;
    return s;
}

// A server described by engine JSON: outbound stays unset, and address, port, description and
// transport sit on the server itself. Two results differ only in name and JSON text.
ImportedServer jsonServer(const QString &name, const QString &json)
{
    ImportedServer s;
    s.name = name;
    s.engineJson = json;
    s.address = QStringLiteral("198.51.100.1");
    s.port = 8443;
    s.description = QStringLiteral("desc");
    s.transport = QStringLiteral("VMESS · WS");
    return s;
}

} // namespace

// QtTest runs the private slots in order of declaration and calls init() before each test and each
// data row. A slot ending in _data fills the table for the slot with the same name.
class TestProfileRepository : public QObject {
    Q_OBJECT
private slots:
    void init();

    void loadsWhatIsOnDisk();
    void brokenFileLoadsEmptyAndIsReplacedByFirstEdit_data();
    void brokenFileLoadsEmptyAndIsReplacedByFirstEdit();
    void damagedFileThatCannotBeCopiedIsNeverSavedOver();
    void missingFileIsNotDamaged();
    void selectWritesOnlyOnChange();
    void deleteProfileRepairsSelection_data();
    void deleteProfileRepairsSelection();
    void deleteSubscriptionRemovesExactlyItsProfiles();
    void updateSubscriptionEditsInPlace();
    void failedSaveLeavesMemoryAndDiskAlone_data();
    void failedSaveLeavesMemoryAndDiskAlone();
    void toProfileCopiesByKind();
    void dropDuplicates_data();
    void dropDuplicates();

private:
    // Owns the folder of the running test. Assigning a new one in init() destroys the one before
    // it.
    std::unique_ptr<TempDataDir> m_dir;
    QString m_path;
};

void TestProfileRepository::init()
{
    m_dir = std::make_unique<TempDataDir>();
    m_path = m_dir->file(QStringLiteral("data/profiles.json"));
}

void TestProfileRepository::loadsWhatIsOnDisk()
{
    StoredData d;
    d.subscriptions << subscription(QStringLiteral("s1"));
    d.profiles << profile(QStringLiteral("a")) << profile(QStringLiteral("b"), QStringLiteral("s1"));
    d.selectedProfileId = QStringLiteral("b");
    // toJson() without arguments gives indented text, while the repository saves compact JSON, so
    // loading must not depend on the layout.
    QVERIFY(writeFile(m_path, QJsonDocument(d.toJson()).toJson()));

    ProfileRepository repo(m_path, DeviceIdentity());
    QCOMPARE(repo.storedData(), d);
    QVERIFY(repo.subscription(QStringLiteral("s1")));
    // An unknown id gives a null pointer, so a caller has to check the result before using it.
    QCOMPARE(repo.subscription(QStringLiteral("nope")), nullptr);
}

void TestProfileRepository::brokenFileLoadsEmptyAndIsReplacedByFirstEdit_data()
{
    QTest::addColumn<QByteArray>("content");
    // Valid JSON, but the root is not an object, and that already counts as damage.
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("garbage") << QByteArray("\x01not json{");
    // A file of zero bytes is damaged, unlike a file that does not exist.
    QTest::newRow("empty") << QByteArray();
    // The first profile is complete here, yet nothing is salvaged from it: the test expects empty
    // data.
    QTest::newRow("cut short") << QByteArray(R"({"profiles":[{"id":"a","name":"A"},{"id":"b","na)");
}

void TestProfileRepository::brokenFileLoadsEmptyAndIsReplacedByFirstEdit()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(m_path, content));
    // The original is open to its owner alone, so the copy made on loading can be held to the same
    // limit below.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The log is shared by the whole process. Clearing it ensures that the message found below
    // comes from this row.
    AppLog::instance().clear();

    ProfileRepository repo(m_path, DeviceIdentity());
    QCOMPARE(repo.storedData(), StoredData());
    QVERIFY(repo.loadedDamaged());
    QCOMPARE(readFile(m_path), content); // loading never writes
    QCOMPARE(readFile(m_path + QStringLiteral(".damaged")), content);
    // permissions() also reports bits for the owner and the current user. The mask leaves those
    // out, as the check is about access by group and others.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(m_path + QStringLiteral(".damaged")) & others, QFileDevice::Permissions());
    QVERIFY(AppLog::instance().text().contains(QLatin1String("profiles.json is damaged")));

    QCOMPARE(repo.select(QStringLiteral("x")), QString());
    // The bytes are compared exactly: compact JSON that leaves out the empty lists and carries
    // over nothing of the broken content.
    QCOMPARE(readFile(m_path), QByteArray(R"({"selectedProfileId":"x"})"));
    QCOMPARE(readFile(m_path + QStringLiteral(".damaged")), content);
}

// With no copy kept, the broken file is the last trace of its data. keptDamaged() is then false,
// and an edit returns an error instead of replacing the file.
void TestProfileRepository::damagedFileThatCannotBeCopiedIsNeverSavedOver()
{
    const QByteArray content(R"({"profiles":[{"id":"a")");
    QVERIFY(writeFile(m_path, content));
    // A folder in the copy's place: no copy can be made.
    QVERIFY(QDir().mkpath(m_path + QStringLiteral(".damaged/x")));

    ProfileRepository repo(m_path, DeviceIdentity());
    QVERIFY(repo.loadedDamaged());
    QVERIFY(!repo.keptDamaged());
    QVERIFY(!repo.select(QStringLiteral("x")).isEmpty());
    QCOMPARE(readFile(m_path), content);
}

void TestProfileRepository::missingFileIsNotDamaged()
{
    ProfileRepository repo(m_path, DeviceIdentity());
    QVERIFY(!repo.loadedDamaged());
    QVERIFY(!QFile::exists(m_path + QStringLiteral(".damaged")));
}

void TestProfileRepository::selectWritesOnlyOnChange()
{
    ProfileRepository repo(m_path, DeviceIdentity());
    QSignalSpy changed(&repo, &ProfileRepository::dataChanged);

    // A new repository already has an empty selection, so this is no change: it succeeds without a
    // signal and without creating the file.
    QCOMPARE(repo.select(QString()), QString());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(m_path));

    // An id that names no profile is stored as given.
    QCOMPARE(repo.select(QStringLiteral("ghost")), QString());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(onDisk(m_path).selectedProfileId, QStringLiteral("ghost"));

    // With the file removed, a needless second save would show itself by bringing the file back.
    QVERIFY(QFile::remove(m_path));
    QCOMPARE(repo.select(QStringLiteral("ghost")), QString());
    QCOMPARE(changed.count(), 1);
    QVERIFY(!QFile::exists(m_path));
}

// Each row starts with a, b and c. A selection that still names a remaining profile stays;
// otherwise the first remaining one is taken. Deleting the selected a leaves b and c and selects
// b.
void TestProfileRepository::deleteProfileRepairsSelection_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("selectedAfter");

    const QStringList bc {"b", "c"};
    QTest::newRow("selected one goes") << "a"
                                       << "a" << bc << "b";
    QTest::newRow("other one goes") << "c"
                                    << "a" << bc << "c";
    // An empty selection is repaired too: deleting b, which was not selected, still ends with a
    // selected.
    QTest::newRow("nothing selected") << ""
                                      << "b" << QStringList {"a", "c"} << "a";
    QTest::newRow("stale selection") << "ghost"
                                     << "b" << QStringList {"a", "c"} << "a";
    // An unknown id is no error. The shared checks expect one dataChanged here as well, although
    // the list and the selection stay the same.
    QTest::newRow("unknown id") << "b"
                                << "zzz" << QStringList {"a", "b", "c"} << "b";
}

void TestProfileRepository::deleteProfileRepairsSelection()
{
    QFETCH(QString, selected);
    QFETCH(QString, deleted);
    QFETCH(QStringList, remaining);
    QFETCH(QString, selectedAfter);

    StoredData d;
    d.profiles << profile("a") << profile("b") << profile("c");
    d.selectedProfileId = selected;
    QVERIFY(saveJsonObject(m_path, d.toJson()));

    ProfileRepository repo(m_path, DeviceIdentity());
    QSignalSpy changed(&repo, &ProfileRepository::dataChanged);
    QCOMPARE(repo.deleteProfile(deleted), QString());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(ids(repo.storedData()), remaining);
    QCOMPARE(repo.storedData().selectedProfileId, selectedAfter);
    QCOMPARE(onDisk(m_path), repo.storedData());
}

void TestProfileRepository::deleteSubscriptionRemovesExactlyItsProfiles()
{
    StoredData d;
    d.subscriptions << subscription("s1") << subscription("s2");
    // The profiles of both subscriptions are mixed with free ones, so removal has to go by
    // subscriptionId and keep the order of the rest.
    d.profiles << profile("h1") << profile("a1", "s1") << profile("b1", "s2") << profile("a2", "s1") << profile("h2");
    d.selectedProfileId = "a2";
    QVERIFY(saveJsonObject(m_path, d.toJson()));

    ProfileRepository repo(m_path, DeviceIdentity());
    QCOMPARE(repo.deleteSubscription("s1"), QString());
    QCOMPARE(ids(repo.storedData()), (QStringList {"h1", "b1", "h2"}));
    QCOMPARE(repo.storedData().subscriptions.size(), 1);
    QCOMPARE(repo.storedData().subscriptions.first().id, QStringLiteral("s2"));
    // The selected a2 went with s1, so the selection moves to h1, the first profile left.
    QCOMPARE(repo.storedData().selectedProfileId, QStringLiteral("h1"));

    // The last profiles gone: the selection is empty.
    QCOMPARE(repo.deleteSubscription("s2"), QString());
    QCOMPARE(repo.deleteProfile("h1"), QString());
    QCOMPARE(repo.deleteProfile("h2"), QString());
    QCOMPARE(repo.storedData().selectedProfileId, QString());
    QCOMPARE(onDisk(m_path), StoredData());
}

void TestProfileRepository::updateSubscriptionEditsInPlace()
{
    StoredData d;
    d.subscriptions << subscription("s1") << subscription("s2");
    QVERIFY(saveJsonObject(m_path, d.toJson()));

    ProfileRepository repo(m_path, DeviceIdentity());
    // The callback edits the stored subscription through a reference. Choosing the second entry
    // shows that the id is looked up and s1 is left alone.
    QCOMPARE(repo.updateSubscription("s2", [](Subscription &s) { s.customName = "mine"; }), QString());
    QCOMPARE(repo.subscription("s2")->customName, QStringLiteral("mine"));
    QCOMPARE(repo.subscription("s1")->customName, QString());
    QCOMPARE(onDisk(m_path), repo.storedData());
}

// The rows break the save at different stages. With false, a plain file stands where the folder
// should be; with true, the folder is fine but a directory occupies the name of the file.
void TestProfileRepository::failedSaveLeavesMemoryAndDiskAlone_data()
{
    QTest::addColumn<bool>("commitFails");
    QTest::newRow("folder cannot be made") << false;
    QTest::newRow("file cannot be replaced") << true;
}

void TestProfileRepository::failedSaveLeavesMemoryAndDiskAlone()
{
    QFETCH(bool, commitFails);

    // Tests run as root, so permissions cannot make the save fail: a folder
    // in the file's place (or a file in its folder's place) does.
    const QString folder = m_dir->file("store");
    const QString path = folder + "/profiles.json";
    StoredData d;
    d.profiles << profile("a") << profile("b");
    d.selectedProfileId = "a";
    QVERIFY(saveJsonObject(path, d.toJson()));

    ProfileRepository repo(path, DeviceIdentity());
    QCOMPARE(repo.storedData(), d);
    // The data is already loaded, so breaking the path now affects only saving.
    if (commitFails) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writeFile(folder, "not a folder"));
    }

    QSignalSpy changed(&repo, &ProfileRepository::dataChanged);
    // A failed edit must not show: the error is returned, no signal is sent and the data still
    // equals d, with both profiles and the old selection.
    const QString error = repo.deleteProfile("a");
    QVERIFY(!error.isEmpty());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(repo.storedData(), d);

    QVERIFY(!repo.select("b").isEmpty());
    QCOMPARE(repo.storedData().selectedProfileId, QStringLiteral("a"));
    QCOMPARE(changed.count(), 0);
}

void TestProfileRepository::toProfileCopiesByKind()
{
    const Profile link = ProfileRepository::toProfile(linkServer("L", "203.0.113.5"), "s9");
    QCOMPARE(link.name, QStringLiteral("L"));
    QCOMPARE(link.subscriptionId, QStringLiteral("s9"));
    QVERIFY(link.outbound);
    QCOMPARE(link.address, QStringLiteral("203.0.113.5"));
    QCOMPARE(link.port, 443);
    QVERIFY(link.engineJson.isEmpty());
    QVERIFY(link.transport.isEmpty());
    // The pattern is anchored at both ends, so it accepts a lower-case UUID only without braces.
    QVERIFY(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(link.id).hasMatch());

    ImportedServer both = jsonServer("J", R"({"outbounds":[]})");
    both.outbound = linkServer("x", "192.0.2.1").outbound; // JSON wins
    const Profile json = ProfileRepository::toProfile(both, {});
    QVERIFY(!json.outbound);
    QCOMPARE(json.engineJson, both.engineJson);
    QCOMPARE(json.address, both.address);
    QCOMPARE(json.port, both.port);
    QCOMPARE(json.description, both.description);
    QCOMPARE(json.transport, both.transport);
    QVERIFY(json.id != link.id);
}

// A duplicate needs the same name and the same configuration; one of the two alone is not enough.
// The first occurrence stays, so A, B, A becomes A, B.
void TestProfileRepository::dropDuplicates_data()
{
    QTest::addColumn<QList<ImportedServer>>("servers");
    QTest::addColumn<QStringList>("keptNames");
    QTest::addColumn<QStringList>("keptAddresses");

    const auto A = linkServer("A", "203.0.113.1");
    const auto B = linkServer("B", "203.0.113.2");
    QTest::newRow("A B A'") << QList {A, B, A} << QStringList {"A", "B"} << QStringList {"203.0.113.1", "203.0.113.2"};
    QTest::newRow("same config, other name") << QList {A, linkServer("A2", "203.0.113.1")} << QStringList {"A", "A2"}
                                             << QStringList {"203.0.113.1", "203.0.113.1"};
    QTest::newRow("same name, other config") << QList {A, linkServer("A", "203.0.113.9")} << QStringList {"A", "A"}
                                             << QStringList {"203.0.113.1", "203.0.113.9"};
    // Key order and white space do not count, so the JSON is compared by content and not as text.
    QTest::newRow("json differs only in form")
        << QList {jsonServer("J", R"({"b":1,"a":[1, 2]})"), jsonServer("J", "{ \"a\" : [1,2],\n\"b\":1 }")}
        << QStringList {"J"} << QStringList {"198.51.100.1"};
    QTest::newRow("json differs in content") << QList {jsonServer("J", R"({"a":1})"), jsonServer("J", R"({"a":2})")}
                                             << QStringList {"J", "J"} << QStringList {"198.51.100.1", "198.51.100.1"};
}

void TestProfileRepository::dropDuplicates()
{
    QFETCH(QList<ImportedServer>, servers);
    QFETCH(QStringList, keptNames);
    QFETCH(QStringList, keptAddresses);

    const qsizetype before = servers.size();
    // The list is shortened in place and the number of removed servers returned, so the old size
    // is taken first. For A, B, A that is 3 minus 2 kept names, or 1.
    QCOMPARE(ProfileRepository::dropDuplicates(servers), int(before - keptNames.size()));
    QStringList names, addresses;
    for (const ImportedServer &s : servers) {
        names << s.name;
        // The address lives in the outbound for link servers and on the server itself for JSON
        // ones.
        addresses << (s.outbound ? s.outbound->address : s.address);
    }
    QCOMPARE(names, keptNames);
    QCOMPARE(addresses, keptAddresses);
}

// Runs without a GUI, so no display is needed. The class uses Q_OBJECT in a .cpp file, which is
// why the generated moc file is included below.
QTEST_GUILESS_MAIN(TestProfileRepository)
#include "tst_profile_repository.moc"
