// The routing profiles by owner (a subscription, or the servers added by
// hand) as routing.json holds them. Plain value types; the routing manager
// owns the one store and the lookups here never change it.
#pragma once

#include "routing/RoutingProfile.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavrine {

// A downloaded geo file as last seen.
struct GeoFileState {
    qint64 time = 0; // seconds since the Unix epoch
    qint64 size = 0; // bytes

    bool operator==(const GeoFileState &) const = default;
};

// One routing profile of an owner, with its geo files and provider versions.
struct RoutingEntry {
    RoutingProfile profile;
    GeoFileState geoip;
    GeoFileState geosite;
    bool geoError = false;
    bool notAvailable = false; // while set, the profile may not be used
    std::optional<RoutingProfile> snapshot;
    std::optional<RoutingProfile> pending;
    qint64 providerGeoAt = 0;

    bool operator==(const RoutingEntry &) const = default;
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
};

struct RoutingStore {
    static const QString ServerList; // "0": the owner of the servers added by hand

    QList<RoutingOwner> owners;

    // The first owner whose id equals `id` exactly, or null.
    const RoutingOwner *owner(const QString &id) const;
    RoutingOwner *owner(const QString &id);

    bool operator==(const RoutingStore &) const = default;
};

} // namespace tavrine
