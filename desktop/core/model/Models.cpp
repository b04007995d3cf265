/*
 * Translates the model enums to and from their stored names, and works out what the records show:
 * a server's summary line, a subscription's title, a profile by its id. The name tables are
 * indexed by enum number, so their order and the enums must change together. A number outside a
 * table gives an empty string.
 */
#include "model/Models.h"

namespace tavrine {

namespace {
struct ProtocolNames {
    const char *name;
    const char *label;
};
// In the order of Protocol; the functions below use a literal 4 for the length, so a new entry
// must change that too.
constexpr ProtocolNames kProtocols[] = {
    {"VLESS", "VLESS"}, {"VMESS", "VMess"}, {"TROJAN", "Trojan"}, {"SHADOWSOCKS", "Shadowsocks"}};
constexpr const char *kAutoConnectTypes[] = {"LAST_USED", "LOWEST_DELAY", "RANDOM"};
constexpr const char *kServerSorts[] = {"NONE", "PING", "NAME"};

template <typename E, std::size_t N> QString nameOf(E value, const char *const (&names)[N])
{
    const int i = static_cast<int>(value);
    return i >= 0 && i < int(N) ? QString::fromLatin1(names[i]) : QString();
}
} // namespace

QString protocolName(Protocol p)
{
    const int i = static_cast<int>(p);
    return i >= 0 && i < 4 ? QString::fromLatin1(kProtocols[i].name) : QString();
}

QString protocolLabel(Protocol p)
{
    const int i = static_cast<int>(p);
    return i >= 0 && i < 4 ? QString::fromLatin1(kProtocols[i].label) : QString();
}

std::optional<Protocol> protocolFromName(const QString &name)
{
    for (int i = 0; i < 4; ++i) {
        if (name == QLatin1String(kProtocols[i].name))
            return static_cast<Protocol>(i);
    }
    return std::nullopt;
}

QString autoConnectTypeName(AutoConnectType t)
{
    return nameOf(t, kAutoConnectTypes);
}

AutoConnectType autoConnectTypeFromName(const QString &name)
{
    if (name == QLatin1String("LOWEST_DELAY"))
        return AutoConnectType::LowestDelay;
    if (name == QLatin1String("RANDOM"))
        return AutoConnectType::Random;
    // Unlike the other two lookups, this one has an answer for unknown or empty text.
    return AutoConnectType::LastUsed;
}

QString serverSortName(ServerSort s)
{
    return nameOf(s, kServerSorts);
}

std::optional<ServerSort> serverSortFromName(const QString &name)
{
    for (int i = 0; i < 3; ++i) {
        if (name == QLatin1String(kServerSorts[i]))
            return static_cast<ServerSort>(i);
    }
    return std::nullopt;
}

QString Profile::summary() const
{
    QString base;
    if (outbound) {
        QStringList parts {protocolLabel(outbound->protocol).toUpper()};
        // Shadowsocks shows no network: with security "none" its line is just "SHADOWSOCKS".
        if (outbound->protocol != Protocol::Shadowsocks)
            parts << outbound->network.toUpper();
        if (!outbound->security.isEmpty() && outbound->security != QLatin1String("none"))
            parts << outbound->security.toUpper();
        base = parts.join(QStringLiteral(" / "));
    } else {
        // Without an outbound the ready-made text is used with its own letter case, so "ws · tls"
        // becomes "ws / tls".
        base = QString(transport).replace(QStringLiteral(" · "), QStringLiteral(" / "));
    }
    if (engineJson.isEmpty())
        return base;
    // A row with engine JSON is marked as such, or shows "JSON" alone when there is nothing else
    // to say.
    return base.isEmpty() ? QStringLiteral("JSON") : base + QStringLiteral(" | JSON");
}

QString Subscription::title() const
{
    // Trimming is only for the blank test; a name that is shown keeps its outer spaces.
    return customName.trimmed().isEmpty() ? name : customName;
}

const Profile *StoredData::profile(const QString &id) const
{
    for (const Profile &p : profiles) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

Profile *StoredData::profile(const QString &id)
{
    // Non-const access detaches a shared list, so a change through the
    // pointer never reaches other copies of the data.
    for (Profile &p : profiles) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

} // namespace tavrine
