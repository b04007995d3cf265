/*
 * Checks the routing value types on their own: the fixed constants, the site and IP lists by kind,
 * the JSON forms, and the lookups by owner and name. A filled profile and a blank one go through
 * JSON and must compare equal afterwards, while malformed JSON must fall back field by field. The
 * last test pins down that copies of a store share nothing a caller can notice. The tests keep no
 * common state, so they can run in any order.
 */
#include "routing/RoutingState.h"
#include "routing/RoutingStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tavrine;

namespace {

RoutingProfile filledProfile()
{
    // Starts blank and sets distinct values, so that a field lost or swapped in JSON shows up in a
    // comparison. The domestic DNS domain is left as the blank profile has it.
    RoutingProfile p;
    p.id = QStringLiteral("4b0c6f1e-8d1e-4a57-9f44-2f0b6f6c1a10");
    p.name = QStringLiteral("RU direct");
    p.directDomains = {QStringLiteral("geosite:category-ru"), QStringLiteral("domain:example.ru")};
    p.directIps = {QStringLiteral("geoip:ru"), QStringLiteral("10.0.0.0/8")};
    p.proxyDomains = {QStringLiteral("geosite:youtube")};
    p.proxyIps = {QStringLiteral("geoip:telegram")};
    p.blockDomains = {QStringLiteral("geosite:category-ads-all")};
    p.blockIps = {QStringLiteral("203.0.113.0/24")};
    p.domainStrategy = QStringLiteral("AsIs");
    p.globalProxy = true;
    p.routeOrder = QStringLiteral("proxy-block-direct");
    p.remoteDnsType = RoutingProfile::DnsDoh;
    p.remoteDnsDomain = QStringLiteral("https://dns.example/dns-query");
    p.remoteDnsIp = QStringLiteral("198.51.100.1");
    p.domesticDnsType = RoutingProfile::DnsDou;
    p.domesticDnsIp = QStringLiteral("198.51.100.2");
    // Given with b before a; the map sorts by key, so the order of writing plays no part in
    // equality.
    p.dnsHosts = {{QStringLiteral("b.example"), QStringLiteral("192.0.2.2")},
                  {QStringLiteral("a.example"), QStringLiteral("192.0.2.1")}};
    p.geoipUrl = QStringLiteral("https://files.example/geoip.dat");
    p.geositeUrl = QStringLiteral("https://files.example/geosite.dat");
    p.fakeDns = true;
    p.lastUpdated = 1767225600;
    return p;
}

} // namespace

TEST(RoutingTypes, Constants)
{
    // Six is every order of the three lists: 3 * 2 * 1.
    EXPECT_EQ(RoutingProfile::RouteOrders.size(), 6);
    EXPECT_EQ(RoutingProfile::RouteOrders.first(), QStringLiteral("block-proxy-direct"));
    EXPECT_EQ(RoutingProfile::RouteOrders.last(), QStringLiteral("direct-block-proxy"));
    // The default is tied to a position in the list, so reordering RouteOrders would change it.
    EXPECT_EQ(RoutingProfile::DefaultRouteOrder, RoutingProfile::RouteOrders.at(1));
    EXPECT_EQ(RoutingProfile::DnsDoh, QStringLiteral("DoH"));
    EXPECT_EQ(RoutingProfile::DnsDou, QStringLiteral("DoU"));
    EXPECT_EQ(RoutingStore::ServerList, QStringLiteral("0"));
}

TEST(RoutingTypes, SitesAndIpsByKind)
{
    const RoutingProfile p = filledProfile();
    struct Case {
        const char *kind;
        QStringList sites;
        QStringList ips;
    };
    // A kind that is not exactly one of the three names gives empty lists rather than an error.
    const Case cases[] = {
        {"proxy", p.proxyDomains, p.proxyIps},
        {"direct", p.directDomains, p.directIps},
        {"block", p.blockDomains, p.blockIps},
        {"Proxy", {}, {}}, // case-sensitive
        {"", {}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(p.sites(QString::fromLatin1(c.kind)), c.sites) << c.kind;
        EXPECT_EQ(p.ips(QString::fromLatin1(c.kind)), c.ips) << c.kind;
    }
}

TEST(RoutingTypes, StateRoundTripsThroughCompactText)
{
    RoutingState state;
    // The second profile is blank apart from its name, so defaults have to survive the trip as
    // well as set values.
    state.profiles = {filledProfile(), RoutingProfile {}};
    state.profiles[1].name = QStringLiteral("blank");
    state.activeId = state.profiles[0].id;

    // Goes through real text rather than only QJsonObject, so number and string encoding are
    // covered too.
    const QByteArray text = QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact);
    const RoutingState back = RoutingState::fromJson(QJsonDocument::fromJson(text).object());
    EXPECT_EQ(back, state);
    EXPECT_EQ(back.profiles[1].domainStrategy, QStringLiteral("IPIfNonMatch"));
}

TEST(RoutingTypes, EmptyStateWritesEmptyObject)
{
    EXPECT_TRUE(RoutingState {}.toJson().isEmpty());
    RoutingState onlyActive;
    onlyActive.activeId = QStringLiteral("x");
    // Only members that are set get written, so the empty profile list leaves no key behind.
    EXPECT_EQ(onlyActive.toJson().keys(), QStringList {QStringLiteral("activeId")});
}

TEST(RoutingTypes, LenientReading)
{
    // Wrong types stand beside valid values, to show that a bad member costs only itself and not
    // the profile or the list around it.
    const QJsonObject json = QJsonDocument::fromJson(R"({
        "profiles": [
            {"name": 5, "routeOrder": "Block-Direct-Proxy", "proxyDomains": "geosite:x",
             "directIps": ["geoip:ru", 7], "dnsHosts": {"h": "192.0.2.9", "bad": 1},
             "lastUpdated": 12.5, "globalProxy": "yes"},
            "not an object",
            {"routeOrder": "direct-proxy-block", "remoteDnsType": "DoU", "domesticDnsType": "DoH"}
        ],
        "activeId": 42
    })")
                                 .object();
    const RoutingState state = RoutingState::fromJson(json);
    // The plain string still takes a place as a blank profile, so later items keep their
    // positions. The store's owner and profile lists differ here: they drop such items.
    ASSERT_EQ(state.profiles.size(), 3);
    EXPECT_TRUE(state.activeId.isEmpty());

    const RoutingProfile &first = state.profiles[0];
    EXPECT_TRUE(first.name.isEmpty());
    EXPECT_EQ(first.routeOrder, RoutingProfile::DefaultRouteOrder); // case counts
    EXPECT_TRUE(first.proxyDomains.isEmpty());
    // The 7 is dropped and the string beside it stays.
    EXPECT_EQ(first.directIps, QStringList {QStringLiteral("geoip:ru")});
    EXPECT_EQ(first.dnsHosts.size(), 1);
    // 12.5 is not a whole number and reads as 0, not as 12.
    EXPECT_EQ(first.lastUpdated, 0);
    // The text "yes" does not count as a boolean.
    EXPECT_FALSE(first.globalProxy);
    // Missing DNS types read as DoH remote and DoU domestic.
    EXPECT_EQ(first.remoteDnsType, RoutingProfile::DnsDoh);
    EXPECT_EQ(first.domesticDnsType, RoutingProfile::DnsDou);

    EXPECT_EQ(state.profiles[1], RoutingProfile {});
    EXPECT_EQ(state.profiles[2].routeOrder, QStringLiteral("direct-proxy-block"));
    EXPECT_EQ(state.profiles[2].remoteDnsType, RoutingProfile::DnsDou);
    EXPECT_EQ(state.profiles[2].domesticDnsType, RoutingProfile::DnsDoh);

    EXPECT_TRUE(RoutingState::fromJson(QJsonObject {{QStringLiteral("profiles"), 3}}).profiles.isEmpty());
}

TEST(RoutingTypes, LookupsByOwnerAndName)
{
    RoutingStore store;
    RoutingOwner manual;
    manual.id = RoutingStore::ServerList;
    RoutingEntry a;
    a.profile.name = QStringLiteral("A");
    a.profile.id = QStringLiteral("first");
    // Same name but another id, so the lookup by name has two candidates.
    RoutingEntry a2 = a;
    a2.profile.id = QStringLiteral("second");
    manual.profiles = {a, a2};
    RoutingOwner sub;
    sub.id = QStringLiteral("Sub-1");
    store.owners = {manual, sub};

    // Stops the test if the owner is missing, since the pointer is dereferenced below.
    ASSERT_NE(store.owner(QStringLiteral("0")), nullptr);
    EXPECT_EQ(store.owner(QStringLiteral("sub-1")), nullptr); // case-sensitive
    EXPECT_EQ(store.owner(QStringLiteral("Sub-1"))->id, QStringLiteral("Sub-1"));
    const RoutingOwner *owner = store.owner(QStringLiteral("0"));
    ASSERT_NE(owner->find(QStringLiteral("A")), nullptr);
    EXPECT_EQ(owner->find(QStringLiteral("A"))->profile.id, QStringLiteral("first")); // the first match
    EXPECT_EQ(owner->find(QStringLiteral("a")), nullptr);

    // A change through the lookups reaches this store only, never a copy
    // that shares its lists.
    const RoutingStore before = store;
    store.owner(QStringLiteral("0"))->find(QStringLiteral("A"))->notAvailable = true;
    store.owner(QStringLiteral("Sub-1"))->enabled = true;
    EXPECT_TRUE(store.owners[0].profiles[0].notAvailable);
    EXPECT_TRUE(store.owners[1].enabled);
    EXPECT_FALSE(before.owners[0].profiles[0].notAvailable);
    EXPECT_FALSE(before.owners[1].enabled);
    // The owner put into the store at the start shares its profile list as well, and has to stay
    // unchanged too.
    EXPECT_FALSE(manual.profiles[0].notAvailable);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The result is nonzero when a test fails, and it becomes the exit code by which a test runner
    // notices.
    return RUN_ALL_TESTS();
}
