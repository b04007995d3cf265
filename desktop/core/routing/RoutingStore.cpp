#include "routing/RoutingStore.h"

namespace tavrine {

const QString RoutingStore::ServerList = QStringLiteral("0");

const RoutingEntry *RoutingOwner::find(const QString &name) const
{
    for (const RoutingEntry &entry : profiles) {
        if (entry.profile.name == name)
            return &entry;
    }
    return nullptr;
}

// The writable lookups walk the lists as writable, so a shared list is
// copied first and a change never reaches another copy of the store.
RoutingEntry *RoutingOwner::find(const QString &name)
{
    for (RoutingEntry &entry : profiles) {
        if (entry.profile.name == name)
            return &entry;
    }
    return nullptr;
}

const RoutingOwner *RoutingStore::owner(const QString &id) const
{
    for (const RoutingOwner &o : owners) {
        if (o.id == id)
            return &o;
    }
    return nullptr;
}

RoutingOwner *RoutingStore::owner(const QString &id)
{
    for (RoutingOwner &o : owners) {
        if (o.id == id)
            return &o;
    }
    return nullptr;
}

} // namespace tavrine
