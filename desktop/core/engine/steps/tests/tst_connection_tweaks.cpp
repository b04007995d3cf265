/*
 * Tests how configTweaks combines stored settings, a routing store and one server profile into the
 * tweaks for a connection. The fixture prepares one enabled routing profile and a server with an
 * outbound of its own, and the tests then change settings and compare the result of repeated
 * calls. Those calls share the fixture's settings, and one of them stores generated proxy
 * credentials there, so the order of the checks matters.
 */
#include "engine/ConnectionOptions.h"
#include "engine/steps/ConnectionTweaks.h"
#include "routing/tests/GeoFileWriter.h"
#include "settings/Settings.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::test::geo;

namespace {

class ConnectionTweaks : public ::testing::Test {
protected:
    ConnectionTweaks()
        : settings(dir.filePath("settings.json"))
        , options(settings)
    {
        RoutingProfile profile;
        profile.id = QStringLiteral("rp1");
        profile.name = QStringLiteral("Main");
        profile.proxyDomains = {"geosite:cn"};
        RoutingOwner owner;
        owner.id = RoutingStore::ServerList;
        owner.enabled = true;
        // The selection is by profile name, while the geo directory below is looked up by profile
        // id, hence Main here and rp1 in the file path.
        owner.selected = QStringLiteral("Main");
        RoutingEntry entry;
        entry.profile = profile;
        owner.profiles.append(entry);
        store.owners.append(owner);
        options.routingStore = &store;
        options.geoDirOf = [this](const QString &id) { return dir.filePath("geo/" + id); };
        server.name = QStringLiteral("hand-added");
        server.outbound = Outbound {};
    }

    // Must stay the first member: members are initialised in declaration order, and the path given
    // to settings comes from this directory.
    QTemporaryDir dir;
    Settings settings;
    ConnectionOptions options;
    RoutingStore store;
    Profile server;
};

} // namespace

TEST_F(ConnectionTweaks, RoutingProfileAndItsGeoCodes)
{
    ASSERT_TRUE(test::writeFile(dir.filePath("geo/rp1/geosite.dat"), siteEntry("CN", {"a.cn"})));
    settings.set(SettingsKey::IpMode, "IPV4");
    const ConfigTweaks t = configTweaks(options, settings, &server, false);
    ASSERT_TRUE(t.routing.has_value());
    EXPECT_EQ(t.routing->id, QStringLiteral("rp1"));
    EXPECT_EQ(t.queryStrategy, QStringLiteral("UseIPv4"));
    // Just geosite.dat was written for rp1, so the geoip tags stay unset instead of becoming an
    // empty set. The entry written as CN comes back as cn, the spelling used in geosite:cn.
    EXPECT_FALSE(t.geoipTags.has_value());
    EXPECT_EQ(t.geositeTags, std::optional<QSet<QString>>(QSet<QString> {"cn"}));

    // A whole engine configuration keeps its own routing.
    Profile json = server;
    json.outbound.reset();
    json.engineJson = QStringLiteral(R"({"outbounds":[]})");
    const ConfigTweaks j = configTweaks(options, settings, &json, false);
    EXPECT_FALSE(j.routing || j.geositeTags);
    EXPECT_TRUE(j.queryStrategy.isEmpty());

    EXPECT_FALSE(configTweaks(options, settings, nullptr, false).routing.has_value());
}

TEST_F(ConnectionTweaks, LocalProxiesOnlyInTunModesButCredentialsAlways)
{
    settings.set(SettingsKey::SocksAuth, "AUTO");
    settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");

    // A delay test builds no local proxy, so it makes no credentials.
    EXPECT_FALSE(configTweaks(options, settings, &server, true).localProxy.has_value());
    // Has to run before the next call, which stores a user name in the same settings.
    EXPECT_TRUE(settings.text(SettingsKey::AutoProxyUser).isEmpty());

    EXPECT_FALSE(configTweaks(options, settings, &server, false).localProxy.has_value());
    const QString user = settings.text(SettingsKey::AutoProxyUser);
    EXPECT_TRUE(user.startsWith(QStringLiteral("tavrine_")));

    settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    const ConfigTweaks tun = configTweaks(options, settings, &server, false);
    ASSERT_TRUE(tun.localProxy.has_value());
    ASSERT_TRUE(tun.localProxy->socks.has_value());
    // The name stored under SYSTEM_PROXY is used again rather than generated anew.
    EXPECT_EQ(tun.localProxy->socks->user, user);
}
