/*
 * Keeps the server list in memory and in its file in step. The constructor reads the file once;
 * after that an edit goes through mutate(), which works on a copy, hands it to save() and, if that
 * succeeds, to commit(). SaveLine numbers the file's versions under a lock, and m_savedAs
 * remembers which version holds m_data, so a writer on another thread can tell whether the file
 * has moved on. addSubscription() stores first and downloads second, undoing the first step when
 * the second fails. toProfile() and dropDuplicates() work on parsed servers and touch no stored
 * data.
 */
#include "profiles/ProfileRepository.h"

#include "importer/SubscriptionParser.h"
#include "log/AppLog.h"
#include "profiles/SubscriptionErrors.h"
#include "util/AtomicFile.h"
#include "util/ParallelChunks.h"
#include "util/TextParts.h"

#include <QHash>
#include <QJsonDocument>
#include <QUuid>

namespace tavrine {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The selection after profiles were removed: kept while it still names a
// profile, else the first remaining one (or none).
void repairSelection(StoredData &data)
{
    // An empty id goes straight to the fallback, so the first profile gets selected even if
    // nothing was selected before.
    if (!data.selectedProfileId.isEmpty() && data.profile(data.selectedProfileId))
        return;
    data.selectedProfileId = data.profiles.isEmpty() ? QString() : data.profiles.first().id;
}

QByteArray compactJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

ProfileRepository::ProfileRepository(const QString &path, const DeviceIdentity &identity, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_identity(identity)
    , m_saves(std::make_shared<SaveLine>(path))
{
    // A missing or damaged file reads as empty; a damaged one is copied
    // aside first, since the next edit replaces it.
    const JsonFileRead read = readJsonFile(m_path);
    if (!read.damage.isEmpty()) {
        m_loadedDamaged = true;
        m_keptDamaged = keepDamagedCopy(m_path);
        AppLog::instance().add(AppLog::Subscription, true,
                               m_keptDamaged ? QStringLiteral("profiles.json is damaged (%1); kept as "
                                                              "profiles.json.damaged, starting without servers")
                                                   .arg(read.damage)
                                             : QStringLiteral("profiles.json is damaged (%1) and could not be "
                                                              "copied aside; it is left as it is and not saved over")
                                                   .arg(read.damage));
    }
    m_data = StoredData::fromJson(read.object);
}

const Subscription *ProfileRepository::subscription(const QString &id) const
{
    for (const Subscription &s : m_data.subscriptions) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

QString ProfileRepository::mutate(const Edit &edit)
{
    // The edit runs on a copy, so a failed save just drops it and there is nothing to roll back.
    StoredData next = m_data;
    edit(next);
    const QString error = save(next);
    if (!error.isEmpty())
        return error;
    commit(std::move(next));
    return {};
}

StoredData ProfileRepository::commit(StoredData next)
{
    // The data and the revision change before the signal, so a slot called directly by
    // dataChanged() already reads the new state.
    StoredData old = std::exchange(m_data, std::move(next));
    ++m_revision;
    emit dataChanged();
    return old;
}

quint64 ProfileRepository::SaveLine::save(const QByteArray &bytes, QString *error)
{
    std::lock_guard lock(m_mutex);
    // The count rises only after a successful write, so the first version is 1 and 0 is free to
    // mean failure. After two saves a failing third returns 0 and leaves the count at 2.
    return saveFileAtomically(m_path, bytes, error) ? ++m_written : 0;
}

quint64 ProfileRepository::SaveLine::saveOver(quint64 base, const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    // Comparison and write share one lock, so no other save can slip in between. With base 3 and
    // the file already at 4, && stops before the write and the result is 0. A failed write gives 0
    // too; isAt(base) tells the two apart, being still true after a failed write.
    return m_written == base && saveFileAtomically(m_path, bytes) ? ++m_written : 0;
}

bool ProfileRepository::SaveLine::isAt(quint64 version)
{
    std::lock_guard lock(m_mutex);
    return m_written == version;
}

QString ProfileRepository::save(const StoredData &data)
{
    // The only copy of a damaged file is never saved over.
    if (m_loadedDamaged && !m_keptDamaged)
        return ImportErrors::saveFailed(QStringLiteral("profiles.json is damaged and no copy of it could be kept"));
    QString why;
    // Version 0 is failure and skips this branch, leaving m_savedAs on the version that still
    // matches m_data. On success m_savedAs is already ahead of m_data, so commit() of the same
    // data has to follow, as it does in mutate().
    if (const quint64 version = m_saves->save(compactJson(data.toJson()), &why)) {
        m_savedAs = version;
        return {};
    }
    const QString error = ImportErrors::saveFailed(why);
    AppLog::instance().add(AppLog::Subscription, true, QStringLiteral("profiles.json not saved: ") + why);
    return error;
}

QString ProfileRepository::select(const QString &profileId)
{
    // Selecting the current profile again costs no file write and sends no dataChanged().
    if (profileId == m_data.selectedProfileId)
        return {};
    return mutate([&](StoredData &d) { d.selectedProfileId = profileId; });
}

QString ProfileRepository::updateSubscription(const QString &id, const std::function<void(Subscription &)> &edit)
{
    return mutate([&](StoredData &d) {
        for (Subscription &s : d.subscriptions) {
            if (s.id == id)
                edit(s);
        }
    });
}

QString ProfileRepository::deleteSubscription(const QString &id)
{
    // Both removals belong to one edit, hence one save and one signal: neither the file nor a
    // listener ever gets servers whose subscription is gone. The selection is repaired last
    // because it is looked up among the profiles that remain.
    return mutate([&](StoredData &d) {
        d.subscriptions.removeIf([&](const Subscription &s) { return s.id == id; });
        d.profiles.removeIf([&](const Profile &p) { return p.subscriptionId == id; });
        repairSelection(d);
    });
}

QString ProfileRepository::deleteProfile(const QString &id)
{
    // With A, B and C stored and B selected, deleting B selects A, while deleting C leaves B
    // selected.
    return mutate([&](StoredData &d) {
        d.profiles.removeIf([&](const Profile &p) { return p.id == id; });
        if (d.selectedProfileId == id)
            d.selectedProfileId.clear();
        repairSelection(d);
    });
}

QString ProfileRepository::saveProfile(const QString &id, const QString &name, const QString &json)
{
    const QList<ImportedServer> servers = SubscriptionParser::parse(json);
    // Checked before mutate(), so a refusal writes nothing. One server is not enough: it must also
    // carry engine JSON, which a server parsed into an outbound alone does not.
    if (servers.size() != 1 || servers.first().engineJson.isEmpty())
        return ImportErrors::notOneConfiguration();
    const ImportedServer &server = servers.first();
    return mutate([&](StoredData &d) {
        for (Profile &p : d.profiles) {
            if (p.id != id)
                continue;
            p.name = name.trimmed().isEmpty() ? server.name : name.trimmed();
            // A profile is described by engine JSON or by an outbound, as toProfile() fills them;
            // the old outbound must go when JSON takes over.
            p.outbound.reset();
            p.engineJson = server.engineJson;
            p.address = server.address;
            p.port = server.port;
            p.transport = server.transport;
            // A configuration without a description keeps the one the profile had.
            if (!server.description.isEmpty())
                p.description = server.description;
        }
    });
}

void ProfileRepository::addSubscription(const QString &url, Subscription templ, const Done &done)
{
    if (currentDefaults().rejectDuplicates) {
        for (const Subscription &s : m_data.subscriptions) {
            if (s.url == url) {
                refresh(s.id, done, false);
                return;
            }
        }
    }
    templ.id = newId();
    templ.url = url;
    templ.name = before(before(after(url, QStringLiteral("://"), url), QStringLiteral("/")), QStringLiteral(":"));
    const QString error = mutate([&](StoredData &d) { d.subscriptions.append(templ); });
    if (!error.isEmpty()) {
        if (done)
            done(error);
        return;
    }
    // The download finishes later, so the completion holds its own copies of id and done.
    const QString id = templ.id;
    refresh(id, [this, id, done](const QString &refreshError) {
        // A subscription whose first download fails is not left behind.
        if (!refreshError.isEmpty())
            deleteSubscription(id);
        if (done)
            done(refreshError);
    });
}

Profile ProfileRepository::toProfile(const ImportedServer &server, const QString &subscriptionId)
{
    Profile p;
    p.id = newId();
    p.name = server.name;
    p.subscriptionId = subscriptionId;
    // Engine JSON wins when a server has both forms. With neither, the profile gets just its new
    // id, name and subscription.
    if (!server.engineJson.isEmpty()) {
        p.engineJson = server.engineJson;
        p.address = server.address;
        p.port = server.port;
        p.description = server.description;
        p.transport = server.transport;
    } else if (server.outbound) {
        p.outbound = server.outbound;
        p.address = server.outbound->address;
        p.port = server.outbound->port;
    }
    return p;
}

int ProfileRepository::dropDuplicates(QList<ImportedServer> &servers)
{
    // The keys take most of the time and depend on one server each: a long
    // list has them made on every core.
    QList<QByteArray> keys(servers.size());
    // data() detaches the list once, here, before the chunks run; each chunk then writes only its
    // own slots from begin to end, so they need no lock.
    QByteArray *const out = keys.data();
    const QList<ImportedServer> &in = servers;
    forChunks(servers.size(), 1000, [&](qsizetype, qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const ImportedServer &s = in.at(i);
            // The name is part of the key: one configuration under two names stays as two servers.
            // A server with neither form of configuration is compared by name alone.
            QByteArray key = s.name.toUtf8() + '\n';
            if (!s.engineJson.isEmpty()) {
                // Rewriting sorts the keys and drops white space, so formatting
                // alone does not make two configurations differ.
                const QJsonDocument doc = QJsonDocument::fromJson(s.engineJson.toUtf8());
                // Text that is not JSON is compared as it stands. A null document would be written
                // as nothing, making all such servers of one name look equal.
                key += doc.isNull() ? s.engineJson.toUtf8() : doc.toJson(QJsonDocument::Compact);
            } else if (s.outbound) {
                key += compactJson(s.outbound->toJson());
            }
            out[i] = std::move(key);
        }
    });
    QSet<QByteArray> seen;
    seen.reserve(keys.size());
    QList<ImportedServer> kept;
    kept.reserve(servers.size());
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (seen.contains(keys.at(i)))
            continue;
        seen.insert(keys.at(i));
        // Moving an element out leaves the list's length alone, so the subtraction below still
        // counts every original. The first of equal servers stays and the order is kept: A, A, B
        // becomes A, B and returns 1.
        kept.append(std::move(servers[i]));
    }
    const int dropped = int(servers.size() - kept.size());
    servers = std::move(kept);
    return dropped;
}

} // namespace tavrine
