/*
 * Keeps routing profiles in memory, grouped by owner id, and answers queries with plain maps and
 * lists that a test can show without a real routing backend. The changing methods look up or
 * create an entry in m_owners, and the reading methods build their result from it afresh on each
 * call, so a result already handed out does not follow later changes. A profile has to be created
 * before its fields, rules or tags can be reached, since an unknown owner or name makes those
 * calls do nothing or return an empty or error result. Download state, file sizes and times are
 * fixed values.
 */
#include "FakeRouting.h"

#include "routing/RoutingProfile.h"
#include "routingmanager/RoutingManager.h"
#include "util/PublicResolvers.h"

namespace tavrine::test {

namespace {

// A download of the afternoon of 3 December 2025, in seconds.
constexpr double GeoTime = 1764770725;

const QStringList GeoipTags = {QStringLiteral("CN"), QStringLiteral("PRIVATE"), QStringLiteral("RU"),
                               QStringLiteral("TELEGRAM")};
const QStringList GeositeTags = {QStringLiteral("CATEGORY-ADS-ALL"), QStringLiteral("CATEGORY-RU"),
                                 QStringLiteral("GOOGLE"), QStringLiteral("PRIVATE"), QStringLiteral("RU-BLOCKED"),
                                 QStringLiteral("TELEGRAM"), QStringLiteral("YOUTUBE")};

} // namespace

// Names are compared and stored trimmed, so " Home " is refused when the owner already has "Home".
// The check runs before m_owners[ownerId] is touched, so a refused call leaves no empty owner
// behind.
bool FakeRouting::create(const QString &ownerId, const QString &name)
{
    if (name.trimmed().isEmpty() || find(ownerId, name.trimmed()))
        return false;
    Owner &owner = m_owners[ownerId];
    Profile profile;
    profile.name = name.trimmed();
    // These keys are the ones setField overwrites and profileInfo copies out, so a new profile
    // already has a value for each of them.
    profile.fields = {{QStringLiteral("routeOrder"), RoutingProfile::DefaultRouteOrder},
                      {QStringLiteral("domainStrategy"), QStringLiteral("IPIfNonMatch")},
                      {QStringLiteral("remoteDnsType"), RoutingProfile::DnsDoh},
                      {QStringLiteral("remoteDnsDomain"), PublicResolvers::dohUrl(PublicResolvers::Primary)},
                      {QStringLiteral("remoteDnsIp"), PublicResolvers::Primary},
                      {QStringLiteral("domesticDnsType"), RoutingProfile::DnsDoh},
                      {QStringLiteral("domesticDnsDomain"), PublicResolvers::dohUrl(PublicResolvers::Secondary)},
                      {QStringLiteral("domesticDnsIp"), PublicResolvers::Secondary},
                      {QStringLiteral("geoipUrl"), RoutingProfile::DefaultGeoipUrl},
                      {QStringLiteral("geositeUrl"), RoutingProfile::DefaultGeositeUrl},
                      {QStringLiteral("globalProxy"), false},
                      {QStringLiteral("fakeDns"), false}};
    // Rules are one text per outbound with an entry on each line. Other outbounds get no entry
    // here and read back as empty text.
    profile.rules.insert(QStringLiteral("direct"), RoutingProfile::LanNetworks.join(u'\n'));
    owner.profiles.append(profile);
    // The first profile becomes the selected one and turns routing on. The same happens after the
    // last profile was removed, because remove then clears the selection.
    if (owner.selected.isEmpty()) {
        owner.selected = profile.name;
        owner.enabled = true;
    }
    return true;
}

void FakeRouting::remove(const QString &ownerId, const QString &name)
{
    auto it = m_owners.find(ownerId);
    if (it == m_owners.end())
        return;
    // An unknown name removes nothing, and the steps below then leave a valid selection as it was.
    it->profiles.removeIf([&](const Profile &p) { return p.name == name; });
    // The selection must not name a deleted profile. With A, B and C and B selected, removing B
    // selects A; removing an unselected profile keeps the selection.
    if (it->selected == name)
        it->selected = it->profiles.isEmpty() ? QString() : it->profiles.first().name;
    // Routing can't stay on without a profile, the same rule setEnabled applies. The owner's entry
    // itself stays, along with its ignore flag.
    if (it->profiles.isEmpty())
        it->enabled = false;
}

// An unknown owner or name is ignored, so the selection stays on a profile that exists.
void FakeRouting::select(const QString &ownerId, const QString &name)
{
    if (find(ownerId, name))
        m_owners[ownerId].selected = name;
}

// Turning on is refused while the owner has no profiles; turning off succeeds even then. An
// unknown owner gets an empty entry either way, which library() passes over.
bool FakeRouting::setEnabled(const QString &ownerId, bool enabled)
{
    Owner &owner = m_owners[ownerId];
    if (enabled && owner.profiles.isEmpty())
        return false;
    owner.enabled = enabled;
    return true;
}

void FakeRouting::setIgnore(const QString &ownerId, bool ignore)
{
    m_owners[ownerId].ignore = ignore;
}

void FakeRouting::setField(const QString &ownerId, const QString &name, const QString &key, const QVariant &value)
{
    // Strings are trimmed, while other types such as bool are stored unchanged so that they keep
    // their type. The key is not checked, so a new one is simply added.
    if (Profile *profile = find(ownerId, name))
        profile->fields.insert(key, value.typeId() == QMetaType::QString ? QVariant(value.toString().trimmed()) : value);
}

// An unknown profile and an outbound without rules both give an empty string, so the caller can't
// tell them apart.
QString FakeRouting::rules(const QString &ownerId, const QString &name, const QString &outbound) const
{
    const Profile *profile = find(ownerId, name);
    return profile ? profile->rules.value(outbound) : QString();
}

void FakeRouting::saveRules(const QString &ownerId, const QString &name, const QString &outbound, const QString &text)
{
    if (Profile *profile = find(ownerId, name))
        profile->rules.insert(outbound, text);
}

void FakeRouting::toggleTag(const QString &ownerId, const QString &name, const QString &outbound, const QString &tag)
{
    // An outbound without rules starts from empty text. The new text comes from the real
    // RoutingManager, so tests see its toggling and not a copy of it.
    if (Profile *profile = find(ownerId, name))
        profile->rules.insert(outbound, RoutingManager::toggledTag(profile->rules.value(outbound), tag));
}

QVariantList FakeRouting::library() const
{
    QVariantList list;
    for (auto it = m_owners.constBegin(); it != m_owners.constEnd(); ++it) {
        // An owner can have an entry without profiles, after remove, setIgnore or setEnabled.
        if (it->profiles.isEmpty())
            continue;
        list << QVariantMap {{QStringLiteral("ownerId"), it.key()},
                             {QStringLiteral("ownerName"), ownerName(it.key())},
                             {QStringLiteral("json"), false},
                             {QStringLiteral("profiles"), rows(*it)}};
    }
    return list;
}

QVariantMap FakeRouting::owner(const QString &ownerId) const
{
    // value() gives a default Owner for an unknown id, so the reply has the same keys whether or
    // not the owner is known.
    const Owner owner = m_owners.value(ownerId);
    return {{QStringLiteral("id"), ownerId},
            {QStringLiteral("name"), ownerName(ownerId)},
            {QStringLiteral("json"), false},
            {QStringLiteral("serverList"), ownerId == QLatin1String("0")},
            {QStringLiteral("enabled"), owner.enabled},
            {QStringLiteral("selected"), owner.selected},
            {QStringLiteral("ignoreProfile"), owner.ignore},
            {QStringLiteral("providerDisabled"), false},
            {QStringLiteral("profiles"), rows(owner)}};
}

QVariantMap FakeRouting::profileInfo(const QString &ownerId, const QString &name) const
{
    const Profile *profile = find(ownerId, name);
    if (!profile)
        return {};
    QVariantMap info = profile->fields;
    // Inserted after the stored fields, so these values win when a key is in both: a "name"
    // written through setField doesn't hide the profile's real name.
    info.insert({{QStringLiteral("exists"), true},
                 {QStringLiteral("ownerId"), ownerId},
                 {QStringLiteral("ownerName"), ownerName(ownerId)},
                 {QStringLiteral("name"), profile->name},
                 {QStringLiteral("restricted"), false},
                 {QStringLiteral("dnsHosts"), QString()},
                 {QStringLiteral("geoipTime"), GeoTime},
                 {QStringLiteral("geoipSize"), 4287311.0},
                 {QStringLiteral("geositeTime"), GeoTime},
                 {QStringLiteral("geositeSize"), 16567910.0},
                 {QStringLiteral("downloading"), false},
                 {QStringLiteral("progress"), 0},
                 {QStringLiteral("error"), false},
                 {QStringLiteral("notAvailable"), false},
                 {QStringLiteral("hasDefaults"), false}});
    return info;
}

QVariantMap FakeRouting::tags(const QString &ownerId, const QString &name, const QString &kind) const
{
    // The error reply has no "tags" key, while a successful one carries an empty "error".
    if (!find(ownerId, name))
        return {{QStringLiteral("error"), QStringLiteral("The profile is gone")}};
    // Any kind other than "geoip" gets the geosite tags.
    return {{QStringLiteral("tags"), kind == QLatin1String("geoip") ? GeoipTags : GeositeTags},
            {QStringLiteral("error"), QString()}};
}

QVariantList FakeRouting::ownerChoices() const
{
    return {QVariantMap {{QStringLiteral("id"), QStringLiteral("0")}, {QStringLiteral("name"), ownerName("0")}}};
}

// The id "0" stands for the server list and gets a name in the current language; other owners are
// shown by their id.
QString FakeRouting::ownerName(const QString &ownerId) const
{
    if (ownerId != QLatin1String("0"))
        return ownerId;
    return russian() ? QStringLiteral("Список серверов") : QStringLiteral("Server List");
}

// The pointer leads into the owner's own list, so edits through it are kept. Use it at once, as
// adding or removing profiles can make it invalid.
FakeRouting::Profile *FakeRouting::find(const QString &ownerId, const QString &name)
{
    auto it = m_owners.find(ownerId);
    if (it == m_owners.end())
        return nullptr;
    for (Profile &profile : it->profiles) {
        if (profile.name == name)
            return &profile;
    }
    return nullptr;
}

const FakeRouting::Profile *FakeRouting::find(const QString &ownerId, const QString &name) const
{
    // The cast only reuses the search above, which changes no profile; the result is const again
    // for the caller.
    return const_cast<FakeRouting *>(this)->find(ownerId, name);
}

QVariantList FakeRouting::rows(const Owner &owner) const
{
    QVariantList list;
    for (const Profile &profile : owner.profiles) {
        list << QVariantMap {{QStringLiteral("name"), profile.name},
                             {QStringLiteral("selected"), profile.name == owner.selected},
                             {QStringLiteral("downloading"), false},
                             {QStringLiteral("error"), false},
                             {QStringLiteral("notAvailable"), false}};
    }
    return list;
}

} // namespace tavrine::test
