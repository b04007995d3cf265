#include "importer/ProviderHeaders.h"
#include "settings/Settings.h"
#include "TestPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::TempDataDir;

namespace {

using Map = QMap<QString, QString>;
using Values = QMap<QString, QVariant>;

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
         {{s("ping_mode"), s("KEEP_ALIVE")}}},
        {"ping settings never reconnect",
         {{s("ping-type"), s("tcp")},
          {s("check-url-via-proxy"), s("https://cp.example/204")},
          {s("proxy-ping-timeout"), s("30")},
          {s("subscription-auto-update-enable"), s("0")},
          {s("app-auto-start"), s("true")},
          {s("user-agent-geo-files"), s("firefox-win")},
          {s("server-address-resolve-dns-domain"), s("https://doh.example/dns-query")},
          {s("server-address-resolve-dns-ip"), s("9.9.9.9")}},
         {{s("ping_type"), s("TCP")},
          {s("ping_url"), s("https://cp.example/204")},
          {s("ping_timeout"), 15},
          {s("sub_auto_update"), false},
          {s("autostart"), true},
          {s("geo_user_agent"), s("firefox")},
          {s("resolve_dns_domain"), s("https://doh.example/dns-query")},
          {s("resolve_dns_ip"), s("9.9.9.9")}},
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
        {"multiplexing alone reconnects", {{s("mux-enable"), s("1")}}, {{s("mux"), true}}, true},
        {"short timeout", {{s("proxy-ping-timeout"), s("2")}}, {{s("ping_timeout"), 5}}},
        {"auth and mux",
         {{s("socks-auth-mode"), s("Manual")},
          {s("socks-auth-user"), s(" u ")},
          {s("socks-auth-password"), s("p")},
          {s("http-auth-mode"), s("from-json")},
          {s("mux-enable"), s("1")},
          {s("mux-tcp-connections"), s("-5")},
          {s("mux-xudp-connections"), s("4096")},
          {s("mux-quic"), s("ALLOW")}},
         {{s("socks_auth"), s("MANUAL")},
          {s("local_proxy_user"), s("u")},
          {s("local_proxy_password"), s("p")},
          {s("http_auth"), s("FROM_JSON")},
          {s("mux"), true},
          {s("mux_concurrency"), -1},
          {s("mux_xudp"), 1024},
          {s("mux_quic"), s("allow")}},
         true},
        {"fragments and noises",
         {{s("fragmentation-enable"), s("true")},
          {s("fragmentation-packets"), s("1-3")},
          {s("noises-enable"), s("1")},
          {s("noises-packet-type"), s("HEX")},
          {s("noises-packet"), s(" ")},
          {s("noises-rand"), s("5-9")},
          {s("noises-delay"), s("1-2")}},
         {{s("fragment_enabled"), true},
          {s("fragment_packets"), s("1-3")},
          {s("fragment_noises"), true},
          {s("noise_type"), s("hex")},
          {s("noise_packet"), s("5-9")},
          {s("noise_delay"), s("1-2")}},
         true},
        {"ports out of range", {{s("inbound-socks-port"), s("0")}, {s("inbound-http-port"), s("70000")}}, {}},
        {"equal ports change only the HTTP port",
         {{s("inbound-socks-port"), s("2000")}, {s("inbound-http-port"), s("2000")}},
         {{s("local_http_port"), 2000}},
         true},
        {"HTTP port on the current SOCKS port is refused", {{s("inbound-http-port"), s("10808")}}, {}},
        {"swapped ports",
         {{s("inbound-socks-port"), s("10809")}, {s("inbound-http-port"), s("10808")}},
         {{s("local_socks_port"), 10809}, {s("local_http_port"), 10808}},
         true},
        {"tun alone is the default mode already", {{s("tun-enable"), s("1")}, {s("proxy-enable"), s("0")}}, {}},
        {"tun and proxy",
         {{s("tun-enable"), s("1")}, {s("proxy-enable"), s("1")}},
         {{s("desktop_tunnel_mode"), s("MIXED")}},
         true},
        {"proxy alone", {{s("proxy-enable"), s("true")}}, {{s("desktop_tunnel_mode"), s("SYSTEM_PROXY")}}, true},
        {"tun off alone", {{s("tun-enable"), s("0")}}, {}, false, {{s("desktop_tunnel_mode"), s("PROXY_ONLY")}}},
        {"tun provider and stack",
         {{s("tun-type"), s("singbox")}, {s("tun-mode"), s("gvisor")}, {s("per-app-proxy-mode-linux"), s("bypass")}},
         {{s("desktop_tun_provider"), s("SINGBOX")},
          {s("desktop_tun_stack"), s("GVISOR")},
          {s("per_app_mode"), s("BYPASS")}},
         true},
        {"xray is the engine's own TUN",
         {{s("tun-type"), s("xray")}},
         {{s("desktop_tun_provider"), s("ENGINE")}},
         true,
         {{s("desktop_tun_provider"), s("SINGBOX")}}},
        {"set list wins over add",
         {{s("per-app-proxy-list-linux-set"), s("a, b,,a")}, {s("per-app-proxy-list-linux-add"), s("c")}},
         {{s("per_app_packages"), list({"a", "b", "a"})}},
         true},
        {"blank set list reads the add list",
         {{s("per-app-proxy-block-list-linux-set"), s("  ")},
          {s("per-app-proxy-block-list-linux-add"), s("x,y,x,Old")}},
         {{s("per_app_block"), list({"old", "x", "y", "Old"})}},
         true,
         {{s("per_app_block"), list({"old"})}}},
        {"a set list of separators empties the list",
         {{s("per-app-proxy-list-linux-set"), s(", ,")}},
         {{s("per_app_packages"), QStringList()}},
         true,
         {{s("per_app_packages"), list({"a"})}}},
        {"excluded routes replaced",
         {{s("exclude-routes-set"), s("10.0.0.0/8, 192.168.0.0/16\n1.1.1.1")}, {s("exclude-routes"), s("2.2.2.2")}},
         {{s("excluded_routes"), s("10.0.0.0/8\n192.168.0.0/16\n1.1.1.1")}},
         true},
        {"excluded routes appended",
         {{s("exclude-routes"), s("1.1.1.1 3.3.3.3,3.3.3.3")}},
         {{s("excluded_routes"), s("1.1.1.1\n2.2.2.2\n3.3.3.3")}},
         true,
         {{s("excluded_routes"), s("1.1.1.1\n2.2.2.2")}}},
        {"excluded routes already held leave the stored text as it is",
         {{s("exclude-routes"), s("2.2.2.2")}},
         {},
         false,
         {{s("excluded_routes"), s("1.1.1.1\n\n2.2.2.2\n")}}},
        {"nothing else a provider sends is a setting",
         {{s("language"), s("en")},
          {s("desktop_qpa"), s("XCB")},
          {s("ping_type"), s("TCP")},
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

        QStringList expectedKeys = row.changed.keys();
        changed.sort();
        EXPECT_EQ(changed, expectedKeys);
        for (auto it = row.changed.cbegin(); it != row.changed.cend(); ++it)
            EXPECT_EQ(settings.value(it.key()), it.value()) << it.key().toStdString();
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
    EXPECT_FALSE(reloaded.flag(QStringLiteral("sniffing")));
    EXPECT_EQ(reloaded.number(QStringLiteral("local_socks_port")), 1080);
}

} // namespace
