// Profiles that arrive from outside: imports by the user, copies between
// owners, and what providers send with their subscriptions.
#include "routingmanager/RoutingManager.h"

#include "lang/Lang.h"
#include "log/AppLog.h"
#include "model/Models.h"

namespace tavrine {

// Turns routing links and copied profiles into entries of an owner's list. A provider's links pass
// through applyProvider one by one, a user's copy through copy, and both end in import, which
// alone decides whether a profile is added, replaced, held back as pending or refused. Within an
// owner the name decides which entry is meant; the id only ties it to its geo files. After a
// successful commit the geo download starts, unless one is running, in which case downloadEnded
// finishes the work.
QStringList RoutingManager::providerLinks(const SubscriptionMeta &meta)
{
    QStringList links;
    if (meta.routing && !meta.routing->trimmed().isEmpty())
        links << meta.routing->trimmed();
    return links + meta.routingLinks;
}

RoutingManager::Outcome RoutingManager::import(const RoutingImport &parsed, const QString &ownerId, Source source,
                                               bool replace)
{
    Outcome outcome;
    outcome.ownerId = ownerId;
    // Only a bare "off" ends here; one that carries a profile is imported like any other.
    if (parsed.action == RoutingImport::Off && !parsed.profile) {
        routingOff(ownerId, source);
        return outcome;
    }
    if (!parsed.profile) {
        // The error must not stay empty, because an empty one means success to the caller.
        outcome.error = parsed.error.isEmpty() ? RoutingImport::invalidDataText() : parsed.error;
        return outcome;
    }
    RoutingProfile incoming = *parsed.profile;
    outcome.name = incoming.name;
    const RoutingOwner *owner = store.owner(ownerId);
    // An ignored provider is no failure: the outcome has neither an error nor an added entry.
    if (source == Source::Provider && owner && owner->ignoreProfile)
        return outcome;
    const RoutingEntry *existing = owner ? owner->find(incoming.name) : nullptr;
    if (existing) {
        if (source == Source::User && !replace) {
            outcome.nameTaken = true;
            return outcome;
        }
        // A provider's version applies only when it is newer than ours.
        const qint64 newest = qMax(existing->profile.lastUpdated,
                                   existing->pending ? existing->pending->lastUpdated : existing->profile.lastUpdated);
        // With 200 stored and 300 pending, 250 and 300 are both dropped and 301 is accepted. A
        // user's replacement is not held to this.
        if (source == Source::Provider && incoming.lastUpdated <= newest)
            return outcome;
    }
    const bool activate = parsed.action == RoutingImport::OnAdd;
    // Worked out before the commit, which leaves existing pointing into a replaced store.
    const bool running = existing && m_downloads.running(existing->profile.id);
    // A replaced profile keeps its id and with it its geo folder; a new one gets a fresh id
    // whatever the import carried.
    incoming.id = existing ? existing->profile.id : RoutingProfile::newId();
    const QString profileId = incoming.id;
    const bool ok = commit([&](RoutingStore &s) {
        RoutingOwner &o = s.ownerOrNew(ownerId);
        // Receiving a profile switches the provider's routing back on; applyProvider applies an
        // explicit switch after the links, so that one wins.
        if (source == Source::Provider)
            o.providerRoutingDisabled = false;
        if (RoutingEntry *e = o.find(incoming.name)) {
            if (running && source == Source::Provider) {
                // Its files are on their way with the current URLs: the new
                // version takes over when they are in.
                e->pending = incoming;
            } else {
                e->profile = incoming;
                e->snapshot = incoming;
                // Otherwise downloadEnded would put the older waiting version over the one the
                // user just imported.
                e->pending.reset();
            }
        } else {
            RoutingEntry fresh;
            fresh.profile = incoming;
            fresh.snapshot = incoming;
            fresh.notAvailable = true; // until its geo files are in
            o.profiles.append(fresh);
            outcome.added = true;
        }
        // A first profile becomes the owner's choice; it is used once its
        // geo files are in. "onadd" switches to it at once.
        if (activate || o.selected.isEmpty() || !o.find(o.selected)) {
            // With two new profiles from a provider, the first is selected here and the second
            // leaves that choice alone, unless it came with "onadd".
            o.selected = incoming.name;
            o.enabled = true;
        }
    });
    if (!ok) {
        outcome.error = t(QStringLiteral("Не удалось сохранить профиль"), QStringLiteral("Couldn't save the profile"));
        // The edit had already set this on its way to the failed save.
        outcome.added = false;
        return outcome;
    }
    // For a running download nothing is started here: downloadEnded compares the URLs and fetches
    // again if they differ.
    if (!running)
        startDownload(profileId);
    return outcome;
}

RoutingManager::Outcome RoutingManager::copy(const QString &fromOwner, const QString &name, const QString &toOwner,
                                             bool replace)
{
    const RoutingEntry *source = entry(fromOwner, name);
    if (!source) {
        Outcome missing;
        missing.ownerId = toOwner;
        missing.name = name;
        missing.error = t(QStringLiteral("Профиль не найден"), QStringLiteral("The profile is gone"));
        return missing;
    }
    // Holds its own copy of the profile, because source points into the store that import will
    // replace.
    RoutingImport parsed;
    parsed.profile = source->profile;
    parsed.profile->id.clear();
    return import(parsed, toOwner, Source::User, replace);
}

void RoutingManager::applyProvider(const QString &ownerId, const QStringList &links, std::optional<bool> enable)
{
    const RoutingOwner *owner = store.owner(ownerId);
    if (owner && owner->ignoreProfile)
        return;
    for (const QString &link : links) {
        const RoutingImport parsed = RoutingImport::parse(link);
        if (parsed.action == RoutingImport::Off && !parsed.profile) {
            routingOff(ownerId, Source::Provider);
            continue;
        }
        const Outcome outcome = import(parsed, ownerId, Source::Provider, true);
        // One unreadable link is logged and the rest are still applied.
        if (!outcome.error.isEmpty())
            AppLog::instance().add(AppLog::Subscription, true,
                                   QStringLiteral("provider routing profile not read: ") + outcome.error);
    }
    if (!enable)
        return;
    // Looked up again: the imports above may have replaced the store or created this owner.
    const RoutingOwner *now = store.owner(ownerId);
    if (now && now->providerRoutingDisabled == !*enable)
        return;
    // Switching on writes nothing for an owner the store doesn't know; switching off creates it,
    // so that the choice is remembered.
    if (!now && *enable)
        return;
    commit([&](RoutingStore &s) { s.ownerOrNew(ownerId).providerRoutingDisabled = !*enable; });
}

} // namespace tavrine
