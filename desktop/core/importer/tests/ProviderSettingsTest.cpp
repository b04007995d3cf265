#include "importer/ProviderHeaders.h"
#include "settings/Settings.h"
#include "TestPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::TempDataDir;

namespace {

using Map = QMap<QString, QString>;
using Values = QMap<QLatin1String, QVariant>;

struct Row {
    const char *label;
    Map headers;
    Values changed; // every key expected to change, with its new value
    bool reconnect = false;
    Values initial = {}; // settings written before the headers are applied
};

QVariant list(std::initializer_list<const char *> items)
{
    QStringList l;
    for (const char *item : items)
        l.append(QString::fromUtf8(item));
    return l;
}

std::vector<Row> rows()
{
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    return {
        {"choices are exact",
         {{s("ping-type"), s("TCP")}, {s("proxy-ping-mode"), s("keepalive")}},
         {{SettingsKey::PingMode, s("KEEP_ALIVE")}}},
        {"ping settings never reconnect",
         {{s("ping-type"), s("tcp")},
          {s("check-url-via-proxy"), s("https://cp.example/204")},
          {s("proxy-ping-timeout"), s("30")},
          {s("subscription-auto-update-enable"), s("0")},
          {s("app-auto-start"), s("true")},
          {s("user-agent-geo-files"), s("firefox-win")},
          {s("server-address-resolve-dns-domain"), s("https://doh.example/dns-query")},
          {s("server-address-resolve-dns-ip"), s("9.9.9.9")}},
         {{SettingsKey::PingType, s("TCP")},
          {SettingsKey::PingUrl, s("https://cp.example/204")},
          {SettingsKey::PingTimeout, 15},
          {SettingsKey::SubAutoUpdate, false},
          {SettingsKey::Autostart, true},
          {SettingsKey::GeoUserAgent, s("firefox")},
          {SettingsKey::ResolveDnsDomain, s("https://doh.example/dns-query")},
          {SettingsKey::ResolveDnsIp, s("9.9.9.9")}},
         false},
        {"refused values",
         {{s("check-url-via-proxy"), s("cp.example/204")},
          {s("proxy-ping-timeout"), s("ten")},
          {s("user-agent-geo-files"), s("curl")},
          {s("server-address-resolve-dns-domain"), s("http://doh.example")},
          {s("mux-quic"), s("maybe")},
          {s("noises-packet-type"), s("bytes")},
          {s("tun-mode"), s("System")},
          {s("socks-auth-mode"), s("open")},
          {s("sniffing-enable"), s("yes")},
          {s("socks-auth-user"), s("   ")}},
         {}},
        {"multiplexing alone reconnects", {{s("mux-enable"), s("1")}}, {{SettingsKey::Mux, true}}, true},
        {"short timeout", {{s("proxy-ping-timeout"), s("2")}}, {{SettingsKey::PingTimeout, 5}}},
        {"auth and mux",
         {{s("socks-auth-mode"), s("Manual")},
          {s("socks-auth-user"), s(" u ")},
          {s("socks-auth-password"), s("p")},
          {s("http-auth-mode"), s("from-json")},
          {s("mux-enable"), s("1")},
          {s("mux-tcp-connections"), s("-5")},
          {s("mux-xudp-connections"), s("4096")},
          {s("mux-quic"), s("ALLOW")}},
         {{SettingsKey::SocksAuth, s("MANUAL")},
          {SettingsKey::LocalProxyUser, s("u")},
          {SettingsKey::LocalProxyPassword, s("p")},
          {SettingsKey::HttpAuth, s("FROM_JSON")},
          {SettingsKey::Mux, true},
          {SettingsKey::MuxConcurrency, -1},
          {SettingsKey::MuxXudp, 1024},
          {SettingsKey::MuxQuic, s("allow")}},
         true},
        {"fragments and noises",
         {{s("fragmentation-enable"), s("true")},
          {s("fragmentation-packets"), s("1-3")},
          {s("noises-enable"), s("1")},
          {s("noises-packet-type"), s("HEX")},
          {s("noises-packet"), s(" ")},
          {s("noises-rand"), s("5-9")},
          {s("noises-delay"), s("1-2")}},
         {{SettingsKey::FragmentEnabled, true},
          {SettingsKey::FragmentPackets, s("1-3")},
          {SettingsKey::FragmentNoises, true},
          {SettingsKey::NoiseType, s("hex")},
          {SettingsKey::NoisePacket, s("5-9")},
          {SettingsKey::NoiseDelay, s("1-2")}},
         true},
        {"ports out of range", {{s("inbound-socks-port"), s("0")}, {s("inbound-http-port"), s("70000")}}, {}},
        {"equal ports change only the HTTP port",
         {{s("inbound-socks-port"), s("2000")}, {s("inbound-http-port"), s("2000")}},
         {{SettingsKey::LocalHttpPort, 2000}},
         true},
        {"HTTP port on the current SOCKS port is refused", {{s("inbound-http-port"), s("10808")}}, {}},
        {"swapped ports",
         {{s("inbound-socks-port"), s("10809")}, {s("inbound-http-port"), s("10808")}},
         {{SettingsKey::LocalSocksPort, 10809}, {SettingsKey::LocalHttpPort, 10808}},
         true},
        {"tun alone is the default mode already", {{s("tun-enable"), s("1")}, {s("proxy-enable"), s("0")}}, {}},
        {"tun and proxy",
         {{s("tun-enable"), s("1")}, {s("proxy-enable"), s("1")}},
         {{SettingsKey::DesktopTunnelMode, s("MIXED")}},
         true},
        {"proxy alone", {{s("proxy-enable"), s("true")}}, {{SettingsKey::DesktopTunnelMode, s("SYSTEM_PROXY")}}, true},
        {"tun off alone", {{s("tun-enable"), s("0")}}, {}, false, {{SettingsKey::DesktopTunnelMode, s("PROXY_ONLY")}}},
        {"tun provider and stack",
         {{s("tun-type"), s("singbox")}, {s("tun-mode"), s("gvisor")}, {s("per-app-proxy-mode-linux"), s("bypass")}},
         {{SettingsKey::DesktopTunProvider, s("SINGBOX")},
          {SettingsKey::DesktopTunStack, s("GVISOR")},
          {SettingsKey::PerAppMode, s("BYPASS")}},
         true},
        {"xray is the engine's own TUN",
         {{s("tun-type"), s("xray")}},
         {{SettingsKey::DesktopTunProvider, s("ENGINE")}},
         true,
         {{SettingsKey::DesktopTunProvider, s("SINGBOX")}}},
        {"set list wins over add",
         {{s("per-app-proxy-list-linux-set"), s("a, b,,a")}, {s("per-app-proxy-list-linux-add"), s("c")}},
         {{SettingsKey::PerAppPackages, list({"a", "b", "a"})}},
         true},
        {"blank set list reads the add list",
         {{s("per-app-proxy-block-list-linux-set"), s("  ")},
          {s("per-app-proxy-block-list-linux-add"), s("x,y,x,Old")}},
         {{SettingsKey::PerAppBlock, list({"old", "x", "y", "Old"})}},
         true,
         {{SettingsKey::PerAppBlock, list({"old"})}}},
        {"a set list of separators empties the list",
         {{s("per-app-proxy-list-linux-set"), s(", ,")}},
         {{SettingsKey::PerAppPackages, QStringList()}},
         true,
         {{SettingsKey::PerAppPackages, list({"a"})}}},
        {"excluded routes replaced",
         {{s("exclude-routes-set"), s("10.0.0.0/8, 192.168.0.0/16\n1.1.1.1")}, {s("exclude-routes"), s("2.2.2.2")}},
         {{SettingsKey::ExcludedRoutes, s("10.0.0.0/8\n192.168.0.0/16\n1.1.1.1")}},
         true},
        {"excluded routes appended",
         {{s("exclude-routes"), s("1.1.1.1 3.3.3.3,3.3.3.3")}},
         {{SettingsKey::ExcludedRoutes, s("1.1.1.1\n2.2.2.2\n3.3.3.3")}},
         true,
         {{SettingsKey::ExcludedRoutes, s("1.1.1.1\n2.2.2.2")}}},
        {"excluded routes already held leave the stored text as it is",
         {{s("exclude-routes"), s("2.2.2.2")}},
         {},
         false,
         {{SettingsKey::ExcludedRoutes, s("1.1.1.1\n\n2.2.2.2\n")}}},
        {"nothing else a provider sends is a setting",
         {{SettingsKey::Language, s("en")},
          {SettingsKey::DesktopQpa, s("XCB")},
          {SettingsKey::PingType, s("TCP")},
          {s("profile-title"), s("T")},
          {s("per-app-proxy-mode-windows"), s("on")}},
         {}},
    };
}

TEST(ProviderSettings, EachHeaderOnlyItsOwnKey)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.label);
        TempDataDir dir;
        Settings settings(dir.file(QStringLiteral("settings.json")));
        for (auto it = row.initial.cbegin(); it != row.initial.cend(); ++it)
            settings.set(it.key(), it.value());

        QStringList changed;
        QObject::connect(&settings, &Settings::changed, [&changed](const QString &key) { changed << key; });
        const bool reconnect = ProviderHeaders::applyAppSettings(settings, row.headers);

        QStringList expectedKeys;
        for (QLatin1String key : row.changed.keys())
            expectedKeys << key;
        changed.sort();
        EXPECT_EQ(changed, expectedKeys);
        for (auto it = row.changed.cbegin(); it != row.changed.cend(); ++it)
            EXPECT_EQ(settings.value(it.key()), it.value()) << it.key().data();
        EXPECT_EQ(reconnect, row.reconnect);

        // The same headers again change nothing.
        changed.clear();
        EXPECT_FALSE(ProviderHeaders::applyAppSettings(settings, row.headers));
        EXPECT_TRUE(changed.isEmpty());
    }
}

TEST(ProviderSettings, ChangesAreSaved)
{
    TempDataDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    {
        Settings settings(path);
        EXPECT_TRUE(
            ProviderHeaders::applyAppSettings(settings,
                                              {{QStringLiteral("sniffing-enable"), QStringLiteral("0")},
                                               {QStringLiteral("inbound-socks-port"), QStringLiteral("1080")}}));
    }
    Settings reloaded(path);
    EXPECT_FALSE(reloaded.flag(SettingsKey::Sniffing));
    EXPECT_EQ(reloaded.number(SettingsKey::LocalSocksPort), 1080);
}

} // namespace

TEST(ProviderHeadersHookTest, AppliedOnlyWhenAskedButRoutingAlwaysHearsOfThem)
{
    TempDataDir dir;
    Settings settings(dir.file("settings.json"));
    ProviderHeadersHook hook(settings);
    int routingCalls = 0;
    QString seenSubscription;
    hook.onProviderRouting = [&](const Subscription &s, const SubscriptionMeta &) {
        ++routingCalls;
        seenSubscription = s.id;
    };
    Subscription sub;
    sub.id = "sub-1";
    SubscriptionMeta meta;
    meta.headers = {{"tun-enable", "true"}, {"proxy-enable", "true"}};

    EXPECT_FALSE(hook.applyProviderHeaders(sub, meta, false));
    EXPECT_EQ(settings.text(SettingsKey::DesktopTunnelMode), "TUN");
    EXPECT_EQ(routingCalls, 1);

    EXPECT_TRUE(hook.applyProviderHeaders(sub, meta, true));
    EXPECT_EQ(settings.text(SettingsKey::DesktopTunnelMode), "MIXED");
    EXPECT_EQ(routingCalls, 2);
    EXPECT_EQ(seenSubscription, "sub-1");

    // Nothing left to change; an unbound hook is skipped, not called.
    hook.onProviderRouting = nullptr;
    EXPECT_FALSE(hook.applyProviderHeaders(sub, meta, true));
}
