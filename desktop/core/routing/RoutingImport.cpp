/*
 * Text from a link, a header or plain JSON is turned into a routing profile or an error message.
 * parse picks the route by prefix, payloadBytes undoes percent-encoding and Base64 under a size
 * limit, and fromJsonBytes chooses between the two JSON layouts, each with its own converter. Bad
 * values fall back to defaults or are counted in `skipped` where the profile can do without them;
 * a bad name, a bad geo address or unreadable data fails the whole import. Later steps rely on the
 * size checks made before them.
 */
#include "routing/RoutingImport.h"

#include "lang/Lang.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace tavrine {

namespace {

// Compared with lower-cased input, so this and the prefixes below must stay in lower case.
const QLatin1String RuleListPrefix("v2raytun://import_route/");
// Link prefixes whose rest is "<action>[/<payload>]"; the last one is the
// scheme-less form some providers write.
const QLatin1String ActionPrefixes[] = {QLatin1String("tavrine://routing/"), QLatin1String("happ://routing/"),
                                        QLatin1String("incy://routing/"), QLatin1String("://routing/")};
// A suffix of the action: "add_without_ui" is handled as "add" with showUi off.
const QLatin1String WithoutUi("_without_ui");
constexpr qsizetype MaxNameLength = 127;

// Converters return this fresh result in place of the one they were filling, so a half-built
// profile does not get out with an error.
RoutingImport failed(const QString &error)
{
    RoutingImport result;
    result.error = error;
    return result;
}

// The bytes a payload carries: JSON as it stands (percent-encoded or not),
// else Base64 in either alphabet with or without padding. Nothing when it is
// neither; `tooLarge` is set when it would decode past the limit.
std::optional<QByteArray> payloadBytes(const QString &payload, bool &tooLarge)
{
    tooLarge = false;
    QString text = payload.trimmed();
    // Neither Base64 alphabet contains '%', so its presence means percent-encoding. An encoded
    // "%7B" turns into the brace tested for below.
    if (text.contains(QLatin1Char('%')))
        text = QUrl::fromPercentEncoding(text.toUtf8()).trimmed();
    if (text.startsWith(QLatin1Char('{'))) {
        const QByteArray bytes = text.toUtf8();
        tooLarge = bytes.size() > RoutingImport::MaxPayloadBytes;
        return tooLarge ? std::nullopt : std::optional<QByteArray>(bytes);
    }
    QByteArray b64;
    b64.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        // Narrowing such a character to one byte would turn it into a different one, so the text
        // is refused.
        if (c.unicode() > 127)
            return std::nullopt;
        b64.append(c == u'-' ? '+' : c == u'_' ? '/' : char(c.unicode()));
    }
    // Checked before decoding, so an oversized text costs no decoding work.
    if (b64.size() / 4 * 3 > RoutingImport::MaxPayloadBytes + 3) {
        tooLarge = true;
        return std::nullopt;
    }
    while (b64.endsWith('='))
        b64.chop(1);
    // A remainder of 1 holds only six bits, less than a byte, so no Base64 text has that length
    // once its padding is gone.
    if (b64.isEmpty() || b64.size() % 4 == 1)
        return std::nullopt;
    // The padding is rebuilt from the length, whatever the input had: 6 characters get two signs,
    // 7 get one and 8 get none.
    b64.append(QByteArray((4 - b64.size() % 4) % 4, '='));
    const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    tooLarge = decoded.decoded.size() > RoutingImport::MaxPayloadBytes;
    return tooLarge ? std::nullopt : std::optional<QByteArray>(decoded.decoded);
}

// Members looked up without regard to letter case: providers do not all
// spell the keys alike.
class Members {
public:
    // Keys that differ only in letter case share one slot, and the one visited last stays.
    explicit Members(const QJsonObject &object)
    {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            m_values.insert(it.key().toLower(), it.value());
    }
    // An absent key gives a default QJsonValue, which is null. Only has() tells it from a member
    // that is present and null.
    QJsonValue value(const char *key) const { return m_values.value(QString::fromLatin1(key).toLower()); }
    bool has(const char *key) const { return m_values.contains(QString::fromLatin1(key).toLower()); }

    QString text(const char *key) const
    {
        const QJsonValue v = value(key);
        return v.isString() ? v.toString().trimmed() : QString();
    }

    // Accepts booleans, numbers (nonzero is true) and the texts "true", "false", "1" and "0" in
    // any letter case. Everything else, such as "yes" or an absent member, gives the fallback.
    bool flag(const char *key, bool fallback) const
    {
        const QJsonValue v = value(key);
        if (v.isBool())
            return v.toBool();
        if (v.isDouble())
            return v.toDouble() != 0;
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("0"))
            return false;
        return fallback;
    }

    // A list of rules; a plain string is read as comma- or line-separated
    // rules. Elements that are not non-empty strings count as skipped.
    QStringList list(const char *key, int &skipped) const
    {
        const QJsonValue v = value(key);
        QStringList out;
        if (v.isString()) {
            const RuleLists rules = RoutingProfile::classify(v.toString());
            // Both halves of the classified text are kept under whichever key was asked for, sites
            // first.
            return rules.sites + rules.ips;
        }
        if (!v.isArray()) {
            // An absent or null member is simply no list. A number, boolean or object in its place
            // counts as one skipped item.
            skipped += (v.isUndefined() || v.isNull()) ? 0 : 1;
            return out;
        }
        for (const QJsonValue &item : v.toArray()) {
            const QString rule = item.toString().trimmed();
            if (item.isString() && !rule.isEmpty())
                out.append(rule);
            else
                ++skipped;
        }
        return out;
    }

private:
    QHash<QString, QJsonValue> m_values;
};

// The canonical spelling of `value` among `choices` (letter case ignored),
// else the fallback.
QString canonical(const QString &value, const QStringList &choices, const QString &fallback)
{
    for (const QString &choice : choices) {
        // Returns the choice and not the input, so the profile holds the spelling used in
        // `choices`.
        if (value.compare(choice, Qt::CaseInsensitive) == 0)
            return choice;
    }
    return fallback;
}

bool validGeoUrl(const QString &url)
{
    // An empty address is accepted, since both addresses are optional. Only the scheme is checked
    // here.
    return url.isEmpty() || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

std::optional<QString> validName(const QString &name)
{
    const QString trimmed = name.trimmed();
    // The length is taken after trimming and counts UTF-16 units, so an emoji outside the basic
    // plane counts as two.
    if (trimmed.isEmpty() || trimmed.size() > MaxNameLength)
        return std::nullopt;
    return trimmed;
}

RoutingImport fromOutsideJson(const QJsonObject &object)
{
    const Members m(object);
    const std::optional<QString> name = validName(m.text("Name"));
    if (!name)
        return failed(RoutingImport::invalidNameText());
    RoutingImport result;
    // `p` refers to the profile inside `result`. Its fresh default values serve as the fallbacks
    // for missing or unknown members below.
    RoutingProfile &p = result.profile.emplace();
    p.name = *name;
    p.globalProxy = m.flag("GlobalProxy", p.globalProxy);
    p.fakeDns = m.flag("FakeDNS", p.fakeDns);
    const QString order = m.text("RouteOrder");
    // Unlike the values matched through canonical(), the order must match a known one exactly,
    // letter case included.
    p.routeOrder = RoutingProfile::RouteOrders.contains(order) ? order : RoutingProfile::DefaultRouteOrder;
    p.domainStrategy = canonical(m.text("DomainStrategy"), RoutingProfile::DomainStrategies, p.domainStrategy);
    const QStringList dnsTypes {RoutingProfile::DnsDoh, RoutingProfile::DnsDou};
    p.remoteDnsType = canonical(m.text("RemoteDNSType"), dnsTypes, p.remoteDnsType);
    p.remoteDnsDomain = m.text("RemoteDNSDomain");
    p.remoteDnsIp = m.text("RemoteDNSIP");
    p.domesticDnsType = canonical(m.text("DomesticDNSType"), dnsTypes, p.domesticDnsType);
    p.domesticDnsDomain = m.text("DomesticDNSDomain");
    p.domesticDnsIp = m.text("DomesticDNSIP");
    p.geoipUrl = m.text("Geoipurl");
    p.geositeUrl = m.text("Geositeurl");
    // The core fetches only web addresses; anything else is bad data rather
    // than a file the download would refuse later.
    if (!validGeoUrl(p.geoipUrl) || !validGeoUrl(p.geositeUrl))
        return failed(RoutingImport::invalidDataText());
    const QJsonValue updated = m.value("LastUpdated");
    // A text that is not a whole number gives 0, and a JSON number loses its fraction. Other types
    // leave the default in place.
    if (updated.isString())
        p.lastUpdated = updated.toString().trimmed().toLongLong();
    else if (updated.isDouble())
        p.lastUpdated = qint64(updated.toDouble());
    // toObject() on anything but an object gives an empty one, so the loop does nothing. Entries
    // with a blank name or a value that is not text are left out without being counted.
    const QJsonObject hosts = m.value("DnsHosts").toObject();
    for (auto it = hosts.constBegin(); it != hosts.constEnd(); ++it) {
        if (it.value().isString() && !it.key().trimmed().isEmpty())
            p.dnsHosts.insert(it.key().trimmed(), it.value().toString().trimmed());
    }
    // The six calls add to the same counter, so `skipped` is the total over all lists.
    p.directDomains = m.list("DirectSites", result.skipped);
    p.directIps = m.list("DirectIp", result.skipped);
    p.proxyDomains = m.list("ProxySites", result.skipped);
    p.proxyIps = m.list("ProxyIp", result.skipped);
    p.blockDomains = m.list("BlockSites", result.skipped);
    p.blockIps = m.list("BlockIp", result.skipped);
    return result;
}

// The list a rule's outbound names: "proxy", "direct" or "block".
QString ruleKind(const QString &outbound)
{
    const QString tag = outbound.trimmed().toLower();
    if (tag == QLatin1String("proxy") || tag == QLatin1String("direct") || tag == QLatin1String("block"))
        return tag;
    // Other spellings of the same outbound. An unknown tag gives an empty string, which makes the
    // caller skip the rule.
    if (tag == QLatin1String("blocked") || tag == QLatin1String("reject"))
        return QStringLiteral("block");
    return QString();
}

// A rule of the list format carries only these members; a rule with any
// other condition (ports, protocols, sources...) cannot be expressed in a
// profile and is skipped.
bool readableRule(const QJsonObject &rule)
{
    // Written in lower case because the keys are lowered before the lookup: "outboundTag" is found
    // as "outboundtag". A "port" member, for example, rejects the rule, since importing it without
    // that condition would make it match more traffic than intended.
    static const QStringList known {QStringLiteral("type"),    QStringLiteral("outboundtag"), QStringLiteral("domain"),
                                    QStringLiteral("ip"),      QStringLiteral("network"),     QStringLiteral("enabled"),
                                    QStringLiteral("remarks"), QStringLiteral("id"),          QStringLiteral("name"),
                                    QStringLiteral("ruletag")};
    for (auto it = rule.constBegin(); it != rule.constEnd(); ++it) {
        if (!known.contains(it.key().toLower()))
            return false;
    }
    return true;
}

RoutingImport fromRuleList(const QJsonObject &object)
{
    const Members m(object);
    std::optional<QString> name = validName(m.text("name"));
    // "remarks" is used when "name" is absent, blank or too long.
    if (!name)
        name = validName(m.text("remarks"));
    if (!name)
        return failed(RoutingImport::invalidNameText());
    RoutingImport result;
    result.format = RoutingImport::Format::RuleList;
    RoutingProfile &p = result.profile.emplace();
    p.name = *name;
    p.domainStrategy = canonical(m.text("domainStrategy"), RoutingProfile::DomainStrategies, p.domainStrategy);
    // Traffic no rule names goes to the engine's first outbound, the server,
    // unless a catch-all rule says otherwise.
    p.globalProxy = true;
    // Kinds in the order in which rules first name them; this becomes the start of the route
    // order.
    QStringList named;
    for (const QJsonValue &item : m.value("rules").toArray()) {
        const QJsonObject rule = item.toObject();
        const Members r(rule);
        // A disabled rule is passed over without being counted as skipped and has no influence on
        // the order. An unrecognised value of "enabled" leaves the rule on.
        if (r.has("enabled") && !r.flag("enabled", true))
            continue;
        const QString kind = ruleKind(r.text("outboundTag"));
        const bool hasDomains = r.value("domain").isArray();
        const bool hasIps = r.value("ip").isArray();
        if (!item.isObject() || kind.isEmpty() || !readableRule(rule)
            || (!hasDomains && !hasIps && !r.has("network"))) {
            ++result.skipped;
            continue;
        }
        // Recorded before the test for lists, so a rule that only sets globalProxy takes its place
        // in the order too.
        if (!named.contains(kind))
            named.append(kind);
        if (!hasDomains && !hasIps) {
            p.globalProxy = kind == QLatin1String("proxy");
            continue;
        }
        // The rules gathered so far for this kind are put in front, so several rules with the same
        // outbound end up in one list in file order.
        p.setRules(
            kind,
            RuleLists {p.sites(kind) + r.list("domain", result.skipped), p.ips(kind) + r.list("ip", result.skipped)});
    }
    // Kinds that no rule named follow in the default order, so the result names each of them once.
    // Rules for direct and then proxy make it start with "direct-proxy-".
    for (const QString &kind : RoutingProfile::DefaultRouteOrder.split(QLatin1Char('-'))) {
        if (!named.contains(kind))
            named.append(kind);
    }
    p.routeOrder = named.join(QLatin1Char('-'));
    return result;
}

RoutingImport fromJsonBytes(const QByteArray &bytes, std::optional<RoutingImport::Format> format)
{
    QJsonParseError problem;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &problem);
    // Valid JSON whose top level is an array is refused as well.
    if (problem.error != QJsonParseError::NoError || !doc.isObject())
        return failed(RoutingImport::invalidDataText());
    const QJsonObject object = doc.object();
    // When the link has not fixed the format, a "rules" array without a name member in any letter
    // case marks a rule list, and everything else is read as Outside.
    if (!format)
        format = Members(object).value("rules").isArray() && !Members(object).has("Name")
            ? RoutingImport::Format::RuleList
            : RoutingImport::Format::Outside;
    return *format == RoutingImport::Format::RuleList ? fromRuleList(object) : fromOutsideJson(object);
}

RoutingImport fromPayload(const QString &payload, std::optional<RoutingImport::Format> format)
{
    bool tooLarge = false;
    const std::optional<QByteArray> bytes = payloadBytes(payload, tooLarge);
    // `tooLarge` separates the two reasons for missing bytes, so the user is told which one
    // applies.
    if (!bytes)
        return failed(tooLarge ? RoutingImport::tooLargeText() : RoutingImport::invalidDataText());
    return fromJsonBytes(*bytes, format);
}

} // namespace

QString RoutingImport::invalidDataText()
{
    return t(QStringLiteral("Неверные данные для импорта профиля маршрутизации"),
             QStringLiteral("Invalid routing profile data"));
}

QString RoutingImport::invalidNameText()
{
    return t(QStringLiteral("Недопустимое имя профиля"), QStringLiteral("Invalid profile name"));
}

QString RoutingImport::tooLargeText()
{
    return t(QStringLiteral("Профиль маршрутизации слишком большой"),
             QStringLiteral("The routing profile is too large"));
}

bool RoutingImport::isLink(const QString &text)
{
    const QString lower = text.trimmed().toLower();
    if (lower.startsWith(RuleListPrefix))
        return true;
    for (const QLatin1String &prefix : ActionPrefixes) {
        // The scheme-less form could turn up in ordinary text, so it counts as a link only with an
        // add or onadd action and the slash behind it.
        if (prefix == QLatin1String("://routing/")) {
            if (lower.startsWith(QLatin1String("://routing/add/"))
                || lower.startsWith(QLatin1String("://routing/onadd/")))
                return true;
        } else if (lower.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

RoutingImport RoutingImport::parse(const QString &input)
{
    const QString text = input.trimmed();
    // Base64 grows by a third; anything longer cannot hold an allowed profile.
    if (text.size() > MaxPayloadBytes / 3 * 4 + 4096)
        return failed(tooLargeText());
    // Used only for matching prefixes. The payload is cut from `text`, because Base64 depends on
    // letter case.
    const QString lower = text.toLower();
    if (lower.startsWith(RuleListPrefix))
        return fromPayload(text.mid(RuleListPrefix.size()), Format::RuleList);
    for (const QLatin1String &prefix : ActionPrefixes) {
        if (!lower.startsWith(prefix))
            continue;
        const QString rest = text.mid(prefix.size());
        // The action ends at the nearest '/' or '?', or with the text. For "add_without_ui/abc"
        // the end is 14, the action becomes "add" and the payload is "abc".
        qsizetype end = rest.size();
        for (const QChar stop : {u'/', u'?'}) {
            const qsizetype at = rest.indexOf(stop);
            if (at >= 0 && at < end)
                end = at;
        }
        QString action = rest.left(end).toLower();
        const bool withoutUi = action.endsWith(WithoutUi);
        if (withoutUi)
            action.chop(WithoutUi.size());
        RoutingImport result;
        if (action == QLatin1String("off")) {
            result.action = Off;
        } else if (action == QLatin1String("add") || action == QLatin1String("onadd")) {
            // Only the first slash separates; later ones belong to the payload, since '/' is a
            // Base64 character. Without a slash the payload is empty and is refused as invalid
            // data.
            const QString payload = end < rest.size() && rest.at(end) == u'/' ? rest.mid(end + 1) : QString();
            result = fromPayload(payload, std::nullopt);
            // Set after fromPayload(), whose result replaces the whole object and would overwrite
            // an earlier value.
            result.action = action == QLatin1String("onadd") ? OnAdd : Add;
        } else {
            return failed(invalidDataText());
        }
        result.showUi = !withoutUi;
        return result;
    }
    if (text.startsWith(QLatin1Char('{'))) {
        // The first size check counted UTF-16 units, while the limit is in bytes, and a Cyrillic
        // letter takes two of them in UTF-8. Going straight to the JSON step also keeps a '%'
        // inside the text from being percent-decoded.
        const QByteArray bytes = text.toUtf8();
        if (bytes.size() > MaxPayloadBytes)
            return failed(tooLargeText());
        return fromJsonBytes(bytes, std::nullopt);
    }
    // A provider's `routing` header may carry the bare Base64 of a profile.
    return fromPayload(text, std::nullopt);
}

} // namespace tavrine
