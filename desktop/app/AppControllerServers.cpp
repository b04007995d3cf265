// The controller's view of the stored servers: the selection, the server
// groups, delay results, links of our own scheme, and the subscription
// refreshes and the automatic connection at start.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "engine/ResetDemand.h"
#include "importer/Base64Text.h"
#include "importer/DeepLink.h"
#include "lang/Lang.h"
#include "profiles/SubscriptionErrors.h"
#include "routing/RoutingImport.h"

#include <QUrl>

#include <algorithm>

namespace tavrine {

namespace {

QString groupOf(const Profile &profile)
{
    return profile.subscriptionId.isEmpty() ? ServerListModel::ManualGroup : profile.subscriptionId;
}

QString serversAdded(int count)
{
    return t(QStringLiteral("Добавлено серверов: %1"), QStringLiteral("Servers added: %1")).arg(count);
}

} // namespace

QString AppController::selectedId() const
{
    return m_repository->storedData().selectedProfileId;
}

QString AppController::selectedName() const
{
    const Profile *profile = m_repository->storedData().profile(selectedId());
    return profile ? ServerListModel::splitFlag(profile->name).name : QString();
}

QString AppController::selectedFlag() const
{
    const Profile *profile = m_repository->storedData().profile(selectedId());
    return profile ? ServerListModel::splitFlag(profile->name).flag : QString();
}

bool AppController::hasData() const
{
    return !m_repository->storedData().subscriptions.isEmpty() || !m_repository->storedData().profiles.isEmpty();
}

void AppController::select(const QString &profileId)
{
    if (profileId == selectedId())
        return;
    m_repository->select(profileId);
    m_connection->reconnectIfActive();
}

QVariantList AppController::serverGroups() const
{
    const StoredData &data = m_repository->storedData();
    QList<Subscription> ordered = data.subscriptions;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Subscription &a, const Subscription &b) { return a.pinned && !b.pinned; });
    QVariantList groups;
    for (const Subscription &subscription : ordered) {
        const int count = int(std::count_if(data.profiles.begin(), data.profiles.end(), [&](const Profile &profile) {
            return profile.subscriptionId == subscription.id;
        }));
        const QString title = subscription.customName.trimmed().isEmpty() ? subscription.name : subscription.customName;
        groups << QVariantMap {{QStringLiteral("id"), subscription.id},
                               {QStringLiteral("title"), title},
                               {QStringLiteral("count"), count}};
    }
    const int manual = int(std::count_if(data.profiles.begin(), data.profiles.end(), [](const Profile &profile) {
        return groupOf(profile) == ServerListModel::ManualGroup;
    }));
    if (manual > 0) {
        groups << QVariantMap {
            {QStringLiteral("id"), ServerListModel::ManualGroup},
            {QStringLiteral("title"), t(QStringLiteral("Мои серверы"), QStringLiteral("My servers"))},
            {QStringLiteral("count"), manual}};
    }
    return groups;
}

QVariantList AppController::serverEntries(const QString &groupId) const
{
    QVariantList entries;
    for (const Profile &profile : m_repository->storedData().profiles) {
        if (!groupId.isEmpty() && groupOf(profile) != groupId)
            continue;
        const FlagName split = ServerListModel::splitFlag(profile.name);
        entries << QVariantMap {{QStringLiteral("id"), profile.id},
                                {QStringLiteral("name"), split.name},
                                {QStringLiteral("flag"), split.flag}};
    }
    return entries;
}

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
    QList<Profile> started;
    for (const QString &id : ids) {
        const Profile *profile = m_repository->storedData().profile(id);
        if (!profile || m_pings.value(id).toLongLong() == -2)
            continue;
        m_pings.insert(id, qint64(-2));
        started << *profile;
    }
    if (started.isEmpty())
        return;
    ++m_pingRevision;
    emit pingsChanged();
    for (const Profile &profile : std::as_const(started)) {
        m_pinger->delay(profile, [this, id = profile.id](qint64 ms) { applyDelay(id, ms); });
    }
}

void AppController::applyDelay(const QString &profileId, qint64 ms)
{
    m_pings.insert(profileId, ms);
    ++m_pingRevision;
    emit pingsChanged();
    m_rebuildTimer.start();
}

void AppController::refreshAll()
{
    for (const Subscription &subscription : m_repository->storedData().subscriptions) {
        const QString title = subscription.title();
        m_repository->refresh(subscription.id, [this, title](const QString &error) {
            if (!error.isEmpty())
                showMessage(title + QStringLiteral(": ") + error);
        });
    }
}

void AppController::importText(const QString &text)
{
    const QString cleaned = decodedSubscriptionLink(text.trimmed());
    if (cleaned.isEmpty()) {
        emit importFailed(ImportErrors::emptyClipboard(), QString());
        return;
    }
    if (handleDeepLink(cleaned))
        return;
    if (const std::optional<QString> url = resetDemand(cleaned)) {
        emit subscriptionResetRequested(*url, QString(), false, false);
        return;
    }
    m_repository->import(cleaned, [this, cleaned](int added, const QString &error) {
        if (!error.isEmpty()) {
            AppLog::instance().add(AppLog::Ui, true, QStringLiteral("import: ") + error);
            emit importFailed(error, cleaned);
            return;
        }
        showMessage(serversAdded(added));
    });
}

void AppController::addSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure)
{
    const QString link = decodedSubscriptionLink(url.trimmed());
    if (const std::optional<QString> cleaned = resetDemand(link)) {
        emit subscriptionResetRequested(*cleaned, name, hideSettings, allowInsecure);
        return;
    }
    const QUrl parsed(link);
    AppLog::instance().add(AppLog::Subscription, false,
                           QStringLiteral("adding subscription ") + parsed.host()
                               + (parsed.port() > 0 ? QStringLiteral(":%1").arg(parsed.port()) : QString()));
    Subscription templ;
    templ.customName = name.trimmed();
    templ.hideSettingsByUser = hideSettings ? std::optional<bool>(true) : std::nullopt;
    templ.allowInsecure = allowInsecure;
    m_repository->addSubscription(link, templ, [this](const QString &error) {
        if (!error.isEmpty()) {
            AppLog::instance().add(AppLog::Subscription, true, QStringLiteral("subscription not added: ") + error);
            showMessage(error);
        }
    });
}

void AppController::resetAndAddSubscription(const QString &url, const QString &name, bool hideSettings,
                                            bool allowInsecure)
{
    AppLog::instance().add(AppLog::Subscription, false,
                           QStringLiteral("the subscription of %1 asked for a reset").arg(QUrl(url).host()));
    resetUserData();
    addSubscription(resetDemand(url).value_or(url), name, hideSettings, allowInsecure);
}

void AppController::updateOnStart()
{
    const bool all = m_settings->flag(SettingsKey::SubUpdateOnStart);
    for (const Subscription &subscription : m_repository->storedData().subscriptions) {
        if (!all && !subscription.updateOnOpen)
            continue;
        const QString title = subscription.title();
        m_repository->refresh(subscription.id, [title](const QString &error) {
            if (!error.isEmpty())
                AppLog::instance().add(AppLog::Subscription, true, title + QStringLiteral(": ") + error);
        });
    }
}

void AppController::autoConnect()
{
    if (m_settings->flag(SettingsKey::ConnectOnOpen) && !selectedId().isEmpty())
        m_connection->connectSelected();
}

bool AppController::handleDeepLink(const QString &text)
{
    if (RoutingImport::isLink(text)) {
        importRouting(text);
        return true;
    }
    const std::optional<DeepLink> link = DeepLink::parse(text);
    if (!link)
        return false;
    switch (link->kind) {
    case DeepLink::Add: {
        const QString payload = decodedSubscriptionLink(link->payload);
        if (const std::optional<QString> url = resetDemand(payload)) {
            emit showRequested();
            emit subscriptionResetRequested(*url, QString(), false, false);
            break;
        }
        m_repository->import(link->payload, [this](int added, const QString &error) {
            showMessage(error.isEmpty() ? serversAdded(added) : error);
        });
        break;
    }
    case DeepLink::RoutingOff:
    case DeepLink::RoutingAdd:
        importRouting(text);
        break;
    case DeepLink::Connect:
        m_connection->connectSelected();
        break;
    case DeepLink::Disconnect:
    case DeepLink::Close:
        m_connection->disconnectNow();
        break;
    case DeepLink::Toggle:
        m_connection->toggle();
        break;
    case DeepLink::Open:
    case DeepLink::Scan:
        emit showRequested();
        break;
    case DeepLink::Encrypted:
        showMessage(t(QStringLiteral("Зашифрованные ссылки Happ может открыть только сам Happ"),
                      QStringLiteral("Encrypted Happ links can only be opened by Happ itself")));
        break;
    }
    return true;
}

} // namespace tavrine
