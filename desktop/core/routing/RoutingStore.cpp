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

RoutingEntry *RoutingOwner::find(const QString &name)
{
    return const_cast<RoutingEntry *>(std::as_const(*this).find(name));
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
    return const_cast<RoutingOwner *>(std::as_const(*this).owner(id));
}

} // namespace tavrine
