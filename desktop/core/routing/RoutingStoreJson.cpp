// The JSON form of the routing store as routing.json holds it.
#include "routing/RoutingStore.h"

#include <QJsonArray>

#include <cmath>

namespace tavrine {

namespace {

// Only written: reading ignores the number, so a file with another version is read by the same
// rules.
constexpr int StoreVersion = 1;

qint64 readInt(const QJsonValue &value)
{
    // A missing member or one that is not a number becomes 0 here.
    const double v = value.toDouble(0);
    // The bounds lie just inside qint64's range of about 9.22e18 either way, since converting a
    // double beyond it is undefined. So 12.9 gives 12, -12.9 gives -12, and 1e300 gives 0.
    return v >= -9.2e18 && v <= 9.2e18 ? qint64(std::trunc(v)) : 0;
}

std::optional<RoutingProfile> readOptionalProfile(const QJsonValue &value)
{
    // A missing or null member means no profile, while an empty object still yields a profile,
    // read from no members.
    if (!value.isObject())
        return std::nullopt;
    return RoutingProfile::fromJson(value.toObject());
}

} // namespace

QJsonObject GeoFileState::toJson() const
{
    return {{QStringLiteral("time"), time}, {QStringLiteral("size"), size}};
}

GeoFileState GeoFileState::fromJson(const QJsonObject &json)
{
    return {readInt(json.value(QLatin1String("time"))), readInt(json.value(QLatin1String("size")))};
}

QJsonObject RoutingEntry::toJson() const
{
    QJsonObject json {
        {QStringLiteral("profile"), profile.toJson()},  {QStringLiteral("geoip"), geoip.toJson()},
        {QStringLiteral("geosite"), geosite.toJson()},  {QStringLiteral("geoError"), geoError},
        {QStringLiteral("notAvailable"), notAvailable}, {QStringLiteral("providerGeoAt"), providerGeoAt},
    };
    // Left out when unset rather than written as null, so the member's presence alone tells the
    // reader whether there was a profile.
    if (snapshot)
        json.insert(QStringLiteral("snapshot"), snapshot->toJson());
    if (pending)
        json.insert(QStringLiteral("pending"), pending->toJson());
    return json;
}

RoutingEntry RoutingEntry::fromJson(const QJsonObject &json)
{
    RoutingEntry e;
    // For a missing or mistyped member toObject() gives an empty object, so the nested readers
    // fall back field by field and the entry as a whole is still read.
    e.profile = RoutingProfile::fromJson(json.value(QLatin1String("profile")).toObject());
    e.geoip = GeoFileState::fromJson(json.value(QLatin1String("geoip")).toObject());
    e.geosite = GeoFileState::fromJson(json.value(QLatin1String("geosite")).toObject());
    e.geoError = json.value(QLatin1String("geoError")).toBool(false);
    e.notAvailable = json.value(QLatin1String("notAvailable")).toBool(false);
    e.snapshot = readOptionalProfile(json.value(QLatin1String("snapshot")));
    e.pending = readOptionalProfile(json.value(QLatin1String("pending")));
    e.providerGeoAt = readInt(json.value(QLatin1String("providerGeoAt")));
    return e;
}

QJsonObject RoutingOwner::toJson() const
{
    QJsonArray entries;
    for (const RoutingEntry &e : profiles)
        entries.append(e.toJson());
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("selected"), selected},
        {QStringLiteral("ignoreProfile"), ignoreProfile},
        {QStringLiteral("providerRoutingDisabled"), providerRoutingDisabled},
        {QStringLiteral("profiles"), entries},
    };
}

RoutingOwner RoutingOwner::fromJson(const QJsonObject &json)
{
    RoutingOwner o;
    o.id = json.value(QLatin1String("id")).toString();
    o.enabled = json.value(QLatin1String("enabled")).toBool(false);
    o.selected = json.value(QLatin1String("selected")).toString();
    o.ignoreProfile = json.value(QLatin1String("ignoreProfile")).toBool(false);
    o.providerRoutingDisabled = json.value(QLatin1String("providerRoutingDisabled")).toBool(false);
    for (const QJsonValue &v : json.value(QLatin1String("profiles")).toArray()) {
        // Items that are not objects are dropped and the rest keep their order, which matters
        // because find() takes the first of several equal names.
        if (v.isObject())
            o.profiles.append(RoutingEntry::fromJson(v.toObject()));
    }
    return o;
}

QJsonObject RoutingStore::toJson() const
{
    QJsonArray list;
    for (const RoutingOwner &o : owners)
        list.append(o.toJson());
    return {{QStringLiteral("version"), StoreVersion}, {QStringLiteral("owners"), list}};
}

RoutingStore RoutingStore::fromJson(const QJsonObject &json)
{
    RoutingStore store;
    for (const QJsonValue &v : json.value(QLatin1String("owners")).toArray()) {
        // The id is what owners are looked up by, so an item without a string id is dropped:
        // {"id": 5} goes, while {"id": "sub-1"} alone stays as a switched-off owner without
        // profiles. Repeated ids are all kept, and owner() then finds the first.
        if (v.isObject() && v.toObject().value(QLatin1String("id")).isString())
            store.owners.append(RoutingOwner::fromJson(v.toObject()));
    }
    return store;
}

} // namespace tavrine
