// Reading routing profiles from links and JSON, writing them back in the
// outside format, and sorting rule text into site and IP rules.
#include "GeoFileWriter.h"
#include "TestSupport.h"
#include "lang/Lang.h"
#include "routing/GeoData.h"
#include "routing/RoutingImport.h"
#include "routing/RoutingStore.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tavrine;

namespace {

// The shared sample mixes regular values with awkward ones: booleans and numbers as text, odd
// letter case, padding spaces, list items that are no strings, and a key the reader does not know.
// Several tests depend on its exact values, so a change here has to be followed there.
const char *kOutside = R"({
  "Name": "Russia",
  "GlobalProxy": "true",
  "RouteOrder": "proxy-direct-block",
  "RemoteDNSType": "doh",
  "RemoteDNSDomain": "https://1.1.1.1/dns-query",
  "RemoteDNSIP": "1.1.1.1",
  "DomesticDNSType": "DoU",
  "DomesticDNSDomain": "",
  "DomesticDNSIP": " 77.88.8.8 ",
  "Geoipurl": "https://example.com/geoip.dat",
  "Geositeurl": "https://example.com/geosite.dat",
  "LastUpdated": "1700000000",
  "DnsHosts": {"dns.example": "10.0.0.1", "bad": 5},
  "DirectSites": ["geosite:ru", " domain:example.ru ", 7, ""],
  "DirectIp": ["geoip:ru", "10.0.0.0/8"],
  "ProxySites": ["geosite:youtube"],
  "ProxyIp": [],
  "BlockSites": ["geosite:category-ads-all"],
  "BlockIp": ["geoip:private"],
  "DomainStrategy": "ipondemand",
  "FakeDNS": false,
  "SomethingNew": {"ignored": true}
})";

// The URL-safe alphabet puts - and _ in place of + and /, and without padding the trailing = signs
// go; the link reader has to accept both variants.
QString b64(const QByteArray &json, bool urlSafe = false, bool padded = true)
{
    QByteArray::Base64Options options = urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    if (!padded)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(json.toBase64(options));
}

class RoutingImportTest : public testing::Test {
protected:
    // Fixes the language setting before each test, so texts do not depend on what ran earlier.
    void SetUp() override { Lang::setRussian(false); }
};

TEST_F(RoutingImportTest, OutsideJsonReadsEveryField)
{
    const RoutingImport r = RoutingImport::parse(QString::fromUtf8(kOutside));
    // Has to stop the test on failure, as the next line dereferences the optional.
    ASSERT_TRUE(r.profile) << r.error.toStdString();
    const RoutingProfile &p = *r.profile;
    EXPECT_EQ(p.name, "Russia");
    EXPECT_TRUE(p.globalProxy);
    EXPECT_FALSE(p.fakeDns);
    EXPECT_EQ(p.routeOrder, "proxy-direct-block");
    EXPECT_EQ(p.remoteDnsType, "DoH"); // any letter case, canonical spelling
    EXPECT_EQ(p.domesticDnsType, "DoU");
    // The sample has a space on either side of this address, so this also checks trimming.
    EXPECT_EQ(p.domesticDnsIp, "77.88.8.8");
    EXPECT_EQ(p.domainStrategy, "IPOnDemand");
    // Written as text in the sample and read as a number.
    EXPECT_EQ(p.lastUpdated, 1700000000);
    EXPECT_EQ(p.geoipUrl, "https://example.com/geoip.dat");
    // The host whose value is the number 5 is dropped, and it does not add to the skipped count
    // checked below.
    EXPECT_EQ(p.dnsHosts, (QMap<QString, QString> {{"dns.example", "10.0.0.1"}}));
    EXPECT_EQ(p.directDomains, (QStringList {"geosite:ru", "domain:example.ru"}));
    EXPECT_EQ(p.directIps, (QStringList {"geoip:ru", "10.0.0.0/8"}));
    EXPECT_EQ(p.blockIps, QStringList {"geoip:private"});
    EXPECT_EQ(r.skipped, 2); // the number and the empty string
    // Importing assigns no id, unlike RoutingProfile::create().
    EXPECT_TRUE(p.id.isEmpty());
    EXPECT_EQ(r.action, RoutingImport::Add);
}

TEST_F(RoutingImportTest, EveryLinkFormCarriesTheProfile)
{
    const QByteArray json = QByteArray(kOutside);
    // Compact form keeps the percent-encoded link short; that row carries plain JSON in the link
    // with no Base64 around it.
    const QByteArray compact = QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
    // Each row pairs a text with the action and UI flag it must give. The scheme may be in
    // capitals or missing before the colon, and of these rows only the one with the _without_ui
    // ending turns showUi off. Text that is no link at all counts as Add.
    const struct {
        QString text;
        RoutingImport::Action action;
        bool showUi;
    } cases[] = {
        {"happ://routing/add/" + b64(json), RoutingImport::Add, true},
        {"HAPP://routing/onadd/" + b64(json), RoutingImport::OnAdd, true},
        {"incy://routing/add/" + b64(json, true, false), RoutingImport::Add, true},
        {"incy://routing/onadd/" + b64(json), RoutingImport::OnAdd, true},
        {"://routing/add/" + b64(json), RoutingImport::Add, true},
        {"tavrine://routing/add/" + b64(json), RoutingImport::Add, true},
        {"tavrine://routing/onadd_without_ui/" + b64(json), RoutingImport::OnAdd, false},
        {"tavrine://routing/add/" + QString::fromUtf8(compact.toPercentEncoding()), RoutingImport::Add, true},
        {"  " + b64(json) + "\n", RoutingImport::Add, true}, // a provider header's bare Base64
        {QString::fromUtf8(json), RoutingImport::Add, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        const RoutingImport r = RoutingImport::parse(c.text);
        ASSERT_TRUE(r.profile) << r.error.toStdString();
        EXPECT_EQ(r.profile->name, "Russia");
        EXPECT_EQ(r.profile->proxyDomains, QStringList {"geosite:youtube"});
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.showUi, c.showUi);
        EXPECT_TRUE(r.error.isEmpty());
    }
}

// A missing profile is not a failure here: only the action tells an off link from bad input, which
// also has no profile but sets an error.
TEST_F(RoutingImportTest, OffLinksCarryNoProfileAndNoError)
{
    for (const QString text : {"happ://routing/off", "tavrine://routing/off_without_ui", "incy://routing/OFF"}) {
        const RoutingImport r = RoutingImport::parse(text);
        EXPECT_EQ(r.action, RoutingImport::Off) << text.toStdString();
        EXPECT_FALSE(r.profile);
        EXPECT_TRUE(r.error.isEmpty());
    }
}

TEST_F(RoutingImportTest, BadInputGivesTheReadersErrors)
{
    const QString invalid = RoutingImport::invalidDataText();
    const QString badName = RoutingImport::invalidNameText();
    // Shows that 128 characters are too many, not where the limit lies.
    const QString longName = QString(128, QLatin1Char('x'));
    // Two kinds of failure are kept apart. Text that yields no JSON object, or an unknown link
    // action, gives the data error, and so does a file: address for a geo file even though the
    // name is good. An object whose name is missing, blank, not a string or too long gives the
    // name error.
    const struct {
        QString text;
        QString error;
    } cases[] = {
        {"happ://routing/add/!!!notbase64!!!", invalid},
        {"happ://routing/add/", invalid},
        {"happ://routing/add/" + b64("{\"Name\": \"x\""), invalid}, // JSON cut short
        {"happ://routing/add/" + b64("[1, 2]"), invalid},
        {"happ://routing/remove/abc", invalid},
        {"{\"Name\": \"x\", \"Geoipurl\": \"file:///etc/passwd\"}", invalid},
        {"just some text", invalid},
        {"{}", badName},
        {"{\"Name\": \"   \"}", badName},
        {"{\"Name\": 12}", badName},
        {"{\"Name\": \"" + longName + "\"}", badName},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.left(60).toStdString());
        const RoutingImport r = RoutingImport::parse(c.text);
        EXPECT_FALSE(r.profile);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST_F(RoutingImportTest, MissingKeysTakeTheBlankProfilesValues)
{
    // "maybe" is no boolean and "x" is no route order, so both fall back to the blank profile's
    // values, without failing the import or counting as skipped.
    const RoutingImport r = RoutingImport::parse(R"({"name": "Plain", "GlobalProxy": "maybe", "RouteOrder": "x"})");
    ASSERT_TRUE(r.profile);
    const RoutingProfile blank;
    EXPECT_EQ(r.profile->name, "Plain"); // keys match in any letter case
    EXPECT_EQ(r.profile->globalProxy, blank.globalProxy);
    EXPECT_EQ(r.profile->routeOrder, RoutingProfile::DefaultRouteOrder);
    EXPECT_EQ(r.profile->domainStrategy, blank.domainStrategy);
    EXPECT_EQ(r.profile->remoteDnsType, "DoH");
    // A blank profile has DoU here, whereas RoutingProfile::create() sets DoH for both servers.
    EXPECT_EQ(r.profile->domesticDnsType, "DoU");
    EXPECT_TRUE(r.profile->geoipUrl.isEmpty());
    EXPECT_EQ(r.skipped, 0);
}

TEST_F(RoutingImportTest, OversizedPayloadIsRefusedBeforeDecoding)
{
    QByteArray big = "{\"Name\":\"Big\",\"DirectSites\":[\"";
    // The filler alone is MaxPayloadBytes long, so the JSON around it takes the text over the
    // limit; its Base64 form is about a third longer still.
    big += QByteArray(RoutingImport::MaxPayloadBytes, 'a') + "\"]}";
    // The limit has to hold both for a link's payload and for JSON given directly.
    for (const QString &text : {"happ://routing/add/" + b64(big), QString::fromUtf8(big)}) {
        const RoutingImport r = RoutingImport::parse(text);
        EXPECT_FALSE(r.profile);
        EXPECT_EQ(r.error, RoutingImport::tooLargeText());
    }
}

TEST_F(RoutingImportTest, RuleListFormBecomesAProfile)
{
    // Of the seven items, the first two fill the lists. The port rule, the unknown outbound and
    // the plain string are skipped and counted. The disabled block rule is left out without being
    // counted, and the last rule, with neither domains nor addresses, only decides where unmatched
    // traffic goes.
    const QByteArray json = R"({
      "name": "Rules", "domainStrategy": "asis",
      "rules": [
        {"outboundTag": "direct", "domain": ["geosite:ru"], "ip": ["geoip:ru"]},
        {"outboundTag": "proxy", "domain": ["domain:example.com"]},
        {"outboundTag": "direct", "port": "443", "domain": ["x.com"]},
        {"outboundTag": "balancer-1", "domain": ["y.com"]},
        {"outboundTag": "block", "enabled": false, "domain": ["z.com"]},
        "not a rule",
        {"outboundTag": "direct", "network": "tcp,udp"}
      ]})";
    const RoutingImport r = RoutingImport::parse("v2raytun://import_route/" + b64(json));
    ASSERT_TRUE(r.profile) << r.error.toStdString();
    EXPECT_EQ(r.format, RoutingImport::Format::RuleList);
    EXPECT_EQ(r.profile->name, "Rules");
    EXPECT_EQ(r.profile->domainStrategy, "AsIs");
    // x.com is absent: a rule limited to a port is dropped whole, since keeping just its domain
    // would send all of that site's traffic direct.
    EXPECT_EQ(r.profile->directDomains, QStringList {"geosite:ru"});
    EXPECT_EQ(r.profile->directIps, QStringList {"geoip:ru"});
    EXPECT_EQ(r.profile->proxyDomains, QStringList {"domain:example.com"});
    // z.com belongs to the disabled rule, so it must not show up.
    EXPECT_TRUE(r.profile->blockDomains.isEmpty());
    // Lists in the order the rules first name them, then the rest.
    EXPECT_EQ(r.profile->routeOrder, "direct-proxy-block");
    EXPECT_FALSE(r.profile->globalProxy); // the catch-all sends the rest direct
    EXPECT_EQ(r.skipped, 3); // the port rule, the balancer rule, the string
}

TEST_F(RoutingImportTest, ExportThenImportKeepsEveryField)
{
    // The Cyrillic name makes the round trip cover text outside ASCII as well.
    RoutingProfile p = RoutingProfile::create(QStringLiteral("Мой профиль"));
    p.globalProxy = true;
    p.fakeDns = true;
    p.routeOrder = QStringLiteral("direct-block-proxy");
    p.domainStrategy = QStringLiteral("AsIs");
    p.domesticDnsType = RoutingProfile::DnsDou;
    // One IPv4 and one IPv6 address, so the colons of "::1" have to survive too.
    p.dnsHosts = {{"a.example", "1.2.3.4"}, {"b.example", "::1"}};
    p.proxyDomains = {"geosite:youtube", "full:x.com"};
    p.proxyIps = {"geoip:telegram"};
    p.blockDomains = {"regexp:^ads\\."};
    p.blockIps = {"2001:db8::/32"};
    p.directDomains = {"domain:ru"};
    p.lastUpdated = 1712345678;

    for (const QString &text : {RoutingProfile::exportLink(p), RoutingProfile::exportJson(p)}) {
        const RoutingImport r = RoutingImport::parse(text);
        ASSERT_TRUE(r.profile) << r.error.toStdString();
        RoutingProfile back = *r.profile;
        // The imported profile has no id of its own, so it takes the original's; otherwise the
        // whole-profile comparison would fail on that field alone.
        back.id = p.id;
        EXPECT_EQ(back, p);
        EXPECT_EQ(r.skipped, 0);
    }
    const QString link = RoutingProfile::exportLink(p);
    EXPECT_TRUE(link.startsWith("happ://routing/add/"));
    EXPECT_TRUE(RoutingImport::isLink(link));
    // QJsonDocument's indented output ends in a newline, which the exported text must not have.
    EXPECT_FALSE(RoutingProfile::exportJson(p).endsWith('\n'));
}

TEST_F(RoutingImportTest, LinkPrefixes)
{
    // Leading space and a scheme in capitals are accepted, and so is an add link that has lost its
    // scheme.
    for (const QString text : {"happ://routing/add/x", " INCY://routing/onadd/x", "tavrine://routing/off",
                               "v2raytun://import_route/x", "://routing/add/x"})
        EXPECT_TRUE(RoutingImport::isLink(text)) << text.toStdString();
    // Without a scheme the off form is not taken for a link, though the add form above is. JSON is
    // no link either, even though parse() reads it.
    for (const QString text : {"happ://add/x", "vless://x@y:1", "://routing/off", "routing/add/x", "{\"Name\":1}"})
        EXPECT_FALSE(RoutingImport::isLink(text)) << text.toStdString();
}

TEST(RoutingRules, ClassifySortsPiecesIntoSitesAndIps)
{
    const struct {
        const char *piece;
        bool ip;
    } cases[] = {
        {"geoip:ru", true},        {"GEOIP:RU", true},        {"geosite:ru", false},  {"Geosite:ru", false},
        {"domain:1.2.3.4", false}, {"full:x.com", false},     {"regexp:\\d+", false}, {"1.2.3.4", true},
        {"1.2.3.4/24", true},      {"255.255.255.255", true}, {"300.1.1.1", false},   {"1.2.3.4/33", false},
        {"1.2.3", false},          {"2001:db8::/32", true},   {"::1", true},          {"fe80::/1000", false},
        {"example.com", false},    {"abcd", false},           {"10.0.0.0/8", true},   {"1234.1.1.1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoutingProfile::isIpRule(QString::fromLatin1(c.piece)), c.ip) << c.piece;

    // Commas and line breaks both separate, with \r\n counting as a line break; surrounding spaces
    // and empty pieces vanish. Order is kept within each list, and so are duplicates, which is why
    // x.com appears twice.
    const RuleLists lists =
        RoutingProfile::classify("example.com, 1.2.3.4/24\n\n  geoip:ru ,, geosite:ru\r\nx.com\nx.com");
    EXPECT_EQ(lists.sites, (QStringList {"example.com", "geosite:ru", "x.com", "x.com"}));
    EXPECT_EQ(lists.ips, (QStringList {"1.2.3.4/24", "geoip:ru"}));
}

TEST(RoutingRules, CreatedProfileUsesTheDefaults)
{
    const RoutingProfile p = RoutingProfile::create("New");
    EXPECT_EQ(p.directIps.size(), 6);
    EXPECT_EQ(p.directIps.first(), "10.0.0.0/8");
    EXPECT_EQ(p.directIps.last(), "255.255.255.255");
    EXPECT_EQ(p.remoteDnsType, "DoH");
    EXPECT_EQ(p.domesticDnsType, "DoH");
    // The DoH address is built from the server's own IP, so the two fields have to change
    // together.
    EXPECT_EQ(p.remoteDnsDomain, "https://" + p.remoteDnsIp + "/dns-query");
    EXPECT_EQ(p.domesticDnsDomain, "https://" + p.domesticDnsIp + "/dns-query");
    EXPECT_NE(p.remoteDnsIp, p.domesticDnsIp);
    EXPECT_TRUE(p.geoipUrl.startsWith("https://") && p.geoipUrl.endsWith("geoip.dat"));
    EXPECT_TRUE(p.geositeUrl.startsWith("https://") && p.geositeUrl.endsWith("geosite.dat"));
    EXPECT_EQ(p.routeOrder, RoutingProfile::RouteOrders.at(1));
    // The same name twice still gives two ids.
    EXPECT_NE(RoutingProfile::create("New").id, p.id);
}

TEST(RoutingStoreFile, JsonRoundTripKeepsOwnersEntriesAndVersions)
{
    RoutingStore store;
    // This reference points into the store's owner list, so it is good only until another owner is
    // added.
    RoutingOwner &o = store.ownerOrNew("sub-1");
    o.enabled = true;
    o.selected = "A";
    o.ignoreProfile = true;
    o.providerRoutingDisabled = true;
    RoutingEntry e;
    e.profile = RoutingProfile::create("A");
    // The two files get different times and sizes, so swapping them on the way through JSON would
    // break the comparison.
    e.geoip = {1700000000, 123};
    e.geosite = {1700000001, 456};
    e.geoError = true;
    e.notAvailable = true;
    e.snapshot = e.profile;
    // Same name as the snapshot but a new id, so a mix-up of the two optional profiles would show.
    e.pending = RoutingProfile::create("A");
    e.providerGeoAt = 99;
    o.profiles = {e};
    // Has to come after the last use of o, because adding an owner may move the list's elements.
    // It also puts an owner without profiles through the round trip.
    store.ownerOrNew(RoutingStore::ServerList);

    const RoutingStore back = RoutingStore::fromJson(store.toJson());
    EXPECT_EQ(back, store);
    // The second of the pair is the entry, the first its owner; both are null for an unknown id.
    EXPECT_EQ(back.byProfileId(e.profile.id).second->profile.name, "A");
    EXPECT_EQ(back.byProfileId("nope").first, nullptr);
    // A member of the wrong type gives an empty store, not a failure.
    EXPECT_EQ(RoutingStore::fromJson(QJsonObject {{"owners", 5}}), RoutingStore());
}

TEST(GeoFiles, ReadFileNamesWhyAFileIsNoGeoFile)
{
    using namespace tavrine::test::geo;
    QTemporaryDir dir;
    // A row with codes expects an empty error, and a row without them the exact text. In html.dat
    // the first byte, "<", is 0x3C: field 7 with wire type 4, the end of a group that never began.
    // The entry in nocode.dat is well formed but holds only field 2, so it parses and then fails
    // for want of a code.
    const struct {
        const char *name;
        QByteArray bytes;
        std::optional<QStringList> codes;
        const char *error;
    } cases[] = {
        {"ok.dat", siteEntry("Google", {"google.com"}) + siteEntry("RU", {}), QStringList {"Google", "RU"}, ""},
        {"empty.dat", QByteArray(), std::nullopt, "no entries"},
        {"html.dat", "<html>", std::nullopt, "cannot parse invalid wire-format data"},
        {"nocode.dat", lengthField(1, varintField(2, 1)), std::nullopt, "an entry without a code"},
        {"written.dat", GeoData::encode({"CN", "ru"}), QStringList {"CN", "ru"}, ""},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(tavrine::test::writeFile(path, c.bytes));
        // Fresh for each row, so one row's error cannot leak into the next.
        QString error;
        EXPECT_EQ(GeoData::readFile(path, &error), c.codes) << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.name;
    }
    QString error;
    // Only the presence of an error is checked here, not its wording.
    EXPECT_FALSE(GeoData::readFile(dir.filePath("missing.dat"), &error));
    EXPECT_FALSE(error.isEmpty());
    // Uses the file the loop wrote last. tagSet() gives the codes in lower case, "CN" as "cn",
    // while readFile() above keeps them as written.
    EXPECT_EQ(GeoData::tagSet(dir.filePath("written.dat")), (QSet<QString> {"cn", "ru"}));
}

} // namespace
