// The controller's subscriptions: adding, refreshing with a report of the
// outcome, editing and options, and the refreshes nobody asked for (at
// start, hourly, after a wake) with the clock check their downloads feed.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "engine/ResetDemand.h"
#include "importer/Base64Text.h"
#include "lang/Lang.h"

#include <QDateTime>
#include <QNetworkInformation>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace tavrine {

namespace {

void logLine(const QString &text, bool error = false)
{
    AppLog::instance().add(AppLog::Subscription, error, text);
}

QSet<QString> subscriptionIds(const StoredData &stored)
{
    QSet<QString> ids;
    for (const Subscription &subscription : stored.subscriptions)
        ids.insert(subscription.id);
    return ids;
}

int serverCount(const StoredData &stored, const QString &subscriptionId)
{
    return int(std::count_if(stored.profiles.begin(), stored.profiles.end(),
                             [&](const Profile &profile) { return profile.subscriptionId == subscriptionId; }));
}

// Counts in units of 1024³ bytes with one decimal: 1610612736 becomes "1.5 GB".
QString gigabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

// Built to follow a server count, hence the leading comma: 1.5 GB used of a total of 10 gives ",
// traffic 1.5 GB of 10.0 GB". A total below 1 is shown as unlimited, and with no usage either the
// text is empty.
QString trafficText(const Subscription &subscription)
{
    const qint64 used = subscription.upload + subscription.download;
    if (subscription.total >= 1)
        return QStringLiteral(", traffic %1 of %2").arg(gigabytes(used), gigabytes(subscription.total));
    if (used >= 1)
        return QStringLiteral(", traffic %1 of %2").arg(gigabytes(used), QStringLiteral("∞"));
    return {};
}

} // namespace

QString AppController::hostOf(const QString &url)
{
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return {};
    QString host = url.mid(scheme + 3);
    // The path is cut off before the search for "@", so an "@" inside the path isn't taken for the
    // end of the user part.
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        host.truncate(slash);
    const qsizetype at = host.lastIndexOf(QLatin1Char('@'));
    return at >= 0 ? host.mid(at + 1) : host;
}

QStringList AppController::refreshing() const
{
    const QSet<QString> &ids = m_repository->refreshingIds();
    return QStringList(ids.begin(), ids.end());
}

// Decodes the link, then either asks for a reset or adds the subscription and tests its new
// servers. A link that demands a reset is not added here: the signal carries the cleaned link, and
// resetAndAddSubscription() is the way on from there.
void AppController::addSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure)
{
    const QString link = decodedSubscriptionLink(url.trimmed());
    if (const std::optional<QString> cleaned = resetDemand(link)) {
        emit subscriptionResetRequested(*cleaned, name, hideSettings, allowInsecure);
        return;
    }
    // Carries the choices made in the form into the new subscription. hideSettingsByUser is set
    // only when hiding was chosen; otherwise it stays unset, so that a plain false isn't recorded
    // as a decision of the user.
    Subscription templ;
    templ.customName = name.trimmed();
    templ.hideSettings = hideSettings;
    // The user's own choice outlives what the provider says later.
    if (hideSettings)
        templ.hideSettingsByUser = true;
    templ.allowInsecure = allowInsecure;
    logLine(QStringLiteral("adding subscription ") + hostOf(link));
    // The callback gets only an error, not the new id, so what was added is found by comparing the
    // stored ids with this earlier snapshot. If no id is new, nothing is announced or pinged.
    const QSet<QString> known = subscriptionIds(m_repository->storedData());
    m_repository->addSubscription(link.trimmed(), templ, [this, known](const QString &error) {
        if (!error.isEmpty()) {
            logLine(QStringLiteral("subscription not added: ") + error, true);
            showMessage(error);
            return;
        }
        const StoredData &stored = m_repository->storedData();
        QStringList added;
        for (const Subscription &subscription : stored.subscriptions) {
            if (known.contains(subscription.id))
                continue;
            const int count = serverCount(stored, subscription.id);
            logLine(QStringLiteral("subscription %1: %2 servers").arg(subscription.title()).arg(count));
            showMessage(serversAddedText(count));
            added << subscription.id;
        }
        // The pings start after the walk over the stored subscriptions has ended, so nothing they
        // set off can disturb that loop.
        for (const QString &id : std::as_const(added))
            pingGroup(id);
    });
}

void AppController::resetAndAddSubscription(const QString &url, const QString &name, bool hideSettings,
                                            bool allowInsecure)
{
    logLine(QStringLiteral("the subscription %1 asked for a reset: everything is wiped").arg(hostOf(url)));
    resetUserData();
    // The cleaned link has to be passed on: with the demand still in it, addSubscription() would
    // ask for the reset again instead of adding. A link that is already clean goes through
    // value_or() unchanged.
    addSubscription(resetDemand(url).value_or(url), name, hideSettings, allowInsecure);
}

void AppController::refresh(const QString &subscriptionId)
{
    refreshQuietly(subscriptionId, false);
}

void AppController::refreshAll()
{
    // The ids are copied first, so the loop that starts the refreshes doesn't depend on the stored
    // list staying the same.
    QStringList ids;
    for (const Subscription &subscription : m_repository->storedData().subscriptions)
        ids << subscription.id;
    for (const QString &id : std::as_const(ids))
        refresh(id);
}

// The common path of manual and background refreshes. Both are logged; a quiet one keeps errors to
// the log and may send a notification on success, while the other shows errors and left-out
// servers as a message. An unknown id, or one already being refreshed, is ignored.
void AppController::refreshQuietly(const QString &subscriptionId, bool quiet)
{
    const Subscription *subscription = m_repository->subscription(subscriptionId);
    if (!subscription || m_repository->refreshingIds().contains(subscriptionId))
        return;
    // The title is copied for the callback, since the pointer into the repository may no longer be
    // valid by then.
    const QString title = subscription->title();
    logLine(QStringLiteral("updating ") + title);
    m_repository->refresh(subscriptionId, [this, subscriptionId, title, quiet](const QString &error) {
        const StoredData &stored = m_repository->storedData();
        if (!error.isEmpty()) {
            logLine(QStringLiteral("%1 not updated: %2").arg(title, error), true);
            const int kept = serverCount(stored, subscriptionId);
            if (kept > 0) {
                logLine(QStringLiteral("%1: the server list isn't available, the %2 saved servers are kept")
                            .arg(title)
                            .arg(kept));
            }
            if (!quiet)
                showMessage(error);
            return;
        }
        // The tests of the list this one replaced measure what is gone.
        cancelGroupDelays(subscriptionId);
        // Looked up afresh, because the subscription may have been deleted while the download ran.
        const Subscription *current = m_repository->subscription(subscriptionId);
        if (!current)
            return;
        const int count = serverCount(stored, subscriptionId);
        logLine(QStringLiteral("%1: %2 servers%3").arg(current->title()).arg(count).arg(trafficText(*current)));
        const QString leftOut = m_repository->leftOutOf(subscriptionId);
        // A refresh the user asked for shows a message only if servers were left out; plain
        // success goes just to the log.
        if (!quiet) {
            if (!leftOut.isEmpty())
                showMessage(leftOut);
            return;
        }
        // The subscription's own choice wins; the general setting applies only while it has none.
        const bool notify = current->notifyUpdates.value_or(m_settings->flag(SettingsKey::SubUpdateNotifications));
        if (notify) {
            // The left-out text is appended after arg() has run, so a percent sign in it can't be
            // mistaken for a placeholder.
            emit notificationRequested(current->title(),
                                       t(QStringLiteral("Подписка обновлена: серверов — %1"),
                                         QStringLiteral("Subscription updated: %1 servers"))
                                               .arg(count)
                                           + (leftOut.isEmpty() ? QString() : QStringLiteral(". ") + leftOut));
        }
    });
}

void AppController::editSubscription(const QString &id, const QString &title, const QString &url, bool hideSettings,
                                     bool encrypted, bool allowInsecure, bool hwidInCookie)
{
    // The lambda captures by reference, which relies on updateSubscription() running it before it
    // returns. The lines inside compare with the old values, so the assignments of hideSettings
    // and encrypted have to stay at the end.
    m_repository->updateSubscription(id, [&](Subscription &s) {
        const QString trimmed = title.trimmed();
        // A title equal to the subscription's own name is stored as no custom name, so the title
        // keeps following that name if it changes later. Anything else is cut to 127 characters.
        s.customName = trimmed == s.name ? QString() : trimmed.left(127);
        // The link of an encrypted subscription is never handed out, so what comes back for one
        // can't replace it. The test uses the flag from before this edit; an empty field also
        // keeps the old link.
        if (!s.encrypted && !url.trimmed().isEmpty())
            s.url = url.trimmed();
        // Only a real change is recorded as the user's choice; saving the form with the box
        // untouched leaves hideSettingsByUser as it was.
        if (hideSettings != s.hideSettings)
            s.hideSettingsByUser = hideSettings;
        if (encrypted != s.encrypted)
            s.encryptedByUser = encrypted;
        s.hideSettings = hideSettings;
        s.encrypted = encrypted;
        s.allowInsecure = allowInsecure;
        s.hwidInCookie = hwidInCookie;
    });
}

// Sets one option by its key, using the same keys and encodings that subscriptionInfo() returns.
// An unknown key changes no field.
void AppController::setSubscriptionOption(const QString &id, const QString &key, const QVariant &value)
{
    m_repository->updateSubscription(id, [&](Subscription &s) {
        if (key == QLatin1String("autoUpdate")) {
            s.autoUpdate = value.toBool();
        } else if (key == QLatin1String("autoUpdateHours")) {
            // 0 or less means no interval of its own; backgroundUpdates() then tries the next
            // source.
            s.autoUpdateHours = value.toInt();
        } else if (key == QLatin1String("updateOnOpen")) {
            s.updateOnOpen = value.toBool();
        } else if (key == QLatin1String("pingOnOpen")) {
            s.pingOnOpen = value.toBool();
        } else if (key == QLatin1String("sort")) {
            const QString name = value.toString();
            // An empty name removes the subscription's own sort order.
            s.sort = name.isEmpty() ? std::nullopt : serverSortFromName(name);
        } else if (key == QLatin1String("timeout")) {
            const int seconds = value.toInt();
            // 0 or less clears the timeout, which matches the 0 that subscriptionInfo() reports
            // for an unset one.
            s.requestTimeoutSeconds = seconds > 0 ? std::optional<int>(seconds) : std::nullopt;
        } else if (key == QLatin1String("sendHwid")) {
            // Where the identifier is required, the switch is ignored, and subscriptionInfo()
            // keeps reporting it as on.
            if (!s.hwidRequired)
                s.sendHwid = value.toBool();
        } else if (key == QLatin1String("autoConnect")) {
            s.autoConnect = value.toBool();
        } else if (key == QLatin1String("autoConnectType")) {
            s.autoConnectType = autoConnectTypeFromName(value.toString());
        } else if (key == QLatin1String("notifyUpdates")) {
            // From here on the subscription has its own value and no longer follows the general
            // setting.
            s.notifyUpdates = value.toBool();
        } else if (key == QLatin1String("userAgent")) {
            // A user agent set by the provider can't be overridden; the user's own is trimmed and
            // cut to 512 characters.
            if (!s.userAgentByProvider)
                s.userAgent = value.toString().trimmed().left(512);
        }
    });
}

// All four fields are written together, so an empty argument clears the earlier value.
void AppController::setSubscriptionDevice(const QString &id, const QString &hwid, const QString &os,
                                          const QString &osVersion, const QString &model)
{
    m_repository->updateSubscription(id, [&](Subscription &s) {
        s.deviceHwid = hwid.trimmed();
        s.deviceOs = os.trimmed();
        s.deviceOsVersion = osVersion.trimmed();
        s.deviceModel = model.trimmed();
    });
}

void AppController::togglePin(const QString &subscriptionId)
{
    m_repository->updateSubscription(subscriptionId, [](Subscription &s) { s.pinned = !s.pinned; });
}

void AppController::deleteSubscription(const QString &id)
{
    // The running connection must not outlive the server it was made with.
    if (!id.isEmpty() && deleteEndsConnection(id))
        m_connection->disconnectNow();
    // Comes last because deleteEndsConnection() needs the group's servers to be still stored.
    m_repository->deleteSubscription(id);
}

// Empty both for an unknown id and for an encrypted subscription, whose link must not be shown.
QString AppController::subscriptionUrl(const QString &subscriptionId) const
{
    const Subscription *subscription = m_repository->subscription(subscriptionId);
    return subscription && !subscription->encrypted ? subscription->url : QString();
}

QVariantMap AppController::subscriptionInfo(const QString &id) const
{
    const Subscription *s = m_repository->subscription(id);
    if (!s)
        return {};
    // Reports the value in effect: a requirement comes first, then the subscription's own choice,
    // then the general setting.
    const bool sendHwid = s->hwidRequired || s->sendHwid.value_or(m_settings->flag(SettingsKey::SubSendHwid));
    return {
        {QStringLiteral("id"), s->id},
        {QStringLiteral("title"), s->title()},
        {QStringLiteral("customName"), s->customName},
        {QStringLiteral("url"), s->encrypted ? QString() : s->url},
        {QStringLiteral("hideSettings"), s->hideSettings},
        {QStringLiteral("encrypted"), s->encrypted},
        {QStringLiteral("allowInsecure"), s->allowInsecure},
        {QStringLiteral("hwidInCookie"), s->hwidInCookie},
        {QStringLiteral("deviceHwid"), s->deviceHwid},
        {QStringLiteral("deviceOs"), s->deviceOs},
        {QStringLiteral("deviceOsVersion"), s->deviceOsVersion},
        {QStringLiteral("deviceModel"), s->deviceModel},
        {QStringLiteral("autoUpdate"), s->autoUpdate},
        {QStringLiteral("autoUpdateHours"), s->autoUpdateHours},
        {QStringLiteral("updateOnOpen"), s->updateOnOpen},
        {QStringLiteral("pingOnOpen"), s->pingOnOpen},
        {QStringLiteral("sort"), s->sort ? serverSortName(*s->sort) : QString()},
        {QStringLiteral("timeout"), s->requestTimeoutSeconds.value_or(0)},
        {QStringLiteral("sendHwid"), sendHwid},
        {QStringLiteral("hwidRequired"), s->hwidRequired},
        {QStringLiteral("autoConnect"), s->autoConnect},
        {QStringLiteral("autoConnectType"), autoConnectTypeName(s->autoConnectType)},
        {QStringLiteral("notifyUpdates"),
         s->notifyUpdates.value_or(m_settings->flag(SettingsKey::SubUpdateNotifications))},
        {QStringLiteral("userAgent"), s->userAgent},
        {QStringLiteral("userAgentByProvider"), s->userAgentByProvider},
        {QStringLiteral("defaultUserAgent"), ProfileRepository::userAgent()},
        {QStringLiteral("json"), m_routing->isJsonOwner(id)},
    };
}

// The general setting refreshes every subscription; without it only those with updateOnOpen are
// refreshed. They run quietly, so failures stay in the log.
void AppController::updateOnStart()
{
    const bool all = m_settings->flag(SettingsKey::SubUpdateOnStart);
    QStringList ids;
    for (const Subscription &subscription : m_repository->storedData().subscriptions) {
        if (all || subscription.updateOnOpen)
            ids << subscription.id;
    }
    for (const QString &id : std::as_const(ids))
        refreshQuietly(id, true);
}

void AppController::backgroundUpdates()
{
    // The check for app updates doesn't depend on the subscription setting tested next.
    if (!m_testMode)
        m_updater->check();
    if (!m_settings->flag(SettingsKey::SubAutoUpdate))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int settingHours = m_settings->number(SettingsKey::SubIntervalHours);
    QStringList due;
    for (const Subscription &subscription : m_repository->storedData().subscriptions) {
        if (!subscription.autoUpdate)
            continue;
        // The first positive interval wins: the subscription's own, the general setting, then
        // updateIntervalHours. With 0, 6 and 12 the result is 6 hours; with none positive it stays
        // 24.
        int hours = 24;
        for (const int candidate : {subscription.autoUpdateHours, settingHours, subscription.updateIntervalHours}) {
            if (candidate > 0) {
                hours = candidate;
                break;
            }
        }
        // Both times are in milliseconds. The cast comes before the multiplication because an int
        // would overflow from 597 hours on.
        if (now - subscription.updatedAt >= qint64(hours) * 3'600'000)
            due << subscription.id;
    }
    for (const QString &id : std::as_const(due))
        refreshQuietly(id, true);
}

// Has three answers: online, not online, and no value when the platform can't tell.
// updatesAfterWake() and pollNetwork() depend on that third case being distinct from offline.
std::optional<bool> AppController::systemNetworkOnline()
{
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info && !QNetworkInformation::loadDefaultBackend())
        return std::nullopt;
    // Fetched again because instance() returns null until a backend has been loaded.
    info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return std::nullopt;
    // Only full reachability counts; a network that reaches just the local site, or an unknown
    // state, reads as not online.
    return info->reachability() == QNetworkInformation::Reachability::Online;
}

// Holds the background updates back until the network returns. Several waiters may run side by
// side, and the generation lets only one of them act: if a wake makes it 5, the first to finish
// makes it 6, and the others, still holding 5, do nothing. Another wake retires older waiters in
// the same way.
void AppController::updatesAfterWake()
{
    // The regular timer is paused so it can't fire before the network is back; whichever waiter
    // acts starts it again.
    m_backgroundTimer.stop();
    const quint64 generation = ++m_wakeGeneration;
    logLine(QStringLiteral("subscription updates wait for the network"));
    const auto runIfCurrent = [this, generation] {
        if (m_wakeGeneration != generation)
            return;
        ++m_wakeGeneration;
        backgroundUpdates();
        m_backgroundTimer.start();
    };
    // The upper limit of the wait: it runs the updates even if polling never sees the network
    // online.
    QTimer::singleShot(wakeTimings.fallbackMs, this, runIfCurrent);
    // This tests whether there is an answer at all, not whether it is "offline". Without one,
    // polling would be pointless and a fixed delay is used; a known offline state goes to polling.
    if (!networkOnline())
        QTimer::singleShot(wakeTimings.noBackendMs, this, runIfCurrent);
    else
        pollNetwork(generation);
}

// Each call arms a single look at the network and re-arms itself while it is offline. The chain
// ends when the network is back or the generation has moved on, so it can't outlast the fallback
// timer's run.
void AppController::pollNetwork(quint64 generation)
{
    QTimer::singleShot(wakeTimings.pollMs, this, [this, generation] {
        if (m_wakeGeneration != generation)
            return;
        // An answer that has gone missing in the meantime counts as offline; the fallback timer
        // still bounds the wait.
        if (networkOnline().value_or(false) == false) {
            pollNetwork(generation);
            return;
        }
        logLine(QStringLiteral("the network is back, updating subscriptions that are due"));
        // Retires the fallback timer's waiter, which would otherwise run the updates a second
        // time.
        ++m_wakeGeneration;
        backgroundUpdates();
        m_backgroundTimer.start();
    });
}

// Takes the system clock's offset from a server, positive when the system is ahead. Up to and
// including 180 seconds it counts as correct and clears an earlier finding. Beyond that the size
// in whole minutes is kept, at least 3, so 0 can stand for no skew.
void AppController::onServerClock(qint64 skewSeconds)
{
    const qint64 seconds = std::abs(skewSeconds);
    if (seconds <= 180) {
        if (m_clockSkewMinutes != 0) {
            m_clockSkewMinutes = 0;
            emit clockSkewChanged();
        }
        return;
    }
    const int minutes = int(seconds / 60);
    // Repeated reports of the same size stay silent: 250 and then 270 seconds are both 4 minutes,
    // so the second adds neither a signal nor a log line.
    if (minutes == m_clockSkewMinutes)
        return;
    m_clockSkewMinutes = minutes;
    emit clockSkewChanged();
    AppLog::instance().add(AppLog::Init, false,
                           QStringLiteral("the system clock is %1 s %2 the server's time")
                               .arg(seconds)
                               .arg(skewSeconds > 0 ? QStringLiteral("ahead of") : QStringLiteral("behind")));
    // The dialog is requested once; a clock that recovers and drifts again doesn't bring it back,
    // since nothing here clears the flag. While the warning is switched off the flag stays unset,
    // so a later change in the skew can still raise it.
    if (!m_clockDialogShown && m_settings->flag(SettingsKey::ClockWarning)) {
        m_clockDialogShown = true;
        emit clockSkewFound();
    }
}

} // namespace tavrine
