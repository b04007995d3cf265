/*
 * Checks how configTweaksFrom turns stored settings and the inputs of one connection into a
 * ConfigTweaks record. Each test gets a fixture with its own settings file in a temporary folder,
 * changes settings, builds the record and compares its fields. The cases cover a normal
 * connection, a delay test that must ignore most settings, and the choice of query strategy and
 * geo codes. No engine is started and no configuration text is produced.
 */
#include "engine/steps/ConfigTweaks.h"
#include "routing/tests/GeoFileWriter.h"
#include "settings/Settings.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::test::geo;

namespace {

class TweaksRecord : public ::testing::Test {
protected:
    TweaksRecord()
        : settings(dir.filePath("settings.json"))
    { }

    // Every setting that the record reads, switched away from "nothing".
    void turnEverythingOn()
    {
        settings.set(SettingsKey::Sniffing, false);
        settings.set(SettingsKey::LocalDns, true);
        // Port 0 with local DNS on must still arrive as a present value, which shows that presence
        // and not the number carries the switch.
        settings.set(SettingsKey::LocalDnsPort, 0);
        settings.set(SettingsKey::DnsThroughVpn, true);
        settings.set(SettingsKey::TorrentBypass, true);
        settings.set(SettingsKey::FragmentEnabled, true);
        settings.set(SettingsKey::FragmentLength, "1-2");
        settings.set(SettingsKey::Mux, true);
        settings.set(SettingsKey::MuxConcurrency, 3);
        settings.set(SettingsKey::IpMode, "IPV4");
    }

    // The profile uses a geosite rule and the folder is passed in, so a test can decide whether
    // geo files are found.
    TweakInputs routed(const QString &geoDir) const
    {
        TweakInputs in;
        RoutingProfile p;
        p.id = QStringLiteral("p1");
        p.proxyDomains = {"geosite:cn"};
        in.routing = p;
        in.geoDir = geoDir;
        return in;
    }

    // Must stay declared before settings: members are built in this order, and the constructor
    // takes the settings path from dir.
    QTemporaryDir dir;
    Settings settings;
};

} // namespace

TEST_F(TweaksRecord, ConnectionRecordFollowsTheSettings)
{
    turnEverythingOn();
    TweakInputs in = routed(QString());
    in.localProxy = LocalProxy {ProxyInbound {1080, {}, {}}, std::nullopt, true};
    const ConfigTweaks t = configTweaksFrom(settings, in);
    EXPECT_FALSE(t.sniffing);
    EXPECT_EQ(t.localDnsPort, std::optional<int>(0));
    EXPECT_TRUE(t.dnsThroughVpn);
    EXPECT_TRUE(t.torrentBypass);
    // Size and both ends pin the client list, so a change to that list has to be made here as
    // well.
    EXPECT_EQ(t.torrentClients.size(), 19);
    EXPECT_EQ(t.torrentClients.first(), QStringLiteral("qbittorrent"));
    EXPECT_EQ(t.torrentClients.last(), QStringLiteral("fragments"));
    EXPECT_TRUE(t.fragment.enabled);
    EXPECT_EQ(t.fragment.length, QStringLiteral("1-2"));
    EXPECT_EQ(t.mux.concurrency, 3);
    ASSERT_TRUE(t.routing.has_value());
    EXPECT_EQ(t.routing->id, QStringLiteral("p1"));
    EXPECT_EQ(t.queryStrategy, QStringLiteral("UseIPv4"));
    EXPECT_FALSE(t.geoipTags.has_value()); // no geo folder known
    EXPECT_FALSE(t.geositeTags.has_value());
    ASSERT_TRUE(t.localProxy.has_value());
    EXPECT_EQ(t.localProxy->socks->port, 1080);
}

// Everything is switched on and routing, a geo folder and a proxy are supplied, so a field that
// comes back empty was held back by forDelayTest alone.
TEST_F(TweaksRecord, DelayTestCarriesOnlyFragmentAndMux)
{
    turnEverythingOn();
    TweakInputs in = routed(dir.path());
    in.forDelayTest = true;
    in.localProxy = LocalProxy {};
    const ConfigTweaks t = configTweaksFrom(settings, in);
    EXPECT_TRUE(t.sniffing);
    EXPECT_TRUE(t.fragment.enabled);
    EXPECT_TRUE(t.mux.enabled);
    EXPECT_FALSE(t.localProxy || t.routing || t.geoipTags || t.geositeTags || t.localDnsPort);
    EXPECT_FALSE(t.dnsThroughVpn || t.torrentBypass);
    EXPECT_TRUE(t.torrentClients.isEmpty());
    EXPECT_TRUE(t.queryStrategy.isEmpty());
}

TEST_F(TweaksRecord, QueryStrategyAndGeoCodes)
{
    // The codes are written in upper and mixed case and expected in lower case, so lookups against
    // the set need lower-case names.
    ASSERT_TRUE(test::writeFile(dir.filePath("geo/geosite.dat"), siteEntry("CN", {"a.cn"}) + siteEntry("Ads", {"x"})));
    const QString geoDir = dir.filePath("geo");

    const ConfigTweaks t = configTweaksFrom(settings, routed(geoDir));
    EXPECT_FALSE(t.geoipTags.has_value()); // geoip.dat missing
    EXPECT_EQ(t.geositeTags, std::optional<QSet<QString>>(QSet<QString> {"cn", "ads"}));

    // The "ipv4" row shows that the mode is compared with its case: only "IPV4" gives "UseIPv4".
    // The last row shows that without a routing profile the strategy stays empty whatever the
    // mode.
    const struct {
        const char *ipMode;
        bool routing;
        const char *strategy;
    } cases[] = {
        {"IPV4", true, "UseIPv4"}, {"ipv4", true, "UseIP"}, {"IPV4_IPV6", true, "UseIP"},
        {"IPV6", true, "UseIP"},   {"IPV4", false, ""},
    };
    for (const auto &c : cases) {
        settings.set(SettingsKey::IpMode, c.ipMode);
        const ConfigTweaks r = configTweaksFrom(settings, c.routing ? routed(geoDir) : TweakInputs {});
        EXPECT_EQ(r.queryStrategy, QString::fromLatin1(c.strategy)) << c.ipMode;
        EXPECT_EQ(r.routing.has_value(), c.routing);
    }

    // A stored port must not switch local DNS on by itself, and the client list must be empty when
    // the bypass is off.
    settings.set(SettingsKey::LocalDns, false);
    settings.set(SettingsKey::LocalDnsPort, 5353);
    settings.set(SettingsKey::TorrentBypass, false);
    const ConfigTweaks off = configTweaksFrom(settings, {});
    EXPECT_FALSE(off.localDnsPort.has_value());
    EXPECT_FALSE(off.torrentBypass);
    EXPECT_TRUE(off.torrentClients.isEmpty());
}
