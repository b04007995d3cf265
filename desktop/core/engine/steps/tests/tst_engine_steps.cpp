// Configurations made by the steps, every tweak and desktop step switched
// on, must pass the real engine's own checker after the core's loading step,
// with geo files the test writes itself, and must reach the engine with what
// the steps wrote.
#include "engine/EngineConfigBuilder.h"
#include "engine/steps/ConfigSteps.h"
#include "engine/steps/DesktopConfig.h"
#include "routing/GeoData.h"
#include "routing/tests/GeoFileWriter.h"

#include "StepFixtures.h"
#include "TestSupport.h"
#include "EngineCheck.h"
#include "Prerequisite.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::test::geo;
using tavrine::test::obj;

namespace {

const QString Engine = test::enginePath();

// Exit code and what the engine printed (its log lines, written from
// another thread, may come after the refusal).
std::pair<int, QString> engineCheck(const QString &config, const QString &assetDir)
{
    const test::EngineVerdict verdict = test::coreCheck(config, assetDir);
    return {verdict.exitCode, verdict.output};
}

// Texts the configuration the engine gets must hold.
void expectCarried(const QString &config, std::initializer_list<const char *> texts)
{
    const QString sent = test::asCoreSends(config).config;
    for (const char *text : texts)
        EXPECT_TRUE(sent.contains(QLatin1String(text))) << text << " missing\n" << sent.toStdString();
}

class EngineSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVRINE_REQUIRE(QFileInfo(Engine).isExecutable(), "the engine " + Engine.toStdString());
        ASSERT_TRUE(test::writeFile(dir.filePath("geosite.dat"),
                                    siteEntry("CN", {"example.cn"}) + siteEntry("ADS", {"ads.example"})));
        ASSERT_TRUE(test::writeFile(dir.filePath("geoip.dat"),
                                    ipEntry("PRIVATE", {{QByteArray("\x0a\0\0\0", 4), 8}})
                                        + ipEntry("CN", {{QByteArray("\x01\x02\0\0", 4), 16}})));
    }

    static Profile vmess() { return test::loopbackVmess(QStringLiteral("vmess")); }

    static RoutingProfile profile()
    {
        RoutingProfile p;
        p.routeOrder = QStringLiteral("proxy-block-direct");
        p.proxyDomains = {"geosite:cn", "geosite:zz", "domain:proxied.example"};
        p.blockDomains = {"geosite:ads", "full:bad.example"};
        p.directDomains = {"geosite:cn@attr", "domain:lan"};
        p.proxyIps = {"geoip:cn", "203.0.113.0/24"};
        p.directIps = {"geoip:private", "geoip:yy"};
        p.remoteDnsType = QStringLiteral("DoH");
        p.remoteDnsDomain = QStringLiteral("https://dns.example/dns-query");
        p.remoteDnsIp = QStringLiteral("9.9.9.9");
        p.domesticDnsType = QStringLiteral("DoU");
        p.domesticDnsIp = QStringLiteral("77.88.8.8");
        p.dnsHosts = {{"router.lan", "192.168.1.1"}};
        p.fakeDns = true;
        return p;
    }

    // Every tweak, on a connection with a SOCKS local inbound: fragmentation
    // and noises, multiplexing, a routing profile with fake DNS, DNS through
    // the tunnel and the torrent bypass by program.
    ConfigTweaks fullTweaks() const
    {
        ConfigTweaks t;
        t.fragment.enabled = true;
        t.fragment.noises = true;
        t.mux.enabled = true;
        t.routing = profile();
        t.geoipTags = GeoData::tagSet(dir.filePath("geoip.dat"));
        t.geositeTags = GeoData::tagSet(dir.filePath("geosite.dat"));
        t.queryStrategy = QStringLiteral("UseIPv4");
        t.sniffing = false;
        t.localDnsPort = 10853;
        t.dnsThroughVpn = true;
        t.torrentBypass = true;
        t.torrentClients = TorrentClients;
        t.localProxy = LocalProxy {ProxyInbound {10810, "u", "p"}, ProxyInbound {10811, {}, {}}, false};
        return t;
    }

    QString connection(const ConfigTweaks &t) const
    {
        LocalInbound in;
        in.kind = LocalInbound::ProviderSocks;
        in.port = 10809;
        in.user = QStringLiteral("tun");
        in.password = QStringLiteral("secret");
        return EngineConfigBuilder::applyTweaks(EngineConfigBuilder::build(vmess(), in), t);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(EngineSteps, FullConnectionConfiguration)
{
    const QString tweaked = connection(fullTweaks());
    DesktopConfig::TunProvider provider;
    provider.provider = QStringLiteral("singbox");
    provider.excluded = QStringLiteral("10.0.0.0/8");
    QString config = DesktopConfig::withTunProvider(tweaked, provider, true);
    config = DesktopConfig::withWatchInbound(config, 41234, "0123456789abcdef", "fedcba9876543210");
    ASSERT_GT(DesktopConfig::watchPort(config), 0);
    config = DesktopConfig::withServerCheckInbound(config, 41235, "0123456789abcdef", "fedcba9876543210");
    ASSERT_TRUE(DesktopConfig::serverCheckProxy(config));

    const auto [code, output] = engineCheck(config, dir.path());
    EXPECT_EQ(code, 0) << output.toStdString() << "\n" << test::asCoreSends(config).config.toStdString();
    expectCarried(config, {R"("fragment":{)", R"("noises":[)", R"("fakedns")", R"("process":[)", R"("mux")",
                           R"("tavrine-check")"});
}

// Per-program rules in both modes, and programs blocked outright, on the
// TUN mode's configuration where the engine sees each connection's program.
TEST_F(EngineSteps, PerProgramRules)
{
    const QString tweaked = connection(fullTweaks());
    const QStringList apps = {"/usr/bin/firefox", "telegram-desktop"};
    const struct {
        const char *what;
        QString config;
    } cases[] = {
        {"proxy the programs", DesktopConfig::withPerApp(tweaked, "PROXY", apps)},
        {"bypass the programs", DesktopConfig::withPerApp(tweaked, "BYPASS", apps)},
        {"blocked programs", DesktopConfig::withBlockedApps(tweaked, {"steam"})},
    };
    for (const auto &c : cases) {
        ASSERT_NE(c.config, tweaked) << c.what;
        const auto [code, output] = engineCheck(c.config, dir.path());
        EXPECT_EQ(code, 0) << c.what << "\n" << output.toStdString() << "\n" << c.config.toStdString();
        expectCarried(c.config, {R"("process":[)"});
    }
}

// The geo filter is what keeps a code the files lack away from the engine.
TEST_F(EngineSteps, UnknownGeoCodeFailsWithoutTheFilter)
{
    ConfigTweaks t = fullTweaks();
    t.geositeTags.reset();
    const auto [code, output] = engineCheck(connection(t), dir.path());
    EXPECT_NE(code, 0);
    EXPECT_TRUE(output.contains(QLatin1String("code not found in geosite.dat: ZZ"))) << output.toStdString();
}

TEST_F(EngineSteps, DelayTestConfiguration)
{
    ConfigTweaks t;
    t.mux.enabled = true;
    const QString config =
        EngineConfigBuilder::applyTweaks(EngineConfigBuilder::buildForDelayTest(vmess(), QString()), t);
    const auto [code, output] = engineCheck(config, dir.path());
    EXPECT_EQ(code, 0) << output.toStdString() << "\n" << test::asCoreSends(config).config.toStdString();
}

TEST_F(EngineSteps, ProxyModeWithWatchInbound)
{
    LocalInbound in;
    in.kind = LocalInbound::ProxySocks;
    in.port = 10808;
    const QString built = EngineConfigBuilder::build(vmess(), in);
    // The proxy mode's own SOCKS inbound serves the watchdog; none is added.
    EXPECT_EQ(DesktopConfig::withWatchInbound(built, 5555, "u", "p"), built);
    const auto [code, output] = engineCheck(built, dir.path());
    EXPECT_EQ(code, 0) << output.toStdString();

    // The watch inbound itself, where no own inbound serves.
    const QString watched = DesktopConfig::withWatchInbound(
        QStringLiteral(
            R"({"inbounds":[{"tag":"tun-in","protocol":"dokodemo-door","port":5353,"settings":{"address":"1.1.1.1","port":53,"network":"udp"}}],)"
            R"("outbounds":[{"tag":"direct","protocol":"freedom"}]})"),
        41000, "0123456789abcdef", "fedcba9876543210");
    ASSERT_EQ(DesktopConfig::watchPort(watched), 41000);
    const auto [watchCode, watchOutput] = engineCheck(watched, dir.path());
    EXPECT_EQ(watchCode, 0) << watchOutput.toStdString();
}
