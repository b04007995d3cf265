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

    // Gives the header's trimmed text, or nothing when it is missing or blank. A blank header
    // therefore counts as not sent, and a provider can't empty a stored setting with one.
    std::optional<QString> text(const char *name) const
    {
        const QString value = m_headers.value(QLatin1String(name)).trimmed();
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }

    // A missing header and a value that SubscriptionParser::flag can't decide both come back as
    // nothing, which is kept apart from false so that the writer leaves the setting alone. The
    // value goes to the parser untrimmed, unlike in text().
    std::optional<bool> flag(const char *name) const
    {
        const auto it = m_headers.constFind(QLatin1String(name));
        return it == m_headers.cend() ? std::nullopt : SubscriptionParser::flag(*it);
    }

    // Maps a header word to the stored word by walking the table to the first match. An unlisted
    // word gives nothing, so the setting stays as it was. The match is case-sensitive unless
    // lowerFirst is set, and then the table's left side must be lower case to match at all.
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
        // With "," as separators, "a, ,b" gives "a" and "b". Repeated items are kept here; callers
        // that need them unique check for themselves.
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
        // The last item has no separator after it, so it is taken here; without this call "a,b"
        // would lose "b".
        flush();
        return result;
    }

private:
    // Held by reference, not copied: the map must outlive the reader.
    const QMap<QString, QString> &m_headers;
};

// Writes a value only when it differs and remembers whether a change needs a
// reconnect.
class SettingsWriter {
public:
    explicit SettingsWriter(Settings &settings)
        : m_settings(settings)
    { }

    // An empty optional means the provider said nothing, and an equal value means nothing changed.
    // Neither reaches write(), so a download that repeats the same headers asks for no reconnect.
    void text(QLatin1String key, const std::optional<QString> &value, bool reconnect)
    {
        if (value && m_settings.text(key) != *value)
            write(key, *value, reconnect);
    }
    void number(QLatin1String key, const std::optional<int> &value, bool reconnect)
    {
        if (value && m_settings.number(key) != *value)
            write(key, *value, reconnect);
    }
    void flag(QLatin1String key, const std::optional<bool> &value, bool reconnect)
    {
        if (value && m_settings.flag(key) != *value)
            write(key, *value, reconnect);
    }
    // Takes a plain list, so an empty one is a real value and clears the setting. Callers must
    // return before this point when the header is absent.
    void list(QLatin1String key, const QStringList &value, bool reconnect)
    {
        if (m_settings.value(key).toStringList() != value)
            write(key, value, reconnect);
    }

    QStringList currentList(QLatin1String key) const { return m_settings.value(key).toStringList(); }
    QString currentText(QLatin1String key) const { return m_settings.text(key); }
    int currentNumber(QLatin1String key) const { return m_settings.number(key); }

    bool reconnect() const { return m_reconnect; }

private:
    // The setters above all save through here. The reconnect mark is sticky: once a write has
    // raised it, a later write that needs no reconnect can't lower it.
    void write(QLatin1String key, const QVariant &value, bool reconnect)
    {
        m_settings.set(key, value);
        m_reconnect = m_reconnect || reconnect;
    }

    Settings &m_settings;
    bool m_reconnect = false;
};

// The reconnect argument of the writer's setters: R for keys whose change has to reach the running
// connection through a reconnect, N for those that can wait.
constexpr bool R = true;
constexpr bool N = false;

const QSet<QString> &agents()
{
    static const QSet<QString> names {QStringLiteral("chrome-win"),     QStringLiteral("safari-mac"),
                                      QStringLiteral("safari-ios"),     QStringLiteral("firefox"),
                                      QStringLiteral("chrome-android"), QStringLiteral("tavrine")};
    return names;
}

// The words are matched in any case, so "From-JSON" is stored as FROM_JSON.
std::optional<QString> authMode(const HeaderReader &h, const char *name)
{
    return h.choice(name, {{"auto", "AUTO"}, {"manual", "MANUAL"}, {"from-json", "FROM_JSON"}, {"disable", "DISABLED"}},
                    true);
}

// Every negative count becomes -1 and large ones are capped, while zero passes unchanged: -7 gives
// -1, 0 gives 0, 5000 gives 1024.
std::optional<int> muxCount(const HeaderReader &h, const char *name)
{
    const auto n = h.number(name);
    if (!n)
        return std::nullopt;
    return *n < 0 ? -1 : std::min(*n, 1024);
}

// The entries of accepted must be lower case, since the lowered header text is compared with them
// and is also what gets stored.
std::optional<QString> lowerOneOf(const HeaderReader &h, const char *name, const QStringList &accepted)
{
    const auto value = h.text(name);
    if (!value || !accepted.contains(value->toLower()))
        return std::nullopt;
    return value->toLower();
}

// Decides both ports before writing either, because each one is checked against the port the other
// will have afterwards. With 1080 and 8080 stored for SOCKS and HTTP, headers asking for 8080 and
// 1080 swap them: SOCKS is compared with the new HTTP port 1080, then HTTP with the accepted SOCKS
// port 8080.
void applyPorts(const HeaderReader &h, SettingsWriter &w)
{
    // A port outside 1..65535 is treated as not sent rather than pulled into range.
    const auto inRange = [](std::optional<int> port) {
        return port && *port >= 1 && *port <= 65535 ? port : std::nullopt;
    };
    const auto socks = inRange(h.number("inbound-socks-port"));
    const auto http = inRange(h.number("inbound-http-port"));
    // The two local inbounds must never end up on one port.
    const int httpInEffect = http ? *http : w.currentNumber(SettingsKey::LocalHttpPort);
    // When both headers name one port, SOCKS gives way and keeps its stored port. HTTP then takes
    // the new port, unless that is the stored SOCKS port, in which case neither changes.
    const bool socksAccepted = socks && *socks != httpInEffect;
    const int socksInEffect = socksAccepted ? *socks : w.currentNumber(SettingsKey::LocalSocksPort);
    const bool httpAccepted = http && *http != socksInEffect;
    if (socksAccepted)
        w.number(SettingsKey::LocalSocksPort, socks, R);
    if (httpAccepted)
        w.number(SettingsKey::LocalHttpPort, http, R);
}

void applyTunnelMode(const HeaderReader &h, SettingsWriter &w)
{
    // Comparing the optional with true makes an absent flag count as off. If neither flag is on,
    // no branch runs and the stored mode stays, so sending two false values doesn't switch the
    // tunnel off.
    const bool tun = h.flag("tun-enable") == true;
    const bool proxy = h.flag("proxy-enable") == true;
    if (tun && proxy)
        w.text(SettingsKey::DesktopTunnelMode, QStringLiteral("MIXED"), R);
    else if (tun)
        w.text(SettingsKey::DesktopTunnelMode, QStringLiteral("TUN"), R);
    else if (proxy)
        w.text(SettingsKey::DesktopTunnelMode, QStringLiteral("SYSTEM_PROXY"), R);
}

// A "-set" header replaces the list; else an "-add" header appends the items
// not held yet.
void applyList(const HeaderReader &h, SettingsWriter &w, QLatin1String key, const QString &setName,
               const QString &addName)
{
    const QString comma = QStringLiteral(",");
    // A header holding only separators, such as ",", is not blank, so it counts as a set with no
    // items and empties the list. A blank one falls through to the "-add" header.
    if (const auto set = h.text(setName.toLatin1().constData())) {
        w.list(key, HeaderReader::items(*set, comma), R);
        return;
    }
    const auto add = h.text(addName.toLatin1().constData());
    if (!add)
        return;
    // Starts from the stored list to keep its order. As accepted items join current, an item
    // repeated within the header is also added just once.
    QStringList current = w.currentList(key);
    for (const QString &item : HeaderReader::items(*add, comma))
        if (!current.contains(item))
            current.append(item);
    w.list(key, current, R);
}

void applyExcludedRoutes(const HeaderReader &h, SettingsWriter &w)
{
    // Routes are stored as one text with a line for each, but may arrive cut by commas, spaces or
    // line breaks: "a, b" is stored as "a", a line break, then "b".
    const QString separators = QStringLiteral(", \n");
    if (const auto set = h.text("exclude-routes-set")) {
        w.text(SettingsKey::ExcludedRoutes, HeaderReader::items(*set, separators).join(u'\n'), R);
        return;
    }
    const auto add = h.text("exclude-routes");
    if (!add)
        return;
    QStringList current = w.currentText(SettingsKey::ExcludedRoutes).split(u'\n');
    // Splitting an empty text gives one empty string, which would otherwise put a blank line
    // before the first added route.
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
        w.text(SettingsKey::ExcludedRoutes, current.join(u'\n'), R);
}

} // namespace

bool applyAppSettings(Settings &settings, const QMap<QString, QString> &headers)
{
    // One reader and one writer serve the whole run, so the writer's mark sums up every change
    // made below.
    const HeaderReader h(headers);
    SettingsWriter w(settings);

    w.text(
        SettingsKey::PingType,
        h.choice("ping-type", {{"proxy", "PROXY_GET"}, {"proxy-head", "PROXY_HEAD"}, {"tcp", "TCP"}, {"icmp", "ICMP"}}),
        N);
    w.text(SettingsKey::PingMode,
           h.choice("proxy-ping-mode", {{"default", "SINGLE"}, {"double", "DOUBLE"}, {"keepalive", "KEEP_ALIVE"}}), N);
    if (const auto url = h.text("check-url-via-proxy"); url && url->startsWith(QLatin1String("http")))
        w.text(SettingsKey::PingUrl, url, N);
    // Out-of-range timeouts are clamped, not dropped: 2 is stored as 5 and 40 as 15.
    if (const auto timeout = h.number("proxy-ping-timeout"))
        w.number(SettingsKey::PingTimeout, std::clamp(*timeout, 5, 15), N);
    w.flag(SettingsKey::SubAutoUpdate, h.flag("subscription-auto-update-enable"), N);
    w.flag(SettingsKey::Autostart, h.flag("app-auto-start"), N);
    // "firefox-win" is renamed before the lookup because the accepted set knows only "firefox".
    // Names outside the set are ignored.
    if (auto agent = h.text("user-agent-geo-files")) {
        if (*agent == QLatin1String("firefox-win"))
            agent = QStringLiteral("firefox");
        if (agents().contains(*agent))
            w.text(SettingsKey::GeoUserAgent, agent, N);
    }

    w.text(SettingsKey::SocksAuth, authMode(h, "socks-auth-mode"), R);
    w.text(SettingsKey::LocalProxyUser, h.text("socks-auth-user"), R);
    w.text(SettingsKey::LocalProxyPassword, h.text("socks-auth-password"), R);
    w.text(SettingsKey::HttpAuth, authMode(h, "http-auth-mode"), R);
    w.text(SettingsKey::HttpUser, h.text("http-auth-user"), R);
    w.text(SettingsKey::HttpPassword, h.text("http-auth-password"), R);
    w.flag(SettingsKey::LocalHttp, h.flag("inbound-http-enable"), R);
    // Handles the two ports together; writing them one by one here would skip the check of one
    // against the other.
    applyPorts(h, w);
    w.flag(SettingsKey::DnsFromJson, h.flag("dns-from-json-enable"), R);
    w.flag(SettingsKey::Sniffing, h.flag("sniffing-enable"), R);
    w.flag(SettingsKey::ResolveServer, h.flag("server-address-resolve-enable"), R);
    if (const auto doh = h.text("server-address-resolve-dns-domain"); doh && doh->startsWith(QLatin1String("https://")))
        w.text(SettingsKey::ResolveDnsDomain, doh, N);
    w.text(SettingsKey::ResolveDnsIp, h.text("server-address-resolve-dns-ip"), N);

    w.flag(SettingsKey::Mux, h.flag("mux-enable"), R);
    w.number(SettingsKey::MuxConcurrency, muxCount(h, "mux-tcp-connections"), R);
    w.number(SettingsKey::MuxXudp, muxCount(h, "mux-xudp-connections"), R);
    w.text(SettingsKey::MuxQuic,
           lowerOneOf(h, "mux-quic", {QStringLiteral("reject"), QStringLiteral("allow"), QStringLiteral("skip")}), R);

    w.flag(SettingsKey::FragmentEnabled, h.flag("fragmentation-enable"), R);
    w.text(SettingsKey::FragmentPackets, h.text("fragmentation-packets"), R);
    w.text(SettingsKey::FragmentLength, h.text("fragmentation-length"), R);
    w.text(SettingsKey::FragmentInterval, h.text("fragmentation-interval"), R);
    w.text(SettingsKey::FragmentMaxSplit, h.text("fragmentation-maxsplit"), R);
    w.flag(SettingsKey::FragmentNoises, h.flag("noises-enable"), R);
    w.text(SettingsKey::NoiseType,
           lowerOneOf(h, "noises-packet-type",
                      {QStringLiteral("rand"), QStringLiteral("randrange"), QStringLiteral("str"),
                       QStringLiteral("hex"), QStringLiteral("base64")}),
           R);
    w.text(SettingsKey::NoiseRange, h.text("noises-rand-range"), R);
    // "noises-packet" wins, and "noises-rand" is read only when the former is absent or blank.
    // Both fill the same setting.
    auto packet = h.text("noises-packet");
    if (!packet)
        packet = h.text("noises-rand");
    w.text(SettingsKey::NoisePacket, packet, R);
    w.text(SettingsKey::NoiseDelay, h.text("noises-delay"), R);

    // The per-application names carry the platform word.
    const QString platform = QStringLiteral("linux");
    // The Latin-1 bytes are a temporary that lives until the end of this statement, long enough
    // for the lookup. Keeping the pointer in a variable of its own would leave it dangling.
    w.text(SettingsKey::PerAppMode,
           h.choice(("per-app-proxy-mode-" + platform).toLatin1().constData(),
                    {{"off", "OFF"}, {"on", "ON"}, {"bypass", "BYPASS"}}),
           R);
    applyTunnelMode(h, w);
    // Two header words lead to ENGINE, so the stored value doesn't tell which one was sent.
    w.text(SettingsKey::DesktopTunProvider,
           h.choice("tun-type",
                    {{"default", "ENGINE"}, {"xray", "ENGINE"}, {"singbox", "SINGBOX"}, {"tun2proxy", "TUN2PROXY"}}),
           R);
    w.text(SettingsKey::DesktopTunStack,
           h.choice("tun-mode", {{"system", "SYSTEM"}, {"gvisor", "GVISOR"}, {"mixed", "MIXED"}}), R);
    applyList(h, w, SettingsKey::PerAppPackages,
              QStringLiteral("per-app-proxy-list-") + platform + QStringLiteral("-set"),
              QStringLiteral("per-app-proxy-list-") + platform + QStringLiteral("-add"));
    applyList(h, w, SettingsKey::PerAppBlock,
              QStringLiteral("per-app-proxy-block-list-") + platform + QStringLiteral("-set"),
              QStringLiteral("per-app-proxy-block-list-") + platform + QStringLiteral("-add"));
    applyExcludedRoutes(h, w);
    // True only when a key marked R really changed; saved changes to N keys alone give false.
    return w.reconnect();
}

} // namespace tavrine::ProviderHeaders

namespace tavrine {

// With apply false the settings stay untouched and the result is false, yet the routing callback
// still runs.
bool ProviderHeadersHook::applyProviderHeaders(const Subscription &subscription, const SubscriptionMeta &meta,
                                               bool apply)
{
    const bool changed = apply && ProviderHeaders::applyAppSettings(m_settings, meta.headers);
    // Called after the settings are written, so the callback finds the new values. It may be
    // unset, hence the test.
    if (onProviderRouting)
        onProviderRouting(subscription, meta);
    return changed;
}

} // namespace tavrine
