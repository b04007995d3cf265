// The metadata half of SubscriptionParser: provider headers and
// "#name: value" body lines.
#include "importer/SubscriptionParser.h"

#include "importer/Base64Text.h"
#include "importer/Numbers.h"
#include "util/TextParts.h"

#include <QRegularExpression>
#include <algorithm>

namespace tavrine::SubscriptionParser {

namespace {

// Collects the "#name: value" lines of a text. Names are lowered before insertion, so a name
// repeated in another case replaces the earlier value.
QMap<QString, QString> paramsOfLines(QStringView text)
{
    // A name has 2 to 64 characters and starts with a letter. It cannot hold a colon, so a value
    // such as a URL keeps its own. "# Profile-Title : My List" gives "profile-title" with "My
    // List".
    static const QRegularExpression param(QStringLiteral("^#\\s*([A-Za-z][A-Za-z0-9-]{1,63})\\s*:\\s*(.*)$"));
    QMap<QString, QString> params;
    // Views, and the pattern only for lines that can match: a body can hold
    // a hundred thousand server lines.
    for (const QStringView raw : text.tokenize(u'\n')) {
        const QStringView line = raw.trimmed();
        if (!line.startsWith(u'#'))
            continue;
        const auto match = param.match(line.toString());
        if (match.hasMatch())
            params.insert(match.captured(1).toLower(), match.captured(2).trimmed());
    }
    return params;
}

// The reading rules of the provider headers over one lower-cased map.
class Reader {
public:
    explicit Reader(const QMap<QString, QString> &map)
        : m_map(map)
    { }

    bool has(const QString &name) const { return m_map.contains(name); }
    // A missing name gives an empty string, and blanks around a value are kept; use has() where
    // absence matters.
    QString raw(const QString &name) const { return m_map.value(name); }

    // A value of blanks alone counts as absent, so callers need no emptiness test of their own.
    std::optional<QString> text(const QString &name) const
    {
        const QString value = m_map.value(name).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }

    // None stands both for a missing name and for a value that flag() does not recognise.
    std::optional<bool> flagOf(const QString &name) const { return has(name) ? flag(m_map.value(name)) : std::nullopt; }

    // The lower-cased text looked up in a table of accepted values.
    template <typename T, size_t N>
    std::optional<T> lowerChoice(const QString &name, const std::pair<const char *, T> (&table)[N]) const
    {
        // A value outside the table gives none, just as a missing one does. Table keys must be
        // lower-case, since only the value is lowered.
        const auto value = text(name);
        if (!value)
            return std::nullopt;
        const QString lower = value->toLower();
        for (const auto &[key, result] : table)
            if (lower == QLatin1String(key))
                return result;
        return std::nullopt;
    }

    std::optional<QString> httpUrl(const QString &name) const
    {
        const auto value = text(name);
        if (value && (value->startsWith(QLatin1String("http://")) || value->startsWith(QLatin1String("https://"))))
            return value;
        return std::nullopt;
    }

private:
    // Held by reference, so the map must outlive the reader. Lookups are exact, which is why its
    // names must already be lower-case.
    const QMap<QString, QString> &m_map;
};

// Reads "key=value" pairs separated by ";". From "upload=1024; download=2048; total=4096" come
// 1024, 2048 and 4096, while expire, not given, becomes 0. Trimming the keys matters because a
// blank usually follows the ";".
void readUserInfo(const QString &raw, SubscriptionMeta &meta)
{
    QMap<QString, QString> pairs;
    for (const QString &piece : raw.split(u';'))
        pairs.insert(before(piece, QStringLiteral("=")).trimmed(),
                     after(piece, QStringLiteral("="), QString()).trimmed());
    // A missing or unreadable number becomes 0, so the two cannot be told apart from a real 0
    // afterwards.
    const auto number = [&pairs](const char *key) { return decimalInt64(pairs.value(QLatin1String(key))).value_or(0); };
    meta.upload = number("upload");
    meta.download = number("download");
    meta.total = number("total");
    meta.expire = number("expire");
}

} // namespace

QMap<QString, QString> bodyParams(const QString &body)
{
    QStringView trimmed = QStringView(body).trimmed();
    // Read past a byte-order mark as the server reader does, or the first
    // line would never match.
    if (trimmed.startsWith(QChar(0xFEFF)))
        trimmed = trimmed.sliced(1);
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'['))
        return {};
    // Plain lines come first: base64 is tried only when not one parameter was found, so a readable
    // body is never decoded.
    QMap<QString, QString> params = paramsOfLines(trimmed);
    if (!params.isEmpty())
        return params;
    // The decoder passes over line breaks itself.
    const auto decoded = decodeBase64(trimmed);
    return decoded ? paramsOfLines(*decoded) : QMap<QString, QString>();
}

SubscriptionMeta parseMeta(const QMap<QString, QString> &headers)
{
    // Header names are matched regardless of case. If two names differ only in case, the one later
    // in the map's order wins: "title" replaces "Title", as capitals sort first.
    QMap<QString, QString> lower;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        lower.insert(it.key().toLower(), it.value());
    const Reader r(lower);
    SubscriptionMeta meta;

    if (r.has(QStringLiteral("profile-title")))
        meta.title = decodeTitle(r.raw(QStringLiteral("profile-title")));
    // Called even without the header: the empty text then sets all four numbers to 0.
    readUserInfo(r.raw(QStringLiteral("subscription-userinfo")), meta);
    meta.updateIntervalHours = decimalInt32(r.raw(QStringLiteral("profile-update-interval")).trimmed()).value_or(0);
    meta.supportUrl = r.raw(QStringLiteral("support-url"));
    meta.webPageUrl = r.raw(QStringLiteral("profile-web-page-url"));
    meta.announce = r.has(QStringLiteral("announce")) ? decodeTitle(r.raw(QStringLiteral("announce"))) : QString();
    meta.pingOnOpen = r.flagOf(QStringLiteral("subscription-ping-onopen-enabled"));

    static const std::pair<const char *, QString> pingResults[] = {{"time", QStringLiteral("TIME")},
                                                                   {"icon", QStringLiteral("ICON")}};
    // The accepted word is matched in any case but stored in the table's capitals, so "Time"
    // becomes "TIME".
    meta.pingResult = r.lowerChoice(QStringLiteral("ping-result"), pingResults);
    static const std::pair<const char *, QString> pingColors[] = {{"latency", QStringLiteral("LATENCY")},
                                                                  {"availability", QStringLiteral("AVAILABILITY")}};
    meta.pingColor = r.lowerChoice(QStringLiteral("ping-color"), pingColors);

    meta.hideSettings = r.flagOf(QStringLiteral("hide-settings"));
    meta.encrypted = r.flagOf(QStringLiteral("hide-url"));
    meta.pinned = r.flagOf(QStringLiteral("subscription-pin"));

    // The plural name takes precedence; the singular one is read only when the plural is missing
    // or blank.
    auto sortText = r.text(QStringLiteral("subscriptions-sort-type"));
    if (!sortText)
        sortText = r.text(QStringLiteral("subscription-sort-type"));
    // Compared exactly, unlike the table lookups above. Unknown or missing text leaves the sort at
    // its default.
    if (sortText == QLatin1String("without"))
        meta.sort = ServerSort::None;
    else if (sortText == QLatin1String("ping"))
        meta.sort = ServerSort::Ping;
    else if (sortText == QLatin1String("alphabet"))
        meta.sort = ServerSort::Name;

    meta.updateOnOpen = r.flagOf(QStringLiteral("subscription-auto-update-open-enable"));
    meta.autoUpdate = r.flagOf(QStringLiteral("subscription-auto-update-enable"));
    // A readable number is forced into 5 to 15 seconds: 3 becomes 5, 60 becomes 15 and 10 stays.
    // Unreadable text leaves the field untouched rather than picking a bound.
    if (const auto timeout = r.text(QStringLiteral("subscription-request-timeout")))
        if (const auto seconds = decimalInt32(*timeout))
            meta.requestTimeoutSeconds = std::clamp(*seconds, 5, 15);
    meta.routingEnabled = r.flagOf(QStringLiteral("routing-enable"));
    meta.routing = r.text(QStringLiteral("routing"));
    // Comparing with true folds "not given" into false, whereas the neighbouring flags keep the
    // difference.
    meta.expandNow = r.flagOf(QStringLiteral("subscriptions-expand-now")) == true;
    meta.autoConnect = r.flagOf(QStringLiteral("subscription-autoconnect"));

    static const std::pair<const char *, AutoConnectType> connectTypes[] = {
        {"lastused", AutoConnectType::LastUsed},
        {"lowestdelay", AutoConnectType::LowestDelay},
        {"random", AutoConnectType::Random}};
    meta.autoConnectType = r.lowerChoice(QStringLiteral("subscription-autoconnect-type"), connectTypes);

    meta.expireNotify = r.flagOf(QStringLiteral("notification-subs-expire"));
    meta.expireBanner = r.flagOf(QStringLiteral("sub-expire"));
    meta.renewUrl = r.text(QStringLiteral("sub-expire-button-link"));

    // The text decides whether there is an info block at all: a colour or button sent without it
    // is dropped.
    if (const auto infoText = r.text(QStringLiteral("sub-info-text"))) {
        SubscriptionInfo info;
        info.text = decodeTitle(*infoText);
        if (const auto color = r.text(QStringLiteral("sub-info-color")))
            info.color = color->toLower();
        if (const auto buttonText = r.text(QStringLiteral("sub-info-button-text")))
            info.buttonText = decodeTitle(*buttonText);
        info.buttonUrl = r.text(QStringLiteral("sub-info-button-link")).value_or(QString());
        meta.info = info;
    }

    meta.newUrl = r.httpUrl(QStringLiteral("new-url"));
    // Only a bare domain is taken. "example.com/path" or a name with a blank inside is ignored,
    // leaving the field unset without failing the rest.
    if (const auto domain = r.text(QStringLiteral("new-domain"))) {
        if (!domain->contains(u'/')
            && !std::any_of(domain->cbegin(), domain->cend(), [](QChar c) { return c.isSpace(); }))
            meta.newDomain = domain;
    }
    meta.fallbackUrl = r.httpUrl(QStringLiteral("fallback-url"));
    meta.userAgent = r.text(QStringLiteral("change-user-agent"));
    meta.alwaysHwid = r.flagOf(QStringLiteral("subscription-always-hwid-enable"));
    // The whole lowered map is kept, including names that nothing above reads.
    meta.headers = lower;
    return meta;
}

} // namespace tavrine::SubscriptionParser
