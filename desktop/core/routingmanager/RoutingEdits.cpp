// The changes the routing pages make to one owner or one profile.
#include "routingmanager/RoutingManager.h"

#include "lang/Lang.h"
#include "model/Models.h"
#include "profiles/ProfileRepository.h"

namespace tavrine {

namespace {

// Counted in UTF-16 units, as QString does, so an emoji usually takes two or more of the 127.
constexpr qsizetype MaxNameLength = 127;

bool webUrl(const QString &url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

// "TRUE", " 1 " and the number 1 are true; "yes", "2" and an empty value are false.
bool truthOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

} // namespace

// Returns an empty string on success, otherwise the message to show. The name has to be free
// within this owner only. Success means that the profile is stored; startDownload() fetches its
// geo files afterwards.
QString RoutingManager::create(const QString &ownerId, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > MaxNameLength)
        return invalidNameText();
    if (entry(ownerId, trimmed))
        return nameTakenText();
    RoutingProfile profile = RoutingProfile::create(trimmed);
    profile.geoipUrl = newGeoipUrl;
    profile.geositeUrl = newGeositeUrl;
    const bool ok = commit([&](RoutingStore &s) {
        RoutingOwner &owner = s.ownerOrNew(ownerId);
        RoutingEntry e;
        e.profile = profile;
        e.notAvailable = true; // until its geo files are in
        owner.profiles.append(e);
        // An owner's first profile is selected and switched on at once; adding another leaves the
        // existing choice alone.
        if (owner.profiles.size() == 1) {
            owner.selected = trimmed;
            owner.enabled = true;
        }
    });
    if (!ok)
        return t(QStringLiteral("Не удалось сохранить профиль"), QStringLiteral("Couldn't save the profile"));
    startDownload(profile.id);
    return QString();
}

void RoutingManager::select(const QString &ownerId, const QString &name)
{
    if (!entry(ownerId, name))
        return;
    commit([&](RoutingStore &s) { s.owner(ownerId)->selected = name; });
}

// False means refused or not saved. Enabling needs at least one profile, while disabling an owner
// without a record, or repeating the current state, returns true without a commit.
bool RoutingManager::setEnabled(const QString &ownerId, bool enabled)
{
    if (isJsonOwner(ownerId))
        return false;
    const RoutingOwner *owner = store.owner(ownerId);
    if (enabled && (!owner || owner->profiles.isEmpty()))
        return false;
    if (!owner || owner->enabled == enabled)
        return true;
    return commit([&](RoutingStore &s) { s.owner(ownerId)->enabled = enabled; });
}

// The two switches are separate: a source other than the user sets providerRoutingDisabled and
// leaves enabled as the user chose it.
void RoutingManager::routingOff(const QString &ownerId, Source source)
{
    commit([&](RoutingStore &s) {
        RoutingOwner &owner = s.ownerOrNew(ownerId);
        if (source == Source::User)
            owner.enabled = false;
        else
            owner.providerRoutingDisabled = true;
    });
}

// Only an invalid geo link yields a message. A missing profile, an unknown key and a geo link for
// a JSON subscription return an empty string with nothing changed, so an empty result does not
// prove that the value was stored.
QString RoutingManager::setField(const QString &ownerId, const QString &name, const QString &key, const QVariant &value)
{
    if (!entry(ownerId, name))
        return QString();
    const QString text = value.toString().trimmed();
    const bool geoKey = key == QLatin1String("geoipUrl") || key == QLatin1String("geositeUrl");
    if (geoKey) {
        // A JSON subscription's own routing names its geo tags; other files
        // could break it.
        if (isJsonOwner(ownerId))
            return QString();
        // An empty link is valid: the file then comes from the copy source.
        if (!text.isEmpty() && !webUrl(text)) {
            return key == QLatin1String("geoipUrl")
                ? t(QStringLiteral("Ссылка на geo ip неверная"), QStringLiteral("The geo ip link is invalid"))
                : t(QStringLiteral("Ссылка на geosite неверная"), QStringLiteral("The geosite link is invalid"));
        }
    }
    static const QStringList textKeys {QStringLiteral("remoteDnsDomain"), QStringLiteral("remoteDnsIp"),
                                       QStringLiteral("domesticDnsDomain"), QStringLiteral("domesticDnsIp")};
    static const QStringList known = QStringList {QStringLiteral("geoipUrl"),      QStringLiteral("geositeUrl"),
                                                  QStringLiteral("globalProxy"),   QStringLiteral("fakeDns"),
                                                  QStringLiteral("routeOrder"),    QStringLiteral("domainStrategy"),
                                                  QStringLiteral("remoteDnsType"), QStringLiteral("domesticDnsType")}
        + textKeys;
    if (!known.contains(key))
        return QString();
    // Any DNS type other than the exact DnsDou text becomes DnsDoh. An unsupported routeOrder or
    // domainStrategy matches no branch, so the old value stays.
    commit([&](RoutingStore &s) {
        RoutingProfile &p = findEntry(s, ownerId, name)->profile;
        const QString dnsType = text == RoutingProfile::DnsDou ? RoutingProfile::DnsDou : RoutingProfile::DnsDoh;
        if (key == QLatin1String("geoipUrl"))
            p.geoipUrl = text;
        else if (key == QLatin1String("geositeUrl"))
            p.geositeUrl = text;
        else if (key == QLatin1String("globalProxy"))
            p.globalProxy = truthOf(value);
        else if (key == QLatin1String("fakeDns"))
            p.fakeDns = truthOf(value);
        else if (key == QLatin1String("routeOrder") && RoutingProfile::RouteOrders.contains(text))
            p.routeOrder = text;
        else if (key == QLatin1String("domainStrategy") && RoutingProfile::DomainStrategies.contains(text))
            p.domainStrategy = text;
        else if (key == QLatin1String("remoteDnsType"))
            p.remoteDnsType = dnsType;
        else if (key == QLatin1String("domesticDnsType"))
            p.domesticDnsType = dnsType;
        else if (key == QLatin1String("remoteDnsDomain"))
            p.remoteDnsDomain = text;
        else if (key == QLatin1String("remoteDnsIp"))
            p.remoteDnsIp = text;
        else if (key == QLatin1String("domesticDnsDomain"))
            p.domesticDnsDomain = text;
        else if (key == QLatin1String("domesticDnsIp"))
            p.domesticDnsIp = text;
    });
    return QString();
}

QString RoutingManager::rulesText(const QString &ownerId, const QString &name, const QString &kind) const
{
    const RoutingEntry *e = entry(ownerId, name);
    return e ? e->profile.rulesText(kind) : QString();
}

// Compares the classified lists, not the raw text, so an edit that yields the same sites and ips
// is not committed.
void RoutingManager::setRulesText(const QString &ownerId, const QString &name, const QString &kind, const QString &text)
{
    const RoutingEntry *e = entry(ownerId, name);
    const RuleLists rules = RoutingProfile::classify(text);
    if (!e || (e->profile.sites(kind) == rules.sites && e->profile.ips(kind) == rules.ips))
        return;
    // Tries the rules on a throwaway profile first, so that arguments setRules() refuses never
    // reach a commit.
    RoutingProfile probe;
    if (!probe.setRules(kind, rules))
        return;
    commit([&](RoutingStore &s) { findEntry(s, ownerId, name)->profile.setRules(kind, rules); });
}

// No value means there is no profile or no snapshot to go back to; an empty string means the
// snapshot has no rules of this kind.
std::optional<QString> RoutingManager::defaultRulesText(const QString &ownerId, const QString &name,
                                                        const QString &kind) const
{
    const RoutingEntry *e = entry(ownerId, name);
    if (!e || !e->snapshot)
        return std::nullopt;
    return e->snapshot->rulesText(kind);
}

void RoutingManager::toggleTag(const QString &ownerId, const QString &name, const QString &kind, const QString &tag)
{
    setRulesText(ownerId, name, kind, toggledTag(rulesText(ownerId, name, kind), tag));
}

// Removes every match of the tag, ignoring case, or appends it as a new line if there is none.
// With "geosite:ru,geosite:google" and the tag "GEOSITE:RU" the result is "geosite:google"; with
// "geosite:youtube" it is "geosite:ru, geosite:google" and a second line "geosite:youtube".
// Separators are rewritten as a comma and a space, and lines left without entries disappear.
QString RoutingManager::toggledTag(const QString &rules, const QString &tag)
{
    const QString needle = tag.trimmed().toLower();
    QStringList lines;
    bool removed = false;
    for (const QString &line : rules.split(QLatin1Char('\n'))) {
        QStringList kept;
        for (const QString &raw : line.split(QLatin1Char(','))) {
            const QString piece = raw.trimmed();
            if (piece.toLower() == needle)
                removed = true;
            else if (!piece.isEmpty())
                kept << piece;
        }
        if (!kept.isEmpty())
            lines << kept.join(QStringLiteral(", "));
    }
    if (!removed)
        lines << tag.trimmed();
    return lines.join(QLatin1Char('\n'));
}

void RoutingManager::remove(const QString &ownerId, const QString &name)
{
    const RoutingEntry *e = entry(ownerId, name);
    if (!e)
        return;
    // Copied because e points into the store, which the commit changes.
    const QString profileId = e->profile.id;
    const bool ok = commit([&](RoutingStore &s) {
        RoutingOwner &owner = *s.owner(ownerId);
        owner.profiles.removeIf([&](const RoutingEntry &x) { return x.profile.id == profileId; });
        // With A, B and C stored and B selected, removing B selects A. Removing the last profile
        // clears the selection and switches the owner off, matching setEnabled(), which refuses to
        // enable an owner without profiles.
        if (owner.selected == name)
            owner.selected = owner.profiles.isEmpty() ? QString() : owner.profiles.first().profile.name;
        if (owner.profiles.isEmpty())
            owner.enabled = false;
    });
    // After a failed save the profile still counts as stored, so its download, folder and waiting
    // callbacks must stay.
    if (!ok)
        return;
    m_downloads.forget(profileId);
    removeGeoFolder(profileId);
    // take() clears the waiting list before the callbacks run, so each is told false once.
    for (const auto &done : m_waiting.take(profileId))
        done(false);
}

// Turning ignore on clears the provider's mark; turning it off again does not restore that mark.
void RoutingManager::setIgnore(const QString &ownerId, bool ignore)
{
    const RoutingOwner *owner = store.owner(ownerId);
    if (owner && owner->ignoreProfile == ignore)
        return;
    commit([&](RoutingStore &s) {
        RoutingOwner &o = s.ownerOrNew(ownerId);
        o.ignoreProfile = ignore;
        // Ignoring the provider's routing includes its switch.
        if (ignore)
            o.providerRoutingDisabled = false;
    });
}

void RoutingManager::removeOwner(const QString &ownerId)
{
    const RoutingOwner *owner = store.owner(ownerId);
    if (!owner)
        return;
    // Gathered up front: after the commit the owner's profiles are gone, but their downloads and
    // folders still have to be cleared by id.
    QStringList ids;
    for (const RoutingEntry &e : owner->profiles)
        ids << e.profile.id;
    if (!commit([&](RoutingStore &s) { s.owners.removeIf([&](const RoutingOwner &o) { return o.id == ownerId; }); }))
        return;
    for (const QString &id : ids) {
        m_downloads.forget(id);
        removeGeoFolder(id);
        for (const auto &done : m_waiting.take(id))
            done(false);
    }
}

void RoutingManager::prune()
{
    // Collected first because removeOwner() changes store.owners, which must not happen while
    // looping over it. ServerList is exempt from the subscription lookup and is never pruned.
    QStringList gone;
    for (const RoutingOwner &o : store.owners) {
        if (o.id != RoutingStore::ServerList && !m_repository.subscription(o.id))
            gone << o.id;
    }
    for (const QString &id : gone)
        removeOwner(id);
}

} // namespace tavrine
