// Loading and saving routing.json, and the read-only views of the store.
#include "routingmanager/RoutingManager.h"

#include "lang/Lang.h"
#include "log/AppLog.h"
#include "model/AppPaths.h"
#include "model/Models.h"
#include "profiles/ProfileRepository.h"
#include "settings/Settings.h"
#include "util/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QVariantMap>

namespace tavrine {

namespace {

// Holds the store in memory and keeps routing.json in step with it. At start load fills the store
// from the file, or from the older settings when there is no file, and repairs the profile ids on
// the way. Later changes run through commit, which edits a copy, saves it and only then swaps it
// in and emits changed(). The lookups at the end read the store and join it with the subscriptions
// of the repository to give names, choices and download rows.
void logLine(bool error, const QString &text)
{
    AppLog::instance().add(AppLog::Init, error, QStringLiteral("routing: ") + text);
}

// Gives every entry an id that can name its geo folder, and no two entries
// the same one (they would share, and delete, each other's files).
void repairIds(RoutingStore &store)
{
    // Ids are compared across all owners. The first holder of a repeated id keeps it: a, a becomes
    // a and a new id.
    QSet<QString> seen;
    for (RoutingOwner &owner : store.owners) {
        for (RoutingEntry &entry : owner.profiles) {
            if (!GeoDownloads::validProfileId(entry.profile.id) || seen.contains(entry.profile.id)) {
                entry.profile.id = RoutingProfile::newId();
                logLine(true, QStringLiteral("a profile id that can't name a folder was replaced"));
            }
            // Added after the repair, so a new id counts as taken too.
            seen.insert(entry.profile.id);
        }
    }
}

} // namespace

RoutingManager::RoutingManager(const QString &path, Settings &settings, ProfileRepository &repository, CoreClient &core,
                               QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_settings(settings)
    , m_repository(repository)
    , m_core(core)
    , m_downloads(core)
{
    // The member is destroyed before the QObject base deletes its children, and it leaves the
    // child list then, so having this parent does not delete it twice.
    m_downloads.setParent(this);
    // The hook is read at each call, so it may be set after construction; an empty one gives an
    // empty URL instead of throwing.
    m_downloads.proxy = [this] { return downloadProxy ? downloadProxy() : QString(); };
    m_downloads.userAgent = [this] { return geoUserAgent(); };
    // An empty URL means the files shipped beside the core program.
    m_downloads.assetDir = [] { return AppPaths::coreDir(); };
    connect(&m_downloads, &GeoDownloads::changed, this, &RoutingManager::geoChanged);
}

void RoutingManager::load()
{
    removeStaleTemporaries(m_path);
    QFile file(m_path);
    // Only a file that doesn't exist leads to the migration. One that can't be read or parsed is
    // treated as damaged, so old settings never replace it.
    if (!file.exists()) {
        migrateFromSettings();
        return;
    }
    // Stays empty if the file can't be opened, which then fails to parse and takes the damaged
    // road below.
    QByteArray data;
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
    QJsonParseError problem;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &problem);
    if (problem.error != QJsonParseError::NoError || !doc.isObject()) {
        // A read error is named first, since the parse error would only be its consequence.
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : problem.errorString();
        logLine(true, QStringLiteral("routing.json is damaged (%1); starting without routing profiles").arg(reason));
        // Keep what was there: the next save would overwrite it.
        keepDamagedCopy(m_path);
        store = RoutingStore();
        return;
    }
    RoutingStore loaded = RoutingStore::fromJson(doc.object());
    // Kept to tell whether the repair changed anything, so that an ordinary start writes no file.
    const RoutingStore before = loaded;
    repairIds(loaded);
    // Taken over before the save and whatever its result, so this run works with repaired ids even
    // if the file can't be written.
    store = loaded;
    if (!(loaded == before))
        save(store);
}

void RoutingManager::migrateFromSettings()
{
    const RoutingState old = m_settings.routing();
    if (old.profiles.isEmpty())
        return;
    RoutingStore next;
    // A reference into next, which stays good because no other owner is added below.
    RoutingOwner &owner = next.ownerOrNew(RoutingStore::ServerList);
    for (const RoutingProfile &profile : old.profiles) {
        // Three profiles named Home become Home, Home (2) and Home (3), as each candidate is
        // checked against the entries already appended.
        RoutingEntry entry;
        entry.profile = profile;
        // Names identify profiles within an owner: a repeated one is kept
        // under a new name rather than dropped.
        for (int n = 2; owner.find(entry.profile.name); ++n)
            entry.profile.name = profile.name + QStringLiteral(" (%1)").arg(n);
        // Matched by the old id, before repairIds may replace it. The selection is stored by name,
        // and by the new name if this one was renamed.
        if (!old.activeId.isEmpty() && profile.id == old.activeId) {
            owner.selected = entry.profile.name;
            owner.enabled = true;
        }
        owner.profiles.append(entry);
    }
    repairIds(next);
    // If the save fails the store stays as it was and no file is reported as moved; the settings
    // are only read here, so a later load can try again.
    if (save(next)) {
        store = next;
        logLine(false, QStringLiteral("moved %1 routing profiles from the settings").arg(owner.profiles.size()));
    }
}

bool RoutingManager::save(const RoutingStore &next)
{
    QString error;
    // Leaves the store untouched, so callers decide whether the new state counts.
    if (saveJsonObject(m_path, next.toJson(), &error))
        return true;
    logLine(true, QStringLiteral("couldn't save routing.json: ") + error);
    emit message(t(QStringLiteral("Не удалось сохранить профили маршрутизации: %1"),
                   QStringLiteral("Couldn't save the routing profiles: %1"))
                     .arg(error));
    return false;
}

bool RoutingManager::commit(const Edit &edit)
{
    RoutingStore next = store;
    // The edit must look up its entries in the copy it is given; pointers into the current store
    // would change the wrong one. Variables it captures keep their new values even if the save
    // fails, so callers check the result before relying on them.
    edit(next);
    if (!save(next))
        return false;
    // From here on, pointers taken from the old store are invalid. Listeners are told afterwards
    // and so read the new state.
    store = next;
    emit changed();
    return true;
}

// Takes the store as an argument so that an edit can search the copy commit hands it; null if the
// owner or the name is unknown.
RoutingEntry *RoutingManager::findEntry(RoutingStore &s, const QString &ownerId, const QString &name) const
{
    RoutingOwner *owner = s.owner(ownerId);
    return owner ? owner->find(name) : nullptr;
}

const RoutingEntry *RoutingManager::entry(const QString &ownerId, const QString &name) const
{
    const RoutingOwner *owner = store.owner(ownerId);
    return owner ? owner->find(name) : nullptr;
}

std::optional<std::pair<QString, QString>> RoutingManager::ownerAndName(const QString &profileId) const
{
    const auto [owner, found] = store.byProfileId(profileId);
    if (!found)
        return std::nullopt;
    // Returned as copies, so unlike a pointer from entry they outlast the next change.
    return std::make_pair(owner->id, found->profile.name);
}

QString RoutingManager::ownerName(const QString &ownerId) const
{
    if (ownerId == RoutingStore::ServerList)
        return t(QStringLiteral("Список серверов"), QStringLiteral("Server List"));
    if (const Subscription *sub = m_repository.subscription(ownerId))
        return sub->title();
    // Without a matching subscription, the id itself serves as the name.
    return ownerId;
}

bool RoutingManager::isJsonOwner(const QString &ownerId) const
{
    if (ownerId == RoutingStore::ServerList)
        return false;
    bool any = false;
    for (const Profile &p : m_repository.storedData().profiles) {
        if (p.subscriptionId != ownerId)
            continue;
        // A single profile without engine JSON settles it: two with and one without make an
        // ordinary owner.
        if (p.engineJson.isEmpty())
            return false;
        any = true;
    }
    // False for an owner without servers, so an empty subscription can still be chosen for routing
    // profiles.
    return any;
}

QStringList RoutingManager::ownerChoices() const
{
    QStringList ids {RoutingStore::ServerList};
    for (const Subscription &s : m_repository.storedData().subscriptions) {
        if (!isJsonOwner(s.id))
            ids << s.id;
    }
    return ids;
}

QStringList RoutingManager::ownersWithProfiles() const
{
    const auto hasProfiles = [this](const QString &id) {
        const RoutingOwner *o = store.owner(id);
        return o && !o->profiles.isEmpty();
    };
    QStringList ids;
    if (hasProfiles(RoutingStore::ServerList))
        ids << RoutingStore::ServerList;
    // Follows the repository's order, not the store's, and leaves out owners whose subscription is
    // gone.
    for (const Subscription &s : m_repository.storedData().subscriptions) {
        if (hasProfiles(s.id))
            ids << s.id;
    }
    return ids;
}

QVariantList RoutingManager::downloadList() const
{
    QVariantList out;
    for (const GeoDownloads::Download &d : m_downloads.list()) {
        // The store's current owner and name come first, so a renamed profile shows its new name.
        // Once it is deleted, the values the download carries are used.
        const auto found = ownerAndName(d.profileId);
        const QString ownerId = found ? found->first : d.ownerId;
        const Subscription *sub = m_repository.subscription(ownerId);
        QVariantMap row {
            {QStringLiteral("profileId"), d.profileId},
            {QStringLiteral("profile"), found ? found->second : d.name},
            {QStringLiteral("owner"),
             sub ? sub->title() : t(QStringLiteral("Список серверов"), QStringLiteral("Server list"))},
            {QStringLiteral("state"), d.state},
            {QStringLiteral("file"), d.file},
            {QStringLiteral("progress"), d.progress},
        };
        // Byte counts go only with a running download and the error text only with the other
        // states, so a reader must check the state before using these keys.
        if (d.state == QLatin1String("downloading")) {
            row.insert(QStringLiteral("done"), d.done);
            row.insert(QStringLiteral("total"), d.total);
        } else {
            row.insert(QStringLiteral("error"), d.error);
        }
        out.append(row);
    }
    return out;
}

QString RoutingManager::invalidNameText()
{
    return RoutingImport::invalidNameText();
}

QString RoutingManager::nameTakenText()
{
    return t(QStringLiteral("Это имя профиля уже используется. Выберите другое"),
             QStringLiteral("This profile name is already used. Choose another one"));
}

} // namespace tavrine
