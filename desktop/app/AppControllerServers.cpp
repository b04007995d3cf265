// The controller's view of the stored servers: the selection, connecting
// and deleting, and the server groups.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "lang/Lang.h"

#include <QUrl>

#include <algorithm>

namespace tavrine {

namespace {

// Servers without a subscription share the ManualGroup id, so the group functions below can treat
// them like any other group.
QString groupOf(const Profile &profile)
{
    return profile.subscriptionId.isEmpty() ? ServerListModel::ManualGroup : profile.subscriptionId;
}

} // namespace

QString AppController::selectedId() const
{
    return m_repository->storedData().selectedProfileId;
}

// The stored name may carry a flag; this returns the part without it, and selectedFlag() returns
// the flag. Both are empty when the selected id matches no stored server.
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

// A subscription counts even if it has no servers yet.
bool AppController::hasData() const
{
    return !m_repository->storedData().subscriptions.isEmpty() || !m_repository->storedData().profiles.isEmpty();
}

void AppController::select(const QString &profileId)
{
    if (profileId != selectedId())
        m_repository->select(profileId);
    // The data-changed reaction moves the connection as well; a choice of
    // the server already selected still does when the connection runs on
    // another one.
    followSelection();
}

// Brings the connection in line with the selection. When it is up on another server it switches;
// when it is fully disconnected, an error left from the previously selected server is cleared, but
// only if the selection really moved.
void AppController::followSelection()
{
    // Compare before the next line overwrites m_followedId, otherwise the move could never be
    // seen.
    const bool moved = m_followedId != selectedId();
    m_followedId = selectedId();
    if (m_connection->up()) {
        if (m_connection->profileId() != selectedId())
            m_connection->switchToSelected();
    } else if (moved && m_connection->state() == ConnectionManager::Disconnected) {
        m_connection->clearError();
    }
}

// Selects first, because connectSelected() takes no id and works from the selection.
void AppController::connectTo(const QString &profileId)
{
    select(profileId);
    // While connecting or connected, the reconnect that select() scheduled
    // does the switch.
    const ConnectionManager::State state = m_connection->state();
    if (state != ConnectionManager::Connecting && state != ConnectionManager::Connected)
        m_connection->connectSelected();
}

void AppController::deleteProfile(const QString &id)
{
    // The running connection must not outlive the server it was made with.
    if (m_connection->up() && id == m_connection->profileId())
        m_connection->disconnectNow();
    m_repository->deleteProfile(id);
}

// Tells whether deleting the group would take away the server the connection runs on. It looks
// that server up in the stored data, so it has to be asked before the group is deleted; afterwards
// the lookup finds nothing and the answer is false.
bool AppController::deleteEndsConnection(const QString &groupId) const
{
    if (!m_connection->up())
        return false;
    const Profile *running = m_repository->storedData().profile(m_connection->profileId());
    return running && groupOf(*running) == groupId;
}

void AppController::deleteManualServers()
{
    // The ids are collected first because deleteProfile() changes the stored list, which must not
    // happen while the loop walks it.
    QStringList ids;
    for (const Profile &profile : m_repository->storedData().profiles) {
        if (profile.subscriptionId.isEmpty())
            ids << profile.id;
    }
    for (const QString &id : std::as_const(ids))
        deleteProfile(id);
}

QVariantList AppController::serverGroups() const
{
    const StoredData &data = m_repository->storedData();
    // A copy, so that sorting for display leaves the stored order untouched.
    QList<Subscription> ordered = data.subscriptions;
    // Pinned subscriptions come first, and the stable sort keeps the stored order within both
    // halves: A, B pinned, C, D pinned becomes B, D, A, C.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Subscription &a, const Subscription &b) { return a.pinned && !b.pinned; });
    QVariantList groups;
    for (const Subscription &subscription : ordered) {
        const int count = int(std::count_if(data.profiles.begin(), data.profiles.end(), [&](const Profile &profile) {
            return profile.subscriptionId == subscription.id;
        }));
        // A custom name of nothing but spaces counts as no custom name.
        const QString title = subscription.customName.trimmed().isEmpty() ? subscription.name : subscription.customName;
        groups << QVariantMap {{QStringLiteral("id"), subscription.id},
                               {QStringLiteral("title"), title},
                               {QStringLiteral("count"), count}};
    }
    const int manual = int(std::count_if(data.profiles.begin(), data.profiles.end(), [](const Profile &profile) {
        return groupOf(profile) == ServerListModel::ManualGroup;
    }));
    // Subscriptions are listed even with a count of 0, while the group of hand-added servers
    // appears only when it has some, and always last.
    if (manual > 0) {
        groups << QVariantMap {
            {QStringLiteral("id"), ServerListModel::ManualGroup},
            {QStringLiteral("title"), t(QStringLiteral("Мои серверы"), QStringLiteral("My servers"))},
            {QStringLiteral("count"), manual}};
    }
    return groups;
}

// An empty groupId means no filter and returns the servers of all groups; otherwise it takes the
// ids that serverGroups() hands out, ManualGroup included.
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

} // namespace tavrine
