// The geo files of routing profiles: where they live, whether they are
// complete, and what a finished download changes in the store.
#include "routingmanager/RoutingManager.h"

#include "connection/CoreClient.h"
#include "engine/ConnectionOptions.h"
#include "lang/Lang.h"
#include "log/AppLog.h"
#include "model/AppPaths.h"
#include "routing/GeoData.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace tavrine {

namespace {

// Every download takes the same road: startDownload builds a request from the store, and
// downloadEnded commits the outcome, starts again if the URLs changed meanwhile, and answers the
// callers that ensureFiles put in m_waiting. Entries are found by profile id rather than by name,
// so a rename during a download does no harm. Whether files are usable is read from the disk by
// filesComplete, while the store keeps the flags of past downloads. Each change to an entry goes
// through commit, which replaces the store, so pointers into it must not be used afterwards.
void logGeo(bool error, const QString &text)
{
    AppLog::instance().add(AppLog::Core, error, QStringLiteral("geo files: ") + text);
}

// Stands in for a profile id that may not name a folder: '.' is never part
// of a valid id, so no profile's folder can be this one.
const QString InvalidIdFolder = QStringLiteral(".invalid-profile-id");

} // namespace

QString RoutingManager::geoRoot() const
{
    // Derived from the path of routing.json: for /data/routing.json the root is /data/geo.
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/geo");
}

QString RoutingManager::geoDir(const QString &profileId) const
{
    const QString name = GeoDownloads::validProfileId(profileId) ? profileId : InvalidIdFolder;
    // With the service in use, the folder comes from AppPaths. Test mode keeps to the local root
    // even then.
    if (m_core.viaService() && !m_testMode)
        return AppPaths::geoDir(name, true);
    return geoRoot() + u'/' + name;
}

QString RoutingManager::geoUserAgent() const
{
    return ConnectionOptions::geoUserAgent(m_settings.text(SettingsKey::GeoUserAgent));
}

void RoutingManager::setTestMode(bool on)
{
    m_testMode = on;
    // Both flags must change together: geoDir chooses the folder by m_testMode, the downloads go
    // by their own flag.
    m_downloads.testMode = on;
}

bool RoutingManager::filesComplete(const QString &profileId) const
{
    if (!GeoDownloads::validProfileId(profileId))
        return false;
    const QString dir = geoDir(profileId);
    return GeoData::tagSet(dir + QStringLiteral("/geoip.dat")) && GeoData::tagSet(dir + QStringLiteral("/geosite.dat"));
}

void RoutingManager::checkGeoFiles()
{
    // Ids are gathered first and acted on after the loops, because commit replaces the store being
    // walked here.
    QStringList restart;
    QStringList missing;
    for (const RoutingOwner &owner : store.owners) {
        for (const RoutingEntry &e : owner.profiles) {
            // An entry that never had its files is fetched again, even if its last try failed. One
            // that had them and lost them is only marked below; ensureFiles downloads it when it
            // is needed.
            if (e.notAvailable && !m_downloads.running(e.profile.id))
                restart << e.profile.id;
            else if (!e.notAvailable && !e.geoError && !filesComplete(e.profile.id))
                missing << e.profile.id;
        }
    }
    if (!missing.isEmpty()) {
        logGeo(true, QStringLiteral("%1 profiles lost their geo files").arg(missing.size()));
        commit([&](RoutingStore &s) {
            for (RoutingOwner &owner : s.owners) {
                for (RoutingEntry &e : owner.profiles) {
                    if (missing.contains(e.profile.id))
                        e.geoError = true;
                }
            }
        });
    }
    for (const QString &id : restart)
        startDownload(id);
}

void RoutingManager::ensureFiles(const QString &profileId, std::function<void(bool)> done)
{
    if (filesComplete(profileId)) {
        done(true);
        return;
    }
    // No download can start for an unknown id, so the caller is answered now instead of being
    // queued.
    if (!store.byProfileId(profileId).second) {
        done(false);
        return;
    }
    // Queued before the start: a refused start answers and empties the queue inside startDownload,
    // and a callback added after that would be left behind.
    m_waiting[profileId].append(std::move(done));
    if (!m_downloads.running(profileId))
        startDownload(profileId);
}

void RoutingManager::download(const QString &ownerId, const QString &name)
{
    if (const RoutingEntry *e = entry(ownerId, name))
        startDownload(e->profile.id);
}

void RoutingManager::startDownload(const QString &profileId)
{
    const auto [owner, found] = store.byProfileId(profileId);
    // Callers waiting on a running download stay queued; downloadEnded answers them.
    if (!found || m_downloads.running(profileId))
        return;
    GeoDownloads::Request request;
    request.profileId = profileId;
    request.ownerId = owner->id;
    request.name = found->profile.name;
    request.geoipUrl = found->profile.geoipUrl;
    request.geositeUrl = found->profile.geositeUrl;
    request.dir = geoDir(profileId);
    request.lastGeoip = found->geoip;
    request.lastGeosite = found->geosite;
    // Kept for downloadEnded, which compares them with the entry's URLs to see whether the profile
    // changed meanwhile.
    const QString geoipUrl = request.geoipUrl;
    const QString geositeUrl = request.geositeUrl;
    const bool started =
        m_downloads.start(request, [this, profileId, geoipUrl, geositeUrl](const GeoDownloads::Result &result) {
            downloadEnded(profileId, result, geoipUrl, geositeUrl);
        });
    if (!started) {
        // No folder can be named for it: nobody may wait for files forever.
        for (const auto &done : m_waiting.take(profileId))
            done(false);
    }
}

void RoutingManager::downloadEnded(const QString &profileId, const GeoDownloads::Result &result,
                                   const QString &geoipUrl, const QString &geositeUrl)
{
    // Looked up afresh, since the profile may have been renamed, changed or deleted since the
    // start.
    const auto [owner, found] = store.byProfileId(profileId);
    if (!found) {
        // Deleted while its files were arriving.
        removeGeoFolder(profileId);
    } else {
        // Copied before the commit, which replaces the store that found points into.
        const QString name = found->profile.name;
        bool again = false;
        commit([&](RoutingStore &s) {
            RoutingEntry &e = *s.entryWithId(profileId);
            if (result.error.isEmpty()) {
                e.geoip = result.geoip;
                e.geosite = result.geosite;
                e.geoError = false;
                e.notAvailable = false;
                // Set before a pending version takes over, so it names the version whose files
                // arrived: with 200 stored and 300 pending, this becomes 200 and the profile then
                // becomes 300.
                e.providerGeoAt = e.profile.lastUpdated;
            } else {
                // notAvailable is left alone, so a profile whose first download failed is still
                // fetched by checkGeoFiles at the next start.
                e.geoError = true;
            }
            // The waiting version takes over after a failure too. The id stays the same because it
            // names the geo folder.
            if (e.pending) {
                const QString id = e.profile.id;
                e.profile = *e.pending;
                e.profile.id = id;
                e.snapshot = e.profile;
                e.pending.reset();
            }
            // Changed while the files were on their way: fetch the new ones.
            again = e.profile.geoipUrl != geoipUrl || e.profile.geositeUrl != geositeUrl;
        });
        if (result.error.isEmpty()) {
            logGeo(false, QStringLiteral("downloaded for profile %1").arg(profileId));
        } else {
            logGeo(true, QStringLiteral("profile %1: %2").arg(profileId, result.error));
            emit message(t(QStringLiteral("Не удалось загрузить geo файлы для профиля: %1"),
                           QStringLiteral("Couldn't download the geo files of the profile: %1"))
                             .arg(name));
        }
        if (again)
            startDownload(profileId);
    }
    // Taken out of the map before the calls, so a callback may call ensureFiles for the same
    // profile without changing the list being walked.
    const QList<std::function<void(bool)>> waiting = m_waiting.take(profileId);
    // Read from the disk, not from the result: if a repeated download fails but both earlier files
    // are still usable, callers get true.
    const bool complete = filesComplete(profileId);
    for (const auto &done : waiting)
        done(complete);
}

void RoutingManager::removeGeoFolder(const QString &profileId)
{
    // The id becomes part of a path that is deleted with all its contents. An id of ".." would
    // name the folder that holds routing.json.
    if (!GeoDownloads::validProfileId(profileId))
        return;
    // The local folder goes in either mode; with the service in use, the service is also asked to
    // remove its own by id.
    QDir(geoRoot() + u'/' + profileId).removeRecursively();
    if (m_core.viaService() && !m_testMode) {
        m_core.call(QStringLiteral("geoRemove"), QJsonObject {{QStringLiteral("profileId"), profileId}}, 10000,
                    [profileId](const QJsonObject &, const QString &error) {
            // A refusal is only logged; the profile's removal does not wait for the answer.
            if (!error.isEmpty())
                logGeo(true, QStringLiteral("the service kept %1: %2").arg(profileId, error));
        });
    }
}

void RoutingManager::dismiss(const QString &profileId)
{
    m_downloads.dismiss(profileId);
}

} // namespace tavrine
