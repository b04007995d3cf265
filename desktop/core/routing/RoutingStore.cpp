/*
 * Linear lookups over the store's nested lists of owners and their profile entries, each giving a
 * pointer into the list itself, or null when nothing matches. Ids and names compare exactly, and
 * among duplicates the first in list order wins. The pointers hold only while the lists they point
 * into are not grown, shrunk or replaced, so they are for immediate use.
 */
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

RoutingOwner &RoutingStore::ownerOrNew(const QString &id)
{
    if (RoutingOwner *found = owner(id))
        return *found;
    RoutingOwner fresh;
    fresh.id = id;
    // Appending may move the owners already in the list, so a reference or pointer to one taken
    // before this call must not be used after it.
    owners.append(fresh);
    return owners.last();
}

std::pair<const RoutingOwner *, const RoutingEntry *> RoutingStore::byProfileId(const QString &profileId) const
{
    for (const RoutingOwner &o : owners) {
        for (const RoutingEntry &e : o.profiles) {
            if (e.profile.id == profileId)
                return {&o, &e};
        }
    }
    return {nullptr, nullptr};
}

RoutingEntry *RoutingStore::entryWithId(const QString &profileId)
{
    for (RoutingOwner &o : owners) {
        for (RoutingEntry &e : o.profiles) {
            if (e.profile.id == profileId)
                return &e;
        }
    }
    return nullptr;
}

} // namespace tavrine
