// The routing profiles by owner (a subscription, or the servers added by
// hand) as routing.json holds them. Plain value types; the routing manager
// owns the one store and the lookups here never change it.
#pragma once

#include "routing/RoutingProfile.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace tavrine {

// A downloaded geo file as last seen.
struct GeoFileState {
    qint64 time = 0; // seconds since the Unix epoch
    qint64 size = 0; // bytes

    bool operator==(const GeoFileState &) const = default;

    QJsonObject toJson() const;
    static GeoFileState fromJson(const QJsonObject &json);
};

// One routing profile of an owner, with its geo files and provider versions.
struct RoutingEntry {
    RoutingProfile profile;
    GeoFileState geoip;
    GeoFileState geosite;
    bool geoError = false;
    bool notAvailable = false; // while set, the profile may not be used
    // The profile as last imported (link, JSON, copy or provider): the
    // defaults the rules editor can go back to. None for a created profile.
    std::optional<RoutingProfile> snapshot;
    // A provider's newer version that arrived while the profile's geo files
    // were downloading; it replaces the profile when that download ends.
    std::optional<RoutingProfile> pending;
    // The profile's lastUpdated when its geo files last arrived.
    qint64 providerGeoAt = 0;

    bool operator==(const RoutingEntry &) const = default;

    QJsonObject toJson() const;
    static RoutingEntry fromJson(const QJsonObject &json);
};

struct RoutingOwner {
    QString id;
    bool enabled = false;
    QString selected; // the name of the selected profile
    bool ignoreProfile = false;
    bool providerRoutingDisabled = false;
    QList<RoutingEntry> profiles;

    // The first entry whose profile name equals `name` exactly, or null.
    const RoutingEntry *find(const QString &name) const;
    RoutingEntry *find(const QString &name);

    bool operator==(const RoutingOwner &) const = default;

    QJsonObject toJson() const;
    static RoutingOwner fromJson(const QJsonObject &json);
};

struct RoutingStore {
    static const QString ServerList; // "0": the owner of the servers added by hand

    QList<RoutingOwner> owners;

    // The first owner whose id equals `id` exactly, or null.
    const RoutingOwner *owner(const QString &id) const;
    RoutingOwner *owner(const QString &id);
    // The owner with that id, added (switched off, without profiles) when
    // the store has none.
    RoutingOwner &ownerOrNew(const QString &id);
    // The entry and its owner for a profile id; nulls when none has it.
    std::pair<const RoutingOwner *, const RoutingEntry *> byProfileId(const QString &profileId) const;
    RoutingEntry *entryWithId(const QString &profileId);

    bool operator==(const RoutingStore &) const = default;

    // routing.json: {"version": 1, "owners": [...]}.
    QJsonObject toJson() const;
    // Lenient: members of the wrong type read as empty.
    static RoutingStore fromJson(const QJsonObject &json);
};

} // namespace tavrine
