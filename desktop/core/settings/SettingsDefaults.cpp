/*
 * Builds the one table that decides which settings exist, what type each has and what it starts
 * as. build() turns a flat list of entries into a map on the first call of table(), and later
 * calls return that same map. Settings reads every key of its file against it, converts interface
 * writes to the type found here and resets to its values, so a new entry is loaded and saved
 * without further code there.
 */
#include "settings/SettingsDefaults.h"

#include "settings/Settings.h"
#include "util/PublicResolvers.h"

#include <QStringList>

namespace tavrine::SettingsDefaults {

// The migration compares a stored address with this text exactly, so a changed character would
// leave old files on the former address.
const QString FormerPingUrl = QStringLiteral("https://tavrine.app/ping/");
const QString &PrimaryResolver = PublicResolvers::Primary;
const QString ResolverDohUrl = QStringLiteral("https://cloudflare-dns.com/dns-query");

namespace {

// The variant's type is as binding as its value: an int default makes the loader accept only
// numbers. Writing 100.0 for 100 would make the default a double, and the loader would then accept
// only texts for that key.
struct Entry {
    const char *key;
    QVariant value;
};

// Gives the variant a string type, which the loader treats as a text key.
QVariant text(const char *s)
{
    return QString::fromUtf8(s);
}

// Two rules hold for new entries. A key ending in "_v1" is taken for a migration marker, which a
// reset leaves alone, so an ordinary setting must not end that way. A changed default reaches only
// files that lack the key, because a save writes every key, including those still at their
// default.
QMap<QString, QVariant> build()
{
    // An empty text, not an invalid variant: the key still needs a type to be read and converted
    // by.
    const QVariant none = QString();
    // The typed empty list likewise marks its keys as lists, which are stored as JSON arrays.
    const QVariant noList = QStringList();
    // Listed in the order the keys were introduced; the map orders them by key.
    // SettingsKeys.h is generated from the lines between the markers.
    const Entry entries[] = {
        // keys:begin
        {"language", text("AUTO")},
        {"theme", text("SYSTEM")},
        {"theme_colors", none},
        {"desktop_ui_scale", 100},
        {"desktop_render_api", text("DEFAULT")},
        {"desktop_qpa", text("DEFAULT")},
        {"desktop_rail_expanded", false},
        {"desktop_onboarded", false},
        {"desktop_close_to_tray", true},
        {"desktop_system_frame", false},
        {"desktop_start_minimized", true},
        {"meme_ping_face", false},
        {"meme_tile_face", false},
        {"meme_connected_face", false},
        {"meme_face_color", text("ORIGINAL")},
        {"meme_colors", none},
        {"desktop_tunnel_mode", text("TUN")},
        {"desktop_bypass_local", true},
        {"desktop_proxy_exceptions", none},
        {"desktop_tun_dns", true},
        {"desktop_tun_provider", text("ENGINE")},
        {"desktop_tun_stack", text("SYSTEM")},
        {"local_dns", false},
        {"local_dns_port", 10853},
        {"dns_through_vpn", false},
        {"dns_through_vpn_off_v1", false},
        {"dns_from_json", false},
        {"sniffing", true},
        {"torrent_bypass", true},
        {"resolve_server", false},
        {"resolve_dns_domain", ResolverDohUrl},
        {"resolve_dns_ip", PrimaryResolver},
        {"core_log_level", text("info")},
        {"telemetry_errors", text("ASK")},
        {"telemetry_id", none},
        {"telemetry_last_ping", none},
        {"telemetry_error_counts", none},
        {"per_app_mode", text("OFF")},
        {"per_app_last_mode", text("BYPASS")},
        {"per_app_block", noList},
        {"per_app_packages", noList},
        {"collapsed_groups", noList},
        {"per_app_driver", true},
        {"fragment_enabled", false},
        {"fragment_packets", text("tlshello")},
        {"fragment_length", text("50-100")},
        {"fragment_interval", text("10-20")},
        {"fragment_max_split", text("100-200")},
        {"fragment_noises", false},
        {"noise_type", text("rand")},
        {"noise_packet", text("10-20")},
        {"noise_delay", text("10-16")},
        {"noise_range", text("0-255")},
        {"mux", false},
        {"mux_concurrency", 8},
        {"mux_xudp", 16},
        {"mux_quic", text("reject")},
        {"ip_mode", text("IPV4")},
        {"vpn_mtu", 0},
        {"vpn_dns", PrimaryResolver},
        {"excluded_routes", none},
        {"routing", none},
        {"geo_user_agent", text("chrome-win")},
        {"local_proxy", false},
        {"local_socks_port", 10808},
        {"socks_auth", text("DISABLED")},
        {"local_proxy_user", none},
        {"local_proxy_password", none},
        {"local_http", false},
        {"local_http_port", 10809},
        {"http_auth", text("DISABLED")},
        {"http_user", none},
        {"http_password", none},
        {"auto_proxy_user", none},
        {"auto_proxy_password", none},
        {"auto_http_user", none},
        {"auto_http_password", none},
        {"allow_lan", false},
        {"ping_type", text("PROXY_GET")},
        {"ping_mode", text("SINGLE")},
        {"ping_result", text("TIME")},
        {"ping_result_user", text("PROVIDER")},
        {"ping_color_user", text("PROVIDER")},
        {"ping_result_user_v1", false},
        {"ping_url", Settings::DefaultPingUrl},
        {"ping_timeout", 7},
        {"ping_concurrency", 10},
        {"main_stats", false},
        {"desktop_tun_custom", none},
        {"ping_fast_v1", false},
        {"ping_url_v1", false},
        {"ping_on_open", false},
        {"sub_auto_update", true},
        {"update_channel", text("STABLE")},
        {"update_gate", none},
        {"sub_interval_hours", 0},
        {"sub_update_on_start", true},
        {"sub_update_notifications", false},
        {"sub_send_hwid", true},
        {"sub_timeout", 15},
        {"sub_sort", text("NONE")},
        {"reject_duplicates", true},
        {"subscriptions_collapse", true},
        {"connect_on_open", false},
        {"connect_to", text("LAST_USED")},
        {"device_hwid", none},
        {"advanced_settings", false},
        {"advanced_settings_v1", false},
        {"device_os", none},
        {"device_os_version", none},
        {"device_model", none},
        {"autostart", false},
        {"was_connected", false},
        {"clock_warning", true},
        {"resume_after_update", false},
        // keys:end
    };
    QMap<QString, QVariant> map;
    // A key listed twice would keep its later value, without any warning.
    for (const Entry &e : entries)
        map.insert(QString::fromLatin1(e.key), e.value);
    return map;
}

} // namespace

const QMap<QString, QVariant> &table()
{
    // Built on first use, and only once even if several threads ask together. The entries copy
    // text constants that are themselves set up at program start, so the first call belongs after
    // that, not in the constructor of another global object.
    static const QMap<QString, QVariant> map = build();
    return map;
}

} // namespace tavrine::SettingsDefaults
