// ProviderHeaders::applyAppSettings: the provider settings headers. Only the
// keys below can be changed by a provider; every other header is ignored.
#include "importer/ProviderHeaders.h"

#include "importer/Numbers.h"
#include "importer/SubscriptionParser.h"
#include "settings/Settings.h"

#include <QSet>
#include <algorithm>

namespace tavrine::ProviderHeaders {

namespace {

using Table = std::initializer_list<std::pair<const char *, const char *>>;

// The reading rules over one download's lower-cased header map.
class HeaderReader {
public:
    explicit HeaderReader(const QMap<QString, QString> &headers)
        : m_headers(headers)
    { }

    std::optional<QString> text(const char *name) const
    {
        const QString value = m_headers.value(QLatin1String(name)).trimmed();
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }

    std::optional<bool> flag(const char *name) const
    {
        const auto it = m_headers.constFind(QLatin1String(name));
        return it == m_headers.cend() ? std::nullopt : SubscriptionParser::flag(*it);
    }

    std::optional<QString> choice(const char *name, Table table, bool lowerFirst = false) const
    {
        auto value = text(name);
        if (!value)
            return std::nullopt;
        if (lowerFirst)
            value = value->toLower();
        for (const auto &[from, to] : table)
            if (*value == QLatin1String(from))
                return QString::fromLatin1(to);
        return std::nullopt;
    }

    std::optional<int> number(const char *name) const
    {
        const auto value = text(name);
        return value ? decimalInt32(*value) : std::nullopt;
    }

    // Items cut at any of the separators, trimmed, empty ones dropped.
    static QStringList items(const QString &text, const QString &separators)
    {
        QStringList result;
        QString current;
        const auto flush = [&] {
            const QString item = current.trimmed();
            if (!item.isEmpty())
                result.append(item);
            current.clear();
        };
        for (QChar c : text) {
            if (separators.contains(c))
                flush();
            else
                current.append(c);
        }
        flush();
        return result;
    }

private:
    const QMap<QString, QString> &m_headers;
};

// Writes a value only when it differs and remembers whether a change needs a
// reconnect.
class SettingsWriter {
public:
    explicit SettingsWriter(Settings &settings)
        : m_settings(settings)
    { }

    void text(const char *key, const std::optional<QString> &value, bool reconnect)
    {
        if (value && m_settings.text(QLatin1String(key)) != *value)
            write(key, *value, reconnect);
    }
    void number(const char *key, const std::optional<int> &value, bool reconnect)
    {
        if (value && m_settings.number(QLatin1String(key)) != *value)
            write(key, *value, reconnect);
    }
    void flag(const char *key, const std::optional<bool> &value, bool reconnect)
    {
        if (value && m_settings.flag(QLatin1String(key)) != *value)
            write(key, *value, reconnect);
    }
    void list(const char *key, const QStringList &value, bool reconnect)
    {
        if (m_settings.value(QLatin1String(key)).toStringList() != value)
            write(key, value, reconnect);
    }

    QStringList currentList(const char *key) const { return m_settings.value(QLatin1String(key)).toStringList(); }
    QString currentText(const char *key) const { return m_settings.text(QLatin1String(key)); }
    int currentNumber(const char *key) const { return m_settings.number(QLatin1String(key)); }

    bool reconnect() const { return m_reconnect; }

private:
    void write(const char *key, const QVariant &value, bool reconnect)
    {
        m_settings.set(QLatin1String(key), value);
        m_reconnect = m_reconnect || reconnect;
    }

    Settings &m_settings;
    bool m_reconnect = false;
};

constexpr bool R = true;
constexpr bool N = false;

const QSet<QString> &agents()
{
    static const QSet<QString> names {QStringLiteral("chrome-win"),     QStringLiteral("safari-mac"),
                                      QStringLiteral("safari-ios"),     QStringLiteral("firefox"),
                                      QStringLiteral("chrome-android"), QStringLiteral("tavrine")};
    return names;
}

std::optional<QString> authMode(const HeaderReader &h, const char *name)
{
    return h.choice(name, {{"auto", "AUTO"}, {"manual", "MANUAL"}, {"from-json", "FROM_JSON"}, {"disable", "DISABLED"}},
                    true);
}

std::optional<int> muxCount(const HeaderReader &h, const char *name)
{
    const auto n = h.number(name);
    if (!n)
        return std::nullopt;
    return *n < 0 ? -1 : std::min(*n, 1024);
}

std::optional<QString> lowerOneOf(const HeaderReader &h, const char *name, const QStringList &accepted)
{
    const auto value = h.text(name);
    if (!value || !accepted.contains(value->toLower()))
        return std::nullopt;
    return value->toLower();
}

void applyPorts(const HeaderReader &h, SettingsWriter &w)
{
    const auto inRange = [](std::optional<int> port) {
        return port && *port >= 1 && *port <= 65535 ? port : std::nullopt;
    };
    const auto socks = inRange(h.number("inbound-socks-port"));
    const auto http = inRange(h.number("inbound-http-port"));
    // The two local inbounds must never end up on one port.
    const int httpInEffect = http ? *http : w.currentNumber("local_http_port");
    const bool socksAccepted = socks && *socks != httpInEffect;
    const int socksInEffect = socksAccepted ? *socks : w.currentNumber("local_socks_port");
    const bool httpAccepted = http && *http != socksInEffect;
    if (socksAccepted)
        w.number("local_socks_port", socks, R);
    if (httpAccepted)
        w.number("local_http_port", http, R);
}

void applyTunnelMode(const HeaderReader &h, SettingsWriter &w)
{
    const bool tun = h.flag("tun-enable") == true;
    const bool proxy = h.flag("proxy-enable") == true;
    if (tun && proxy)
        w.text("desktop_tunnel_mode", QStringLiteral("MIXED"), R);
    else if (tun)
        w.text("desktop_tunnel_mode", QStringLiteral("TUN"), R);
    else if (proxy)
        w.text("desktop_tunnel_mode", QStringLiteral("SYSTEM_PROXY"), R);
}

// A "-set" header replaces the list; else an "-add" header appends the items
// not held yet.
void applyList(const HeaderReader &h, SettingsWriter &w, const char *key, const QString &setName,
               const QString &addName)
{
    const QString comma = QStringLiteral(",");
    if (const auto set = h.text(setName.toLatin1().constData())) {
        w.list(key, HeaderReader::items(*set, comma), R);
        return;
    }
    const auto add = h.text(addName.toLatin1().constData());
    if (!add)
        return;
    QStringList current = w.currentList(key);
    for (const QString &item : HeaderReader::items(*add, comma))
        if (!current.contains(item))
            current.append(item);
    w.list(key, current, R);
}

void applyExcludedRoutes(const HeaderReader &h, SettingsWriter &w)
{
    const QString separators = QStringLiteral(", \n");
    if (const auto set = h.text("exclude-routes-set")) {
        w.text("excluded_routes", HeaderReader::items(*set, separators).join(u'\n'), R);
        return;
    }
    const auto add = h.text("exclude-routes");
    if (!add)
        return;
    QStringList current = w.currentText("excluded_routes").split(u'\n');
    current.removeAll(QString());
    bool added = false;
    for (const QString &item : HeaderReader::items(*add, separators)) {
        if (!current.contains(item)) {
            current.append(item);
            added = true;
        }
    }
    // Blank lines of the stored text alone are no change worth a save and a
    // reconnect.
    if (added)
        w.text("excluded_routes", current.join(u'\n'), R);
}

} // namespace

bool applyAppSettings(Settings &settings, const QMap<QString, QString> &headers)
{
    const HeaderReader h(headers);
    SettingsWriter w(settings);

    w.text(
        "ping_type",
        h.choice("ping-type", {{"proxy", "PROXY_GET"}, {"proxy-head", "PROXY_HEAD"}, {"tcp", "TCP"}, {"icmp", "ICMP"}}),
        N);
    w.text("ping_mode",
           h.choice("proxy-ping-mode", {{"default", "SINGLE"}, {"double", "DOUBLE"}, {"keepalive", "KEEP_ALIVE"}}), N);
    if (const auto url = h.text("check-url-via-proxy"); url && url->startsWith(QLatin1String("http")))
        w.text("ping_url", url, N);
    if (const auto timeout = h.number("proxy-ping-timeout"))
        w.number("ping_timeout", std::clamp(*timeout, 5, 15), N);
    w.flag("sub_auto_update", h.flag("subscription-auto-update-enable"), N);
    w.flag("autostart", h.flag("app-auto-start"), N);
    if (auto agent = h.text("user-agent-geo-files")) {
        if (*agent == QLatin1String("firefox-win"))
            agent = QStringLiteral("firefox");
        if (agents().contains(*agent))
            w.text("geo_user_agent", agent, N);
    }

    w.text("socks_auth", authMode(h, "socks-auth-mode"), R);
    w.text("local_proxy_user", h.text("socks-auth-user"), R);
    w.text("local_proxy_password", h.text("socks-auth-password"), R);
    w.text("http_auth", authMode(h, "http-auth-mode"), R);
    w.text("http_user", h.text("http-auth-user"), R);
    w.text("http_password", h.text("http-auth-password"), R);
    w.flag("local_http", h.flag("inbound-http-enable"), R);
    applyPorts(h, w);
    w.flag("dns_from_json", h.flag("dns-from-json-enable"), R);
    w.flag("sniffing", h.flag("sniffing-enable"), R);
    w.flag("resolve_server", h.flag("server-address-resolve-enable"), R);
    if (const auto doh = h.text("server-address-resolve-dns-domain"); doh && doh->startsWith(QLatin1String("https://")))
        w.text("resolve_dns_domain", doh, N);
    w.text("resolve_dns_ip", h.text("server-address-resolve-dns-ip"), N);

    w.flag("mux", h.flag("mux-enable"), R);
    w.number("mux_concurrency", muxCount(h, "mux-tcp-connections"), R);
    w.number("mux_xudp", muxCount(h, "mux-xudp-connections"), R);
    w.text("mux_quic",
           lowerOneOf(h, "mux-quic", {QStringLiteral("reject"), QStringLiteral("allow"), QStringLiteral("skip")}), R);

    w.flag("fragment_enabled", h.flag("fragmentation-enable"), R);
    w.text("fragment_packets", h.text("fragmentation-packets"), R);
    w.text("fragment_length", h.text("fragmentation-length"), R);
    w.text("fragment_interval", h.text("fragmentation-interval"), R);
    w.text("fragment_max_split", h.text("fragmentation-maxsplit"), R);
    w.flag("fragment_noises", h.flag("noises-enable"), R);
    w.text("noise_type",
           lowerOneOf(h, "noises-packet-type",
                      {QStringLiteral("rand"), QStringLiteral("randrange"), QStringLiteral("str"),
                       QStringLiteral("hex"), QStringLiteral("base64")}),
           R);
    w.text("noise_range", h.text("noises-rand-range"), R);
    auto packet = h.text("noises-packet");
    if (!packet)
        packet = h.text("noises-rand");
    w.text("noise_packet", packet, R);
    w.text("noise_delay", h.text("noises-delay"), R);

    // The per-application names carry the platform word.
    const QString platform = QStringLiteral("linux");
    w.text("per_app_mode",
           h.choice(("per-app-proxy-mode-" + platform).toLatin1().constData(),
                    {{"off", "OFF"}, {"on", "ON"}, {"bypass", "BYPASS"}}),
           R);
    applyTunnelMode(h, w);
    w.text("desktop_tun_provider",
           h.choice("tun-type",
                    {{"default", "ENGINE"}, {"xray", "ENGINE"}, {"singbox", "SINGBOX"}, {"tun2proxy", "TUN2PROXY"}}),
           R);
    w.text("desktop_tun_stack", h.choice("tun-mode", {{"system", "SYSTEM"}, {"gvisor", "GVISOR"}, {"mixed", "MIXED"}}),
           R);
    applyList(h, w, "per_app_packages", QStringLiteral("per-app-proxy-list-") + platform + QStringLiteral("-set"),
              QStringLiteral("per-app-proxy-list-") + platform + QStringLiteral("-add"));
    applyList(h, w, "per_app_block", QStringLiteral("per-app-proxy-block-list-") + platform + QStringLiteral("-set"),
              QStringLiteral("per-app-proxy-block-list-") + platform + QStringLiteral("-add"));
    applyExcludedRoutes(h, w);
    return w.reconnect();
}

} // namespace tavrine::ProviderHeaders
