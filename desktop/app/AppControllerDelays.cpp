// The controller's delay results: the tests of servers, how the interface
// draws a delay, the fastest server and the automatic connection at start.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "lang/Lang.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace tavrine {

namespace {

QString groupOf(const Profile &profile)
{
    return profile.subscriptionId.isEmpty() ? ServerListModel::ManualGroup : profile.subscriptionId;
}

// The lowest delay of the listed servers, the earlier on a tie; nullopt
// while one of them is still being measured (a missing entry counts so).
struct Fastest {
    QString id;
    qint64 ms = -1;
};

std::optional<Fastest> fastestOf(const QVariantMap &pings, const QStringList &ids, bool waitForAll)
{
    Fastest best;
    for (const QString &id : ids) {
        const qint64 ms = pings.value(id, qint64(-2)).toLongLong();
        if (ms == -2) {
            if (waitForAll)
                return std::nullopt;
            continue;
        }
        if (ms >= 0 && (best.ms < 0 || ms < best.ms))
            best = {id, ms};
    }
    return best;
}

} // namespace

QVariant AppController::pingOf(const QString &profileId) const
{
    return m_pings.value(profileId);
}

void AppController::pingAll()
{
    QStringList ids;
    for (const Profile &profile : m_repository->storedData().profiles)
        ids << profile.id;
    pingProfiles(ids);
}

void AppController::pingGroup(const QString &groupId)
{
    QStringList ids;
    for (const Profile &profile : m_repository->storedData().profiles) {
        if (groupOf(profile) == groupId)
            ids << profile.id;
    }
    pingProfiles(ids);
}

void AppController::pingProfiles(const QStringList &ids)
{
    // One index for the whole call: a lookup per id would walk the list
    // once for each of its servers.
    const QList<Profile> &profiles = m_repository->storedData().profiles;
    QHash<QString, const Profile *> byId;
    byId.reserve(profiles.size());
    for (const Profile &profile : profiles)
        byId.insert(profile.id, &profile);
    QList<Profile> started;
    const qsizetype groupsBefore = m_pingingGroups.size();
    for (const QString &id : ids) {
        const Profile *profile = byId.value(id);
        if (!profile || m_pingGroupOf.contains(id))
            continue;
        m_pings.insert(id, qint64(-2));
        const QString group = groupOf(*profile);
        m_pingGroupOf.insert(id, group);
        ++m_pingingGroups[group];
        started << *profile;
    }
    if (started.isEmpty())
        return;
    ++m_pingRevision;
    emit pingsChanged();
    if (m_pingingGroups.size() != groupsBefore)
        emit pingingGroupsChanged();
    for (const Profile &profile : std::as_const(started))
        m_pinger->delay(profile, [this, id = profile.id](qint64 ms) { applyDelay(id, ms); });
}

// Called for every result of a test, so its cost must not grow with the
// number of servers: one row's delay changes, the window redraws the rows
// it shows, and the list is sorted again only where it is sorted by delay,
// at most once a rebuild interval.
void AppController::applyDelay(const QString &profileId, qint64 ms)
{
    const auto pending = m_pingGroupOf.constFind(profileId);
    if (pending == m_pingGroupOf.constEnd())
        return; // cancelled
    const QString group = *pending;
    m_pingGroupOf.erase(pending);
    const bool groupDone = --m_pingingGroups[group] == 0;
    if (groupDone)
        m_pingingGroups.remove(group);
    m_pings.insert(profileId, ms);
    ++m_pingRevision;
    emit pingsChanged();
    if (groupDone)
        emit pingingGroupsChanged();
    emit delayMeasured(profileId);
    if (m_servers->sortsByDelay(group) && (groupDone || !m_rebuildTimer.isActive()))
        m_rebuildTimer.start();
}

void AppController::cancelDelays(const QSet<QString> &profileIds)
{
    QSet<QString> cancelled;
    for (const QString &id : profileIds) {
        const auto pending = m_pingGroupOf.constFind(id);
        if (pending == m_pingGroupOf.constEnd())
            continue;
        if (--m_pingingGroups[*pending] == 0)
            m_pingingGroups.remove(*pending);
        m_pingGroupOf.erase(pending);
        m_pings.remove(id);
        cancelled.insert(id);
    }
    if (cancelled.isEmpty())
        return;
    m_pinger->cancel(cancelled);
    AppLog::instance().add(AppLog::Core, false,
                           QStringLiteral("delay test: %1 tests of deleted or replaced servers dropped").arg(cancelled.size()));
    ++m_pingRevision;
    emit pingsChanged();
    emit pingingGroupsChanged();
}

void AppController::cancelGroupDelays(const QString &groupId)
{
    if (!m_pingingGroups.contains(groupId))
        return;
    QSet<QString> ids;
    for (auto it = m_pingGroupOf.cbegin(); it != m_pingGroupOf.cend(); ++it) {
        if (it.value() == groupId)
            ids.insert(it.key());
    }
    cancelDelays(ids);
}

// The tests of servers that are no longer stored end: a deleted group's
// queue would otherwise keep the core busy until the program quits.
void AppController::cancelDeletedDelays()
{
    if (m_pingGroupOf.isEmpty())
        return;
    QSet<QString> stored;
    const QList<Profile> &profiles = m_repository->storedData().profiles;
    stored.reserve(profiles.size());
    for (const Profile &profile : profiles)
        stored.insert(profile.id);
    QSet<QString> gone;
    for (auto it = m_pingGroupOf.cbegin(); it != m_pingGroupOf.cend(); ++it) {
        if (!stored.contains(it.key()))
            gone.insert(it.key());
    }
    cancelDelays(gone);
}

bool AppController::groupPinging(const QString &groupId) const
{
    return m_pingingGroups.contains(groupId);
}

bool AppController::pingShownAs(const QString &profileId, QLatin1String setting, const QString Subscription::*field,
                                const QString &value) const
{
    const QString choice = m_settings->text(setting);
    if (choice != QLatin1String("PROVIDER"))
        return choice == value;
    const Profile *profile = m_repository->storedData().profile(profileId);
    if (!profile || profile->subscriptionId.isEmpty())
        return false;
    const Subscription *subscription = m_repository->subscription(profile->subscriptionId);
    return subscription && subscription->*field == value;
}

bool AppController::pingAsIcon(const QString &profileId) const
{
    return pingShownAs(profileId, SettingsKey::PingResultUser, &Subscription::pingResult, QStringLiteral("ICON"));
}

bool AppController::pingByAvailability(const QString &profileId) const
{
    return pingShownAs(profileId, SettingsKey::PingColorUser, &Subscription::pingColor, QStringLiteral("AVAILABILITY"));
}

void AppController::connectFastest(const QStringList &ids)
{
    pingProfiles(ids);
    // A test that never reports (its server deleted, the results reset)
    // must not leave the connection waiting for ever: when no result has
    // come for a while, the handler ends with what has been measured.
    struct Wait {
        QStringList ids;
        QSet<QString> waiting; // tests of `ids` still under way
        QMetaObject::Connection onPings;
        QPointer<QTimer> idle;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    wait->ids = ids;
    for (const QString &id : ids) {
        if (m_pingGroupOf.contains(id))
            wait->waiting.insert(id);
    }
    wait->idle = new QTimer(this);
    wait->idle->setSingleShot(true);
    wait->idle->setInterval(fastestIdleMs);
    const auto finish = [this, wait](bool timedOut) {
        if (wait->done)
            return;
        const std::optional<Fastest> best = fastestOf(m_pings, wait->ids, !timedOut);
        if (!best) {
            wait->idle->start();
            return;
        }
        wait->done = true;
        disconnect(wait->onPings);
        wait->idle->deleteLater();
        if (!best->id.isEmpty())
            select(best->id);
        AppLog::instance().add(AppLog::Core, false,
                               QStringLiteral("connect on open: lowest delay %1 ms").arg(best->ms));
        if (best->id.isEmpty()) {
            AppLog::instance().add(AppLog::Core, true,
                                   timedOut ? QStringLiteral("connect on open: no server answered in time")
                                            : QStringLiteral("connect on open: no server answered"));
            showMessage(t(QStringLiteral("Нет доступного сервера"), QStringLiteral("No reachable server")));
            // A failed delay test need not mean a dead server (the test's
            // address may be what is blocked), so the last used one is still
            // tried; results that never came leave nothing to go on.
            if (timedOut)
                return;
        }
        m_connection->connectSelected();
    };
    // Only the end of the last test is looked at in full: a check of every
    // result against the whole list would grow with the list.
    wait->onPings = connect(this, &AppController::delayMeasured, this, [wait, finish](const QString &id) {
        if (!wait->waiting.remove(id))
            return;
        if (wait->waiting.isEmpty())
            finish(false);
        else
            wait->idle->start();
    });
    connect(wait->idle, &QTimer::timeout, this, [finish] { finish(true); });
    // Every result may be known already, when no new test was started.
    finish(false);
}

void AppController::connectFastestExcept(const QString &excludeId)
{
    QStringList ids;
    for (const Profile &profile : m_repository->storedData().profiles) {
        if (profile.id != excludeId)
            ids << profile.id;
    }
    if (!ids.isEmpty())
        connectFastest(ids);
}

void AppController::autoConnect()
{
    const StoredData &stored = m_repository->storedData();
    QStringList candidates;
    AutoConnectType type = autoConnectTypeFromName(m_settings->text(SettingsKey::ConnectTo));
    for (const Subscription &subscription : stored.subscriptions) {
        if (!subscription.autoConnect)
            continue;
        for (const Profile &profile : stored.profiles) {
            if (profile.subscriptionId == subscription.id)
                candidates << profile.id;
        }
        if (candidates.isEmpty())
            continue;
        type = subscription.autoConnectType;
        AppLog::instance().add(AppLog::Core, false,
                               QStringLiteral("connect on open: asked by ") + subscription.title());
        break;
    }
    if (candidates.isEmpty()) {
        if (!m_settings->flag(SettingsKey::ConnectOnOpen))
            return;
        for (const Profile &profile : stored.profiles)
            candidates << profile.id;
        if (candidates.isEmpty())
            return;
    }
    switch (type) {
    case AutoConnectType::LowestDelay:
        connectFastest(candidates);
        return;
    case AutoConnectType::Random:
        select(candidates.at(int(QRandomGenerator::global()->bounded(qsizetype(candidates.size())))));
        break;
    case AutoConnectType::LastUsed:
        if (!candidates.contains(selectedId()))
            select(candidates.first());
        break;
    }
    m_connection->connectSelected();
}

} // namespace tavrine
