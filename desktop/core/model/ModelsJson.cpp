// JSON form of the stored records: sparse writing (a field at its default is
// left out) and lenient reading (a wrong type falls back field by field).
#include "model/Models.h"
#include "util/JsonRead.h"
#include "util/ParallelChunks.h"

#include <QJsonArray>

namespace tavrine {

namespace {

// Ties a JSON key to a member of T, so that one table drives both writing and reading and the two
// cannot drift apart on a key.
template <typename T> struct TextField {
    const char *key;
    QString T::*member;
};
template <typename T> struct BoolField {
    const char *key;
    bool T::*member;
    // The value left out on writing and handed to the reader for a missing key. It should equal
    // the member's initial value in Models.h, so that a fresh record writes no key.
    bool fallback;
};
// Has no fallback, because a missing key is a state of its own here.
template <typename T> struct OptBoolField {
    const char *key;
    std::optional<bool> T::*member;
};

// Keys are read as Latin-1, so the tables must keep to plain ASCII names.
QString key(const char *k)
{
    return QString::fromLatin1(k);
}

// N comes from the array itself, so a table can grow without a count to update. Empty text is not
// written, which makes it the same as a missing key in the stored form.
template <typename T, std::size_t N> void writeTexts(QJsonObject &o, const T &r, const TextField<T> (&fields)[N])
{
    for (const auto &f : fields) {
        if (!(r.*f.member).isEmpty())
            o.insert(key(f.key), r.*f.member);
    }
}

// Assigns each listed member whether or not its key is there, overwriting the initial value. A
// member that starts non-empty, such as Outbound::network, therefore must stay out of these tables
// and be read on its own.
template <typename T, std::size_t N> void readTexts(const QJsonObject &o, T &r, const TextField<T> (&fields)[N])
{
    for (const auto &f : fields)
        r.*f.member = json::text(o, key(f.key));
}

// Compares with the fallback rather than with false: autoUpdate, whose fallback is true, is
// written only when it is off.
template <typename T, std::size_t N> void writeBools(QJsonObject &o, const T &r, const BoolField<T> (&fields)[N])
{
    for (const auto &f : fields) {
        if (r.*f.member != f.fallback)
            o.insert(key(f.key), r.*f.member);
    }
}

template <typename T, std::size_t N> void readBools(const QJsonObject &o, T &r, const BoolField<T> (&fields)[N])
{
    for (const auto &f : fields)
        r.*f.member = json::boolean(o, key(f.key), f.fallback);
}

// Each of these members starts empty in Outbound, as writeTexts() and readTexts() need. The keys
// are the stored format: renaming one makes the value in existing records unreadable.
const TextField<Outbound> kOutboundTexts[] = {
    {"encryption", &Outbound::encryption},
    {"flow", &Outbound::flow},
    {"sni", &Outbound::sni},
    {"fingerprint", &Outbound::fingerprint},
    {"pinnedPeerCertSha256", &Outbound::pinnedPeerCertSha256},
    {"verifyPeerCertByName", &Outbound::verifyPeerCertByName},
    {"publicKey", &Outbound::publicKey},
    {"shortId", &Outbound::shortId},
    {"spiderX", &Outbound::spiderX},
    {"headerType", &Outbound::headerType},
    {"host", &Outbound::host},
    {"path", &Outbound::path},
    {"serviceName", &Outbound::serviceName},
    {"mode", &Outbound::mode},
    {"authority", &Outbound::authority},
    {"xhttpExtra", &Outbound::xhttpExtra},
};

// Holds texts that may be left out; id, url and name are written apart because they are stored
// even when empty.
const TextField<Subscription> kSubscriptionTexts[] = {
    {"supportUrl", &Subscription::supportUrl},
    {"webPageUrl", &Subscription::webPageUrl},
    {"announce", &Subscription::announce},
    {"pingResult", &Subscription::pingResult},
    {"pingColor", &Subscription::pingColor},
    {"customName", &Subscription::customName},
    {"routingProfileId", &Subscription::routingProfileId},
    {"renewUrl", &Subscription::renewUrl},
    {"fallbackUrl", &Subscription::fallbackUrl},
    {"userAgent", &Subscription::userAgent},
    {"deviceHwid", &Subscription::deviceHwid},
    {"deviceOs", &Subscription::deviceOs},
    {"deviceOsVersion", &Subscription::deviceOsVersion},
    {"deviceModel", &Subscription::deviceModel},
};

// A plain bool added to Subscription needs a row here to be saved at all.
const BoolField<Subscription> kSubscriptionBools[] = {
    {"pingOnOpen", &Subscription::pingOnOpen, false},
    {"pinned", &Subscription::pinned, false},
    {"hideSettings", &Subscription::hideSettings, false},
    {"encrypted", &Subscription::encrypted, false},
    {"allowInsecure", &Subscription::allowInsecure, false},
    {"hwidInCookie", &Subscription::hwidInCookie, false},
    {"updateOnOpen", &Subscription::updateOnOpen, false},
    {"hwidRequired", &Subscription::hwidRequired, false},
    {"autoConnect", &Subscription::autoConnect, false},
    {"expireNotify", &Subscription::expireNotify, false},
    {"expireBanner", &Subscription::expireBanner, false},
    {"userAgentByProvider", &Subscription::userAgentByProvider, false},
    {"autoUpdate", &Subscription::autoUpdate, true},
    {"routingEnabled", &Subscription::routingEnabled, true},
};

// Present only when the value is a JSON bool.
const OptBoolField<Subscription> kSubscriptionOptBools[] = {
    {"hideSettingsByUser", &Subscription::hideSettingsByUser},
    {"encryptedByUser", &Subscription::encryptedByUser},
    {"sendHwid", &Subscription::sendHwid},
};

// Fixed to Subscription, with no fallback column: zero is the value that is left out.
struct Int64Field {
    const char *key;
    qint64 Subscription::*member;
};
const Int64Field kSubscriptionInt64s[] = {
    {"updatedAt", &Subscription::updatedAt}, {"upload", &Subscription::upload}, {"download", &Subscription::download},
    {"total", &Subscription::total},         {"expire", &Subscription::expire},
};

// Separate from Int64Field because a pointer to an int member cannot stand for a pointer to a
// qint64 member.
struct Int32Field {
    const char *key;
    int Subscription::*member;
};
const Int32Field kSubscriptionInt32s[] = {
    {"updateIntervalHours", &Subscription::updateIntervalHours},
    {"autoUpdateHours", &Subscription::autoUpdateHours},
};

// Keeps the order of the list and any duplicates.
QJsonArray toArray(const QStringList &list)
{
    QJsonArray a;
    for (const QString &s : list)
        a.append(s);
    return a;
}

} // namespace

// Protocol, address, port and credential are written even when empty or zero; the rest only where
// it differs from a default. An outbound over plain tcp without security thus has neither a
// "network" nor a "security" key, and fromJson() puts both values back.
QJsonObject Outbound::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("protocol"), protocolName(protocol));
    o.insert(QStringLiteral("address"), address);
    o.insert(QStringLiteral("port"), port);
    o.insert(QStringLiteral("credential"), credential);
    writeTexts(o, *this, kOutboundTexts);
    // An empty network differs from "tcp" and so is written, which is why the reader looks for the
    // key and not for empty text.
    if (network != QLatin1String("tcp"))
        o.insert(QStringLiteral("network"), network);
    if (security != QLatin1String("none"))
        o.insert(QStringLiteral("security"), security);
    if (!alpn.isEmpty())
        o.insert(QStringLiteral("alpn"), toArray(alpn));
    if (allowInsecure)
        o.insert(QStringLiteral("allowInsecure"), true);
    return o;
}

// Has no way to report failure: a bad field gets a fallback and the rest of the record is still
// read.
Outbound Outbound::fromJson(const QJsonObject &o)
{
    Outbound r;
    // A missing or unknown protocol name turns into Vless rather than dropping the record.
    r.protocol = protocolFromName(json::text(o, QStringLiteral("protocol"))).value_or(Protocol::Vless);
    r.address = json::text(o, QStringLiteral("address"));
    r.port = json::int32(o.value(QStringLiteral("port")));
    r.credential = json::text(o, QStringLiteral("credential"));
    readTexts(o, r, kOutboundTexts);
    // Only a key that is there may replace the initial "tcp"; reading without this test would lose
    // the default that toJson() leaves out.
    if (o.contains(QStringLiteral("network")))
        r.network = json::text(o, QStringLiteral("network"));
    if (o.contains(QStringLiteral("security")))
        r.security = json::text(o, QStringLiteral("security"));
    r.alpn = json::textList(o.value(QStringLiteral("alpn")));
    r.allowInsecure = json::boolean(o, QStringLiteral("allowInsecure"), false);
    return r;
}

// Id and name are written even when empty; the other keys appear only when they hold something
// that fromJson() could not work out by itself.
QJsonObject Profile::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("name"), name);
    if (!subscriptionId.isEmpty())
        o.insert(QStringLiteral("subscriptionId"), subscriptionId);
    if (outbound)
        o.insert(QStringLiteral("outbound"), outbound->toJson());
    if (!engineJson.isEmpty())
        o.insert(QStringLiteral("engineJson"), engineJson);
    // The address and port are copies of the outbound's unless they differ.
    if (outbound ? address != outbound->address : !address.isEmpty())
        o.insert(QStringLiteral("address"), address);
    // With an outbound on port 443, a row port of 443 writes nothing and 8443 is written. Without
    // an outbound only zero is left out.
    if (outbound ? port != outbound->port : port != 0)
        o.insert(QStringLiteral("port"), port);
    if (!description.isEmpty())
        o.insert(QStringLiteral("description"), description);
    if (!transport.isEmpty())
        o.insert(QStringLiteral("transport"), transport);
    return o;
}

Profile Profile::fromJson(const QJsonObject &o)
{
    Profile r;
    r.id = json::text(o, QStringLiteral("id"));
    r.name = json::text(o, QStringLiteral("name"));
    r.subscriptionId = json::text(o, QStringLiteral("subscriptionId"));
    // The outbound has to be read before the address and port, which fall back to its values.
    const QJsonValue out = o.value(QStringLiteral("outbound"));
    // An empty object still counts and gives an outbound with default values; a value of another
    // type leaves the row without one.
    if (out.isObject())
        r.outbound = Outbound::fromJson(out.toObject());
    r.engineJson = json::text(o, QStringLiteral("engineJson"));
    // The test is for the key, not for empty text: a row whose address was emptied while the
    // outbound has one is stored with an empty "address", and must not get the outbound's back.
    if (o.contains(QStringLiteral("address")))
        r.address = json::text(o, QStringLiteral("address"));
    else if (r.outbound)
        r.address = r.outbound->address;
    // A key with a wrong type also counts as present, so the outbound's port is not used in that
    // case.
    if (o.contains(QStringLiteral("port")))
        r.port = json::int32(o.value(QStringLiteral("port")));
    else if (r.outbound)
        r.port = r.outbound->port;
    r.description = json::text(o, QStringLiteral("description"));
    r.transport = json::text(o, QStringLiteral("transport"));
    return r;
}

QJsonObject SubscriptionInfo::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("text"), text);
    // "blue" is also the initial value in Models.h; the two must stay the same, since a missing
    // key reads as that initial value.
    if (color != QLatin1String("blue"))
        o.insert(QStringLiteral("color"), color);
    if (!buttonText.isEmpty())
        o.insert(QStringLiteral("buttonText"), buttonText);
    if (!buttonUrl.isEmpty())
        o.insert(QStringLiteral("buttonUrl"), buttonUrl);
    return o;
}

SubscriptionInfo SubscriptionInfo::fromJson(const QJsonObject &o)
{
    SubscriptionInfo r;
    r.text = json::text(o, QStringLiteral("text"));
    if (o.contains(QStringLiteral("color")))
        r.color = json::text(o, QStringLiteral("color"));
    r.buttonText = json::text(o, QStringLiteral("buttonText"));
    r.buttonUrl = json::text(o, QStringLiteral("buttonUrl"));
    return r;
}

// A subscription with nothing set writes just id, url and name. What is left out here must be what
// fromJson() supplies for a missing key, or saving and loading would change the record.
QJsonObject Subscription::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("name"), name);
    for (const auto &f : kSubscriptionInt64s) {
        if (this->*f.member != 0)
            o.insert(key(f.key), this->*f.member);
    }
    for (const auto &f : kSubscriptionInt32s) {
        if (this->*f.member != 0)
            o.insert(key(f.key), this->*f.member);
    }
    writeTexts(o, *this, kSubscriptionTexts);
    writeBools(o, *this, kSubscriptionBools);
    for (const auto &f : kSubscriptionOptBools) {
        // Tests presence, not truth: a present false has to be written, or it would come back as
        // unset.
        if (this->*f.member)
            o.insert(key(f.key), *(this->*f.member));
    }
    if (notifyUpdates)
        o.insert(QStringLiteral("notifyUpdates"), *notifyUpdates);
    // A present ServerSort::None is written as "NONE", which keeps it apart from no sort at all.
    if (sort)
        o.insert(QStringLiteral("sort"), serverSortName(*sort));
    // A present zero is written too, since only an absent timeout means unset.
    if (requestTimeoutSeconds)
        o.insert(QStringLiteral("requestTimeoutSeconds"), *requestTimeoutSeconds);
    // LastUsed can be left out because autoConnectTypeFromName() gives it for empty text.
    if (autoConnectType != AutoConnectType::LastUsed)
        o.insert(QStringLiteral("autoConnectType"), autoConnectTypeName(autoConnectType));
    if (info)
        o.insert(QStringLiteral("info"), info->toJson());
    return o;
}

// Starts from a default record and fills it field by field, so a bad value costs only that one
// field.
Subscription Subscription::fromJson(const QJsonObject &o)
{
    Subscription r;
    r.id = json::text(o, QStringLiteral("id"));
    r.url = json::text(o, QStringLiteral("url"));
    r.name = json::text(o, QStringLiteral("name"));
    for (const auto &f : kSubscriptionInt64s)
        r.*f.member = json::int64(o.value(key(f.key)));
    for (const auto &f : kSubscriptionInt32s)
        r.*f.member = json::int32(o.value(key(f.key)));
    readTexts(o, r, kSubscriptionTexts);
    readBools(o, r, kSubscriptionBools);
    for (const auto &f : kSubscriptionOptBools) {
        const QJsonValue v = o.value(key(f.key));
        // A value of another type, such as the text "true", leaves the setting unset instead of
        // making it false.
        if (v.isBool())
            r.*f.member = v.toBool();
    }
    // Any value of "notifyUpdates" makes it present; only a true bool is true.
    if (o.contains(QStringLiteral("notifyUpdates")))
        r.notifyUpdates = json::boolean(o, QStringLiteral("notifyUpdates"), false);
    // A missing or unknown name ends up as no sort, not as ServerSort::None.
    r.sort = serverSortFromName(json::text(o, QStringLiteral("sort")));
    const QJsonValue timeout = o.value(QStringLiteral("requestTimeoutSeconds"));
    // isDouble() is true for a JSON number of whatever size; other types leave the timeout unset
    // rather than zero.
    if (timeout.isDouble())
        r.requestTimeoutSeconds = json::int32(timeout);
    r.autoConnectType = autoConnectTypeFromName(json::text(o, QStringLiteral("autoConnectType")));
    const QJsonValue info = o.value(QStringLiteral("info"));
    // An empty object gives a present info with blank text and the default colour.
    if (info.isObject())
        r.info = SubscriptionInfo::fromJson(info.toObject());
    return r;
}

// Empty lists and an empty selection are left out, so a set with no data becomes an empty object.
QJsonObject StoredData::toJson() const
{
    QJsonObject o;
    if (!subscriptions.isEmpty()) {
        QJsonArray a;
        for (const Subscription &s : subscriptions)
            a.append(s.toJson());
        o.insert(QStringLiteral("subscriptions"), a);
    }
    if (!profiles.isEmpty()) {
        // Each server's object is made apart from the others: a long list
        // has them made on every core, then put in the array in order.
        QList<QJsonObject> objects(profiles.size());
        // The pointer is taken once, before the chunks start, because non-const access to a QList
        // may detach it and must not happen on several threads. Each call writes only the slots
        // from begin up to end, so separate ranges need no lock.
        QJsonObject *const out = objects.data();
        forChunks(profiles.size(), 1000, [&](qsizetype, qsizetype begin, qsizetype end) {
            // toJson() is const and reads only its own profile and constant tables, so different
            // profiles can be converted at the same time.
            for (qsizetype i = begin; i < end; ++i)
                out[i] = profiles.at(i).toJson();
        });
        // The array is filled on one thread, as appending to a shared QJsonArray from several
        // would be a data race. Going by index order keeps the profiles in the order of the list.
        QJsonArray a;
        for (const QJsonObject &object : std::as_const(objects))
            a.append(object);
        o.insert(QStringLiteral("profiles"), a);
    }
    if (!selectedProfileId.isEmpty())
        o.insert(QStringLiteral("selectedProfileId"), selectedProfileId);
    return o;
}

// Keeps the order of both arrays and drops no duplicates; with two profiles of one id,
// StoredData::profile() finds the first. A missing or non-array value reads as an empty list.
StoredData StoredData::fromJson(const QJsonObject &o)
{
    StoredData r;
    // A non-object element reads as a record with all its defaults.
    for (const QJsonValue &v : o.value(QStringLiteral("subscriptions")).toArray())
        r.subscriptions.append(Subscription::fromJson(v.toObject()));
    for (const QJsonValue &v : o.value(QStringLiteral("profiles")).toArray())
        r.profiles.append(Profile::fromJson(v.toObject()));
    // Taken as it stands, without a check that such a profile was read.
    r.selectedProfileId = json::text(o, QStringLiteral("selectedProfileId"));
    return r;
}

} // namespace tavrine
