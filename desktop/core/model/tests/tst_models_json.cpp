/*
 * Checks how the model types are read from and written to JSON, and how that JSON is kept on disk.
 * Table rows pass small inputs through normalize(), which reads and rewrites them, so defaults,
 * fallbacks and dropped keys show in the output text. Fully filled objects then make the trip
 * through memory and through a file, compared both as objects and as bytes. The remaining tests
 * cover file permissions, failed saves and unreadable content. Tests that touch the disk each
 * create their own temporary directory.
 */
#include "model/Models.h"
#include "util/AtomicFile.h"
#include "JsonFixtures.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QtTest>
#include <sys/stat.h>

using namespace tavrine;
using tavrine::test::obj;

namespace {

// QJsonObject keeps its keys sorted and the compact form has no spaces, so equal objects give
// equal bytes. Expected texts in the rows therefore list their keys in alphabetical order.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Reads a record of the named kind and writes it back: the written text shows
// every field exactly as it was read.
QByteArray normalize(const QString &kind, const QByteArray &input)
{
    const QJsonObject o = obj(input);
    if (kind == QLatin1String("outbound"))
        return compact(Outbound::fromJson(o).toJson());
    if (kind == QLatin1String("profile"))
        return compact(Profile::fromJson(o).toJson());
    if (kind == QLatin1String("subscription"))
        return compact(Subscription::fromJson(o).toJson());
    // Any kind other than the three above ends here, including a misspelt one; the rows use
    // "stored".
    return compact(StoredData::fromJson(o).toJson());
}

// Values are chosen to differ from the defaults where the writer would otherwise leave the key
// out. For example, autoUpdate and routingEnabled default to true and are set to false here. A
// field added to Subscription needs a value here too, or the round trip cannot notice its loss.
Subscription fullSubscription()
{
    Subscription s;
    s.id = QStringLiteral("6f1c3a52-8d0e-4c5a-9d9b-2b4f1e0a7c11");
    s.url = QStringLiteral("https://sub.example.test/s/abc?x=1");
    // Non-ASCII text has to survive the conversion to UTF-8 and back.
    s.name = QStringLiteral("Провайдер");
    s.updatedAt = 1765000000123;
    s.upload = 123456789012;
    s.download = 987654321098;
    // This is 2 to the power of 40, so narrowing the counter to 32 bits anywhere on the way would
    // show.
    s.total = 1099511627776;
    s.expire = 1767225600;
    s.updateIntervalHours = 12;
    s.supportUrl = QStringLiteral("https://t.example.test/support");
    s.webPageUrl = QStringLiteral("https://example.test");
    // The line break has to be escaped in the JSON text and restored on reading.
    s.announce = QStringLiteral("Line one\nline two");
    s.pingOnOpen = true;
    s.pingResult = QStringLiteral("ICON");
    s.pingColor = QStringLiteral("AVAILABILITY");
    s.customName = QStringLiteral("My VPN");
    s.pinned = true;
    s.hideSettings = true;
    s.encrypted = true;
    s.hideSettingsByUser = false;
    s.encryptedByUser = true;
    s.allowInsecure = true;
    s.hwidInCookie = true;
    s.sendHwid = false;
    s.autoUpdate = false;
    s.autoUpdateHours = 6;
    s.updateOnOpen = true;
    s.sort = ServerSort::Ping;
    s.requestTimeoutSeconds = 9;
    s.routingEnabled = false;
    s.routingProfileId = QStringLiteral("r1");
    s.hwidRequired = true;
    s.autoConnect = true;
    // LastUsed would not do here, because the writer omits it as the default.
    s.autoConnectType = AutoConnectType::Random;
    s.expireNotify = true;
    s.expireBanner = true;
    s.renewUrl = QStringLiteral("https://example.test/renew");
    // The colour is red because blue is the default and is not written.
    s.info = SubscriptionInfo {QStringLiteral("Hello"), QStringLiteral("red"), QStringLiteral("Open"),
                               QStringLiteral("https://example.test/info")};
    s.fallbackUrl = QStringLiteral("https://mirror.example.test/s/abc");
    s.userAgent = QStringLiteral("agent/1.0");
    s.userAgentByProvider = true;
    s.notifyUpdates = true;
    s.deviceHwid = QStringLiteral("hw-1");
    s.deviceOs = QStringLiteral("Linux");
    s.deviceOsVersion = QStringLiteral("12");
    s.deviceModel = QStringLiteral("Deck");
    return s;
}

// Fills fields that belong to different transports at once. The result need not describe a working
// server, since only storage is tested.
Outbound fullOutbound()
{
    Outbound o;
    o.protocol = Protocol::Vless;
    // An IPv6 address is held without brackets.
    o.address = QStringLiteral("2001:db8::1");
    o.port = 443;
    o.credential = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    o.encryption = QStringLiteral("none");
    o.flow = QStringLiteral("xtls-rprx-vision");
    o.network = QStringLiteral("xhttp");
    o.security = QStringLiteral("reality");
    o.sni = QStringLiteral("www.example.test");
    o.fingerprint = QStringLiteral("chrome");
    o.alpn = {QStringLiteral("h2"), QStringLiteral("http/1.1")};
    o.allowInsecure = true;
    o.pinnedPeerCertSha256 = QStringLiteral("ab:cd");
    o.verifyPeerCertByName = QStringLiteral("cdn.example.test");
    o.publicKey = QStringLiteral("pk");
    o.shortId = QStringLiteral("0123abcd");
    o.spiderX = QStringLiteral("/spider");
    o.headerType = QStringLiteral("http");
    o.host = QStringLiteral("a.test,b.test");
    o.path = QStringLiteral("/p?ed=2048");
    o.serviceName = QStringLiteral("svc");
    o.mode = QStringLiteral("packet-up");
    o.authority = QStringLiteral("auth");
    // Text that is itself JSON; its quotes must come back character for character.
    o.xhttpExtra = QStringLiteral("{\"a\":1}");
    return o;
}

} // namespace

class TestModelsJson : public QObject {
    Q_OBJECT
private slots:
    void reading_data();
    void reading();
    void fullSetRoundTripIsByteStable();
    void addressDifferenceSurvives();
    void savedFileIsPrivateAndAtomic();
    void brokenFilesReadAsEmpty_data();
    void brokenFilesReadAsEmpty();
};

// Each row gives the record kind, the text to read and the text expected after writing it back.
// Keys missing from the expected text were either dropped on reading or equal to their default on
// writing.
void TestModelsJson::reading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("empty stored data") << "stored" << QByteArray("{}") << QByteArray("{}");
    // Keys the model does not know are lost at the next save.
    QTest::newRow("unknown keys dropped")
        << "stored" << QByteArray(R"({"x":1,"selectedProfileId":"p"})") << QByteArray(R"({"selectedProfileId":"p"})");
    QTest::newRow("non-array lists") << "stored" << QByteArray(R"({"profiles":{},"subscriptions":"x"})")
                                     << QByteArray("{}");
    // An entry of the wrong type is not skipped: it becomes a blank profile, and id and name are
    // written even when empty.
    QTest::newRow("number as profile") << "stored" << QByteArray(R"({"profiles":[5]})")
                                       << QByteArray(R"({"profiles":[{"id":"","name":""}]})");

    // Address, credential, port and protocol are written whatever their value; the other fields
    // appear only when they differ from their defaults.
    QTest::newRow("minimal outbound") << "outbound"
                                      << QByteArray(R"({"address":"a","credential":"c","port":1,"protocol":"TROJAN"})")
                                      << QByteArray(R"({"address":"a","credential":"c","port":1,"protocol":"TROJAN"})");
    QTest::newRow("lower-case protocol falls back")
        << "outbound" << QByteArray(R"({"protocol":"vmess"})")
        << QByteArray(R"({"address":"","credential":"","port":0,"protocol":"VLESS"})");
    // A missing network takes a default that is not empty, so an empty one counts as a difference
    // and is written.
    QTest::newRow("empty network kept")
        << "outbound" << QByteArray(R"({"network":""})")
        << QByteArray(R"({"address":"","credential":"","network":"","port":0,"protocol":"VLESS"})");
    // A present key of the wrong type reads as empty text instead of the default, hence both keys
    // appear in the output.
    QTest::newRow("non-string network and security")
        << "outbound" << QByteArray(R"({"network":5,"security":true})")
        << QByteArray(R"({"address":"","credential":"","network":"","port":0,"protocol":"VLESS","security":""})");
    // Qt's toInt() gives 0 for a number that is not whole, so 443.5 does not become 443. The next
    // row shows the same for 4294967296, which does not fit an int.
    QTest::newRow("fractional and huge ports")
        << "outbound" << QByteArray(R"({"port":443.5})")
        << QByteArray(R"({"address":"","credential":"","port":0,"protocol":"VLESS"})");
    QTest::newRow("port beyond 32 bits") << "outbound" << QByteArray(R"({"port":4294967296})")
                                         << QByteArray(R"({"address":"","credential":"","port":0,"protocol":"VLESS"})");
    // The wrong entry turns into empty text, so the list keeps its length and order.
    QTest::newRow("alpn with non-string")
        << "outbound" << QByteArray(R"({"alpn":["h2",3]})")
        << QByteArray(R"({"address":"","alpn":["h2",""],"credential":"","port":0,"protocol":"VLESS"})");
    QTest::newRow("allowInsecure wrong type")
        << "outbound" << QByteArray(R"({"allowInsecure":"true"})")
        << QByteArray(R"({"address":"","credential":"","port":0,"protocol":"VLESS"})");

    // The profile takes address and port from its outbound when it has none of its own, and they
    // are not repeated on writing because both sides agree.
    QTest::newRow("profile takes outbound address")
        << "profile" << QByteArray(R"({"id":"i","name":"n","outbound":{"address":"h","port":8}})")
        << QByteArray(
               R"({"id":"i","name":"n","outbound":{"address":"h","credential":"","port":8,"protocol":"VLESS"}})");
    // Only the address differs from the outbound, so it is written while port 8 is left out.
    QTest::newRow("profile with own address")
        << "profile" << QByteArray(R"({"address":"other","id":"i","name":"n","outbound":{"address":"h","port":8}})")
        << QByteArray(
               R"({"address":"other","id":"i","name":"n","outbound":{"address":"h","credential":"","port":8,"protocol":"VLESS"}})");
    // A value that is not an object counts as no outbound, so the profile's own address is
    // written. The port given as text reads as 0 and is omitted.
    QTest::newRow("profile outbound not an object")
        << "profile" << QByteArray(R"({"outbound":"x","address":"h","port":"9"})")
        << QByteArray(R"({"address":"h","id":"","name":""})");
    QTest::newRow("profile json server")
        << "profile" << QByteArray(R"({"engineJson":"{}","port":443,"transport":"WS · TLS","id":5})")
        << QByteArray(R"({"engineJson":"{}","id":"","name":"","port":443,"transport":"WS · TLS"})");

    QTest::newRow("default subscription")
        << "subscription" << QByteArray("{}") << QByteArray(R"({"id":"","name":"","url":""})");
    // For a flag that defaults to true, only false needs a key; routingEnabled true vanishes from
    // the output.
    QTest::newRow("true-default bools written only as false")
        << "subscription" << QByteArray(R"({"autoUpdate":false,"routingEnabled":true})")
        << QByteArray(R"({"autoUpdate":false,"id":"","name":"","url":""})");
    // For notifyUpdates a present key of the wrong type reads as false and is written, which keeps
    // it distinct from an absent key. An explicit false for encryptedByUser is kept in the same
    // way.
    QTest::newRow("optional bools")
        << "subscription" << QByteArray(R"({"sendHwid":"yes","notifyUpdates":"yes","encryptedByUser":false})")
        << QByteArray(R"({"encryptedByUser":false,"id":"","name":"","notifyUpdates":false,"url":""})");
    // Two ways of reading numbers show here: expire and total are cut toward zero, 99.9 to 99 and
    // -5.5 to -5, while the timeout of 7.5 becomes 0.
    QTest::newRow("fractional numbers")
        << "subscription"
        << QByteArray(R"({"requestTimeoutSeconds":7.5,"autoUpdateHours":7.5,"expire":99.9,"total":-5.5})")
        << QByteArray(R"({"expire":99,"id":"","name":"","requestTimeoutSeconds":0,"total":-5,"url":""})");
    // Numbers given as text are not parsed; these keys end up as if they were missing.
    QTest::newRow("numbers as text") << "subscription"
                                     << QByteArray(
                                            R"({"expire":"99","requestTimeoutSeconds":"7","updateIntervalHours":"3"})")
                                     << QByteArray(R"({"id":"","name":"","url":""})");
    // The lower-case sort name is unknown and leaves the sort unset.
    QTest::newRow("sort and connect type")
        << "subscription" << QByteArray(R"({"sort":"ping","autoConnectType":"LOWEST_DELAY"})")
        << QByteArray(R"({"autoConnectType":"LOWEST_DELAY","id":"","name":"","url":""})");
    QTest::newRow("sort kept") << "subscription" << QByteArray(R"({"sort":"NAME","autoConnectType":"LAST_USED"})")
                               << QByteArray(R"({"id":"","name":"","sort":"NAME","url":""})");
    QTest::newRow("info without colour") << "subscription" << QByteArray(R"({"info":{"text":"t"}})")
                                         << QByteArray(R"({"id":"","info":{"text":"t"},"name":"","url":""})");
    QTest::newRow("info with blue colour") << "subscription" << QByteArray(R"({"info":{"text":"t","color":"blue"}})")
                                           << QByteArray(R"({"id":"","info":{"text":"t"},"name":"","url":""})");
    // A colour of the wrong type reads as empty, which differs from the default blue and is
    // therefore written. The text is written even when empty.
    QTest::newRow("info colour wrong type")
        << "subscription" << QByteArray(R"({"info":{"color":1}})")
        << QByteArray(R"({"id":"","info":{"color":"","text":""},"name":"","url":""})");
    QTest::newRow("info not an object") << "subscription" << QByteArray(R"({"info":"t"})")
                                        << QByteArray(R"({"id":"","name":"","url":""})");
}

void TestModelsJson::reading()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, written);
    QCOMPARE(normalize(kind, input), written);
}

// Object equality catches a field that is lost or altered, and comparing the bytes of two writes
// catches output that changes from one save to the next.
void TestModelsJson::fullSetRoundTripIsByteStable()
{
    StoredData d;
    // The second, default subscription covers the case where nearly every key is left out.
    d.subscriptions = {fullSubscription(), Subscription()};
    Profile shareLink;
    shareLink.id = QStringLiteral("0d6e4079-e6f4-4cd2-a5e8-3d1c6f1b1b11");
    // The flag lies outside the 16-bit range, so it takes surrogate pairs in QString and four-byte
    // sequences in UTF-8.
    shareLink.name = QStringLiteral("🇩🇪 Frankfurt");
    shareLink.subscriptionId = d.subscriptions[0].id;
    shareLink.outbound = fullOutbound();
    // Equal to the outbound's address, so it is left out of the JSON and must be filled in again
    // on reading.
    shareLink.address = shareLink.outbound->address;
    shareLink.port = 8443; // differs from the outbound's
    shareLink.description = QStringLiteral("fast");
    shareLink.transport = QStringLiteral("VLESS · XHTTP · REALITY");
    // Has no outbound, so its address and port can come only from its own keys.
    Profile json;
    json.id = QStringLiteral("9a0e4079-e6f4-4cd2-a5e8-3d1c6f1b1b22");
    json.name = QStringLiteral("Hand");
    json.engineJson = QStringLiteral(R"({"outbounds":[{"protocol":"freedom"}]})");
    json.address = QStringLiteral("10.0.0.1");
    json.port = 1080;
    d.profiles = {shareLink, json};
    d.selectedProfileId = json.id;

    const QByteArray first = compact(d.toJson());
    const StoredData back = StoredData::fromJson(obj(first));
    QVERIFY(back == d);
    QCOMPARE(compact(back.toJson()), first);

    test::TempDataDir tmp;
    const QString path = tmp.file(QStringLiteral("profiles.json"));
    QVERIFY(saveJsonObject(path, d.toJson()));
    // The file must hold the compact text exactly, with no indentation or final line break.
    QCOMPARE(test::readFile(path), first);
    QVERIFY(StoredData::fromJson(readJsonObject(path)) == d);
}

// A profile's own address must not be overwritten by the outbound's, neither on the first reading
// nor after a rewrite.
void TestModelsJson::addressDifferenceSurvives()
{
    const QByteArray file = R"({"profiles":[{"address":"b","id":"1","name":"x","outbound":{"address":"a","port":1}}]})";
    const StoredData d = StoredData::fromJson(obj(file));
    QCOMPARE(d.profiles[0].address, QStringLiteral("b"));
    QCOMPARE(d.profiles[0].outbound->address, QStringLiteral("a"));
    // The profile has no port key here, so the 1 comes from the outbound.
    QCOMPARE(d.profiles[0].port, 1);
    const StoredData again = StoredData::fromJson(d.toJson());
    QCOMPARE(again.profiles[0].address, QStringLiteral("b"));
}

void TestModelsJson::savedFileIsPrivateAndAtomic()
{
    test::TempDataDir tmp;
    const QString path = tmp.file(QStringLiteral("data/profiles.json"));
    // An existing world-readable file is replaced by a private one.
    QVERIFY(test::writeFile(path, "old"));
    // Gives the old file mode 0604, so the 0600 found later cannot simply have been carried over
    // from it.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QString error;
    QVERIFY(saveFileAtomically(path, "new", &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(test::readFile(path), QByteArray("new"));
    struct stat st { };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permission bits.
    QCOMPARE(st.st_mode & 0777, 0600u);

    // A save that cannot happen reports why and leaves nothing half-written.
    const QString blocked = tmp.file(QStringLiteral("data/profiles.json/inner.json"));
    // The parent of this path is a regular file, so the save fails whatever rights the user
    // running the test has.
    QVERIFY(!saveFileAtomically(blocked, "x", &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(test::readFile(path), QByteArray("new"));
}

void TestModelsJson::brokenFilesReadAsEmpty_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("garbage") << QByteArray("{not json");
    // Valid JSON, but its top level is not an object.
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("empty") << QByteArray("");
}

void TestModelsJson::brokenFilesReadAsEmpty()
{
    QFETCH(QByteArray, content);
    test::TempDataDir tmp;
    const QString path = tmp.file(QStringLiteral("profiles.json"));
    QVERIFY(test::writeFile(path, content));
    QVERIFY(readJsonObject(path).isEmpty());
    // A missing file gives the same empty object as a broken one, so the result alone does not
    // tell them apart.
    QVERIFY(readJsonObject(tmp.file(QStringLiteral("missing.json"))).isEmpty());
    QVERIFY(StoredData::fromJson(readJsonObject(path)) == StoredData());
}

QTEST_GUILESS_MAIN(TestModelsJson)
#include "tst_models_json.moc"
