// The older single list of routing profiles, kept as JSON text in the
// `routing` setting until the routing manager moves it into routing.json.
#pragma once

#include "routing/RoutingProfile.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace tavrine {

struct RoutingState {
    QList<RoutingProfile> profiles;
    QString activeId; // empty when none is active

    // "profiles" only when not empty, "activeId" only when not empty.
    QJsonObject toJson() const;
    static RoutingState fromJson(const QJsonObject &json);

    bool operator==(const RoutingState &) const = default;
};

} // namespace tavrine
