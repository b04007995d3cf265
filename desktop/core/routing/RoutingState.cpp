/*
 * Turns the profile list and the active id into one JSON object and back, leaving each profile's
 * own members to RoutingProfile.
 */
#include "routing/RoutingState.h"

#include <QJsonArray>

namespace tavrine {

QJsonObject RoutingState::toJson() const
{
    QJsonObject json;
    if (!profiles.isEmpty()) {
        QJsonArray array;
        for (const RoutingProfile &p : profiles)
            array.append(p.toJson());
        json.insert(QStringLiteral("profiles"), array);
    }
    if (!activeId.isEmpty())
        json.insert(QStringLiteral("activeId"), activeId);
    return json;
}

RoutingState RoutingState::fromJson(const QJsonObject &json)
{
    RoutingState state;
    const QJsonArray array = json.value(QLatin1String("profiles")).toArray();
    // An item that is not an object becomes a profile with default values, so count and order
    // match the stored array.
    for (const QJsonValue &item : array)
        state.profiles.append(RoutingProfile::fromJson(item.toObject()));
    state.activeId = json.value(QLatin1String("activeId")).toString();
    return state;
}

} // namespace tavrine
