// Rows, roles and the rebuild of the server list.
#include "servers/ServerListModel.h"

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"

#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <limits>

namespace tavrine {

namespace {

// Names that differ just in case tie here, so with a stable sort "Alpha" and "alpha" keep their
// stored order.
bool lessCaseless(const QString &a, const QString &b)
{
    // Code unit by code unit, no locale collation.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = QChar(a[i]).toLower().unicode();
        const char16_t y = QChar(b[i]).toLower().unicode();
        if (x != y)
            return x < y;
    }
    // With an equal prefix the shorter name goes first: "node" before "node 2".
    return a.size() < b.size();
}

} // namespace

// Equal means the same place in the list, not the same contents: a renamed subscription still
// compares equal, and rebuild() then refreshes values instead of resetting. Of the record pointers
// just the null state of `subscription` is read, because an old row may point into lists that were
// already replaced.
bool ServerListModel::Row::operator==(const Row &other) const
{
    return header == other.header && groupId == other.groupId && count == other.count && shown == other.shown
        && collapsed == other.collapsed && hasRows == other.hasRows && last == other.last
        && (subscription == nullptr) == (other.subscription == nullptr) && profileId == other.profileId;
}

ServerListModel::ServerListModel(ProfileRepository &repository, Settings &settings, QObject *parent)
    : QAbstractListModel(parent)
    , m_repository(repository)
    , m_settings(settings)
{
    // Qt runs slots in the order they were connected, so noteClosed finds the rows already
    // rebuilt.
    connect(&m_repository, &ProfileRepository::dataChanged, this, &ServerListModel::rebuild);
    // A deleted subscription's fold no longer counts.
    connect(&m_repository, &ProfileRepository::dataChanged, this, &ServerListModel::noteClosed);
    connect(&m_repository, &ProfileRepository::expandRequested, this, [this](const QString &id) {
        if (closed(id))
            setOpen(id, true);
    });
    // buildRows() reads these two keys. The saved fold list isn't watched here: it is read once
    // below, and m_collapsed is the live copy from then on.
    connect(&m_settings, &Settings::changed, this, [this](const QString &key) {
        if (key == SettingsKey::SubSort || key == SettingsKey::SubscriptionsCollapse)
            rebuild();
    });
    const QStringList stored = m_settings.value(SettingsKey::CollapsedGroups).toStringList();
    m_collapsed = QSet<QString>(stored.begin(), stored.end());
    // m_collapsed has to be filled first, since buildRows() leaves out the servers of folded
    // groups. `ping` still has its default, so a caller that sets it needs another rebuild() to
    // get the delay order.
    rebuild();
    noteClosed();
}

ServerListModel::~ServerListModel() = default;

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ServerListModel::roleNames() const
{
    static const QHash<int, QByteArray> names {
        {KindRole, "kind"},
        {GroupIdRole, "groupId"},
        {TitleRole, "title"},
        {PinnedRole, "pinned"},
        {UpdatedAtRole, "updatedAt"},
        {AutoUpdateHoursRole, "autoUpdateHours"},
        {UsedRole, "used"},
        {TotalRole, "total"},
        {ExpireRole, "expire"},
        {SupportUrlRole, "supportUrl"},
        {AnnounceRole, "announce"},
        {CountRole, "count"},
        {ShownRole, "shown"},
        {CollapsedRole, "collapsed"},
        {FoldedRole, "folded"},
        {ProgressRole, "progress"},
        {SettledRole, "settled"},
        {IsSubscriptionRole, "isSubscription"},
        {UrlHiddenRole, "urlHidden"},
        {HasRowsRole, "hasRows"},
        {ExpireAlertRole, "expireAlert"},
        {RenewUrlRole, "renewUrl"},
        {InfoTextRole, "infoText"},
        {InfoColorRole, "infoColor"},
        {InfoButtonTextRole, "infoButtonText"},
        {InfoButtonUrlRole, "infoButtonUrl"},
        {ProfileIdRole, "profileId"},
        {NameRole, "name"},
        {FlagRole, "flag"},
        {SummaryRole, "summary"},
        {LastRole, "last"},
        {EditableRole, "editable"},
    };
    return names;
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    // The role range check relies on the enum running without gaps from KindRole to EditableRole.
    // A role added after EditableRole would be refused here until this bound moves with it.
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= m_rows.size()
        || index.column() != 0 || role < KindRole || role > EditableRole) {
        return {};
    }
    const Row &row = m_rows.at(index.row());
    const Subscription *s = row.subscription;
    const Profile *p = row.profile;
    switch (Role(role)) {
    case KindRole:
        return row.header ? QStringLiteral("header") : QStringLiteral("server");
    case GroupIdRole:
        return row.groupId;
    case TitleRole:
        if (!s)
            return QString();
        // Trimming just decides whether the custom name is blank; a name that isn't blank is
        // returned with its spaces.
        return s->customName.trimmed().isEmpty() ? s->name : s->customName;
    case PinnedRole:
        return s && s->pinned;
    case UpdatedAtRole:
        return s ? s->updatedAt : qint64(0);
    case AutoUpdateHoursRole: {
        // Zero stands for no automatic update. Otherwise the first value of at least 1 wins: the
        // subscription's own hours, then the app setting, and failing both the subscription's
        // updateIntervalHours as it is.
        if (!s || !s->autoUpdate)
            return 0;
        if (s->autoUpdateHours >= 1)
            return s->autoUpdateHours;
        const int setting = m_settings.number(SettingsKey::SubIntervalHours);
        return setting >= 1 ? setting : s->updateIntervalHours;
    }
    case UsedRole:
        return s ? s->upload + s->download : qint64(0);
    case TotalRole:
        return s ? s->total : qint64(0);
    case ExpireRole:
        return s ? s->expire : qint64(0);
    case SupportUrlRole:
        return s ? s->supportUrl : QString();
    case AnnounceRole:
        return s ? s->announce : QString();
    case CountRole:
        return row.count;
    case ShownRole:
        return row.shown;
    case CollapsedRole:
        return row.collapsed;
    case FoldedRole:
        // True from the moment a fold starts, while the group's rows are still listed;
        // CollapsedRole turns true once they are left out.
        return row.collapsed || m_folding.contains(row.groupId);
    case ProgressRole: {
        // A value from a running animation goes before the resting ends, 0 for folded and 1 for
        // open.
        const auto it = m_foldProgress.constFind(row.groupId);
        if (it != m_foldProgress.constEnd())
            return *it;
        return row.collapsed ? 0.0 : 1.0;
    }
    case SettledRole:
        // The third test covers an opening group, which is no longer folding but still has a
        // progress value.
        return !row.collapsed && !m_folding.contains(row.groupId) && !m_foldProgress.contains(row.groupId);
    case IsSubscriptionRole:
        return s != nullptr;
    case UrlHiddenRole:
        return s && s->encrypted;
    case HasRowsRole:
        return row.hasRows;
    case ExpireAlertRole:
        return s && s->expire > 0 && (s->expireNotify || s->expireBanner);
    case RenewUrlRole:
        if (!s)
            return QString();
        // First link that isn't empty: renewal, web page, support. The last may be empty too.
        if (!s->renewUrl.isEmpty())
            return s->renewUrl;
        return s->webPageUrl.isEmpty() ? s->supportUrl : s->webPageUrl;
    case InfoTextRole:
        return s && s->info ? s->info->text : QString();
    case InfoColorRole:
        return s && s->info ? s->info->color : QString();
    case InfoButtonTextRole:
        return s && s->info ? s->info->buttonText : QString();
    case InfoButtonUrlRole:
        return s && s->info ? s->info->buttonUrl : QString();
    case ProfileIdRole:
        return p ? p->id : QString();
    case NameRole:
        return p ? splitFlag(p->name).name : QString();
    case FlagRole:
        return p ? splitFlag(p->name).flag : QString();
    case SummaryRole: {
        if (!p)
            return QString();
        const QString summary = p->summary();
        return summary.isEmpty() ? p->description : summary;
    }
    case LastRole:
        return row.last;
    case EditableRole:
        return !(s && s->hideSettings);
    }
    return {};
}

// Asks the stored data, not the rows, so a filter without a match doesn't make the list count as
// empty.
bool ServerListModel::empty() const
{
    const StoredData &stored = m_repository.storedData();
    return stored.subscriptions.isEmpty() && stored.profiles.isEmpty();
}

void ServerListModel::setFilter(const QString &text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    // Listeners of this signal still see the old rows; the rebuild comes after it.
    emit filterChanged();
    rebuild();
}

QList<ServerListModel::Row> ServerListModel::buildRows() const
{
    const StoredData &stored = m_repository.storedData();
    const QString needle = m_filter.trimmed().toLower();
    const bool canCollapse = m_settings.flag(SettingsKey::SubscriptionsCollapse);
    // An unknown sort name counts as no sorting, which leaves the stored order.
    const int settingSort = int(serverSortFromName(m_settings.text(SettingsKey::SubSort)).value_or(ServerSort::None));

    // One pass over the servers, so the build stays linear in their number.
    // A subscription's servers are stored together: the group is looked up
    // again only where the owner changes.
    QHash<QString, QList<const Profile *>> byGroup;
    QList<const Profile *> manual;
    // Both pointers stay good through the loop: groupId points into the stored profiles, which
    // don't change here, and group is taken anew at the one place that can insert into the hash
    // and move its values. A manual server in between leaves them alone, so its neighbours of one
    // owner still share a lookup.
    const QString *groupId = nullptr;
    QList<const Profile *> *group = nullptr;
    for (const Profile &profile : stored.profiles) {
        if (profile.subscriptionId.isEmpty()) {
            manual << &profile;
            continue;
        }
        if (!group || profile.subscriptionId != *groupId) {
            // An owner with no subscription record gets a list here too, but no row, as the loop
            // below walks the subscriptions.
            group = &byGroup[profile.subscriptionId];
            groupId = &profile.subscriptionId;
        }
        *group << &profile;
    }

    QList<const Subscription *> ordered;
    ordered.reserve(stored.subscriptions.size());
    for (const Subscription &subscription : stored.subscriptions)
        ordered << &subscription;
    // Stability keeps the stored order within both halves: a, b pinned, c, d pinned becomes b, d,
    // a, c.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Subscription *a, const Subscription *b) { return a->pinned && !b->pinned; });

    QList<Row> out;
    // The most rows there can be: a header per subscription, each server, and the manual header.
    out.reserve(stored.subscriptions.size() + stored.profiles.size() + 1);
    // A subscription without servers gets an empty list and still shows its header, unlike the
    // manual group below.
    for (const Subscription *subscription : std::as_const(ordered)) {
        buildGroup(out, subscription->id, subscription, byGroup.value(subscription->id), needle, canCollapse,
                   settingSort);
    }
    if (!manual.isEmpty())
        buildGroup(out, ManualGroup, nullptr, manual, needle, canCollapse, settingSort);
    return out;
}

void ServerListModel::buildGroup(QList<Row> &out, const QString &groupId, const Subscription *subscription,
                                 const QList<const Profile *> &servers, const QString &needle, bool canCollapse,
                                 int settingSort) const
{
    QList<const Profile *> shown;
    if (needle.isEmpty()) {
        shown = servers;
    } else {
        // The match is against the stored name alone, flag characters included. A group without a
        // match adds nothing, not even its header.
        for (const Profile *profile : servers) {
            if (profile->name.toLower().contains(needle))
                shown << profile;
        }
        if (shown.isEmpty())
            return;
    }
    // A filter overrides the fold without touching m_collapsed, so clearing the text folds the
    // group again.
    const bool collapsed = canCollapse && needle.isEmpty() && m_collapsed.contains(groupId);

    Row header;
    header.header = true;
    header.groupId = groupId;
    header.subscription = subscription;
    // With two servers and one match the header says count 2, shown 1.
    header.count = int(servers.size());
    header.shown = int(shown.size());
    header.collapsed = collapsed;
    header.hasRows = !collapsed && !shown.isEmpty();
    out << header;
    // Leaving before the sort also means no delays are asked for in a folded group.
    if (collapsed)
        return;

    // A subscription's own order goes before the setting; the manual group has just the setting.
    const ServerSort mode = subscription && subscription->sort ? *subscription->sort : ServerSort(settingSort);
    if (mode == ServerSort::Ping) {
        QList<std::pair<qint64, const Profile *>> keyed;
        keyed.reserve(shown.size());
        // Each delay is read once, so the comparisons work on fixed keys. Negative delays become
        // the largest key and tie at the end: 120, -1, 80, -2, 80 for A to E gives C, E, A, B, D.
        for (const Profile *profile : std::as_const(shown)) {
            const qint64 delay = ping(profile->id);
            keyed.append({delay < 0 ? std::numeric_limits<qint64>::max() : delay, profile});
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        // `shown` may share its data with `servers`; Qt detaches it on this write, so the caller's
        // list keeps its order.
        for (qsizetype i = 0; i < keyed.size(); ++i)
            shown[i] = keyed[i].second;
    } else if (mode == ServerSort::Name) {
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Profile *a, const Profile *b) { return lessCaseless(a->name, b->name); });
    }

    for (qsizetype i = 0; i < shown.size(); ++i) {
        Row row;
        row.groupId = groupId;
        row.subscription = subscription;
        row.profile = shown[i];
        row.profileId = shown[i]->id;
        row.last = i == shown.size() - 1;
        out << row;
    }
}

// Has to agree with buildGroup() on when a group is folded and which order applies, or new delays
// would rebuild for nothing or fail to move rows.
bool ServerListModel::sortsByDelay(const QString &groupId) const
{
    if (m_settings.flag(SettingsKey::SubscriptionsCollapse) && m_filter.trimmed().isEmpty()
        && m_collapsed.contains(groupId)) {
        return false;
    }
    const Subscription *subscription = groupId == ManualGroup ? nullptr : m_repository.subscription(groupId);
    if (subscription && subscription->sort)
        return *subscription->sort == ServerSort::Ping;
    return serverSortFromName(m_settings.text(SettingsKey::SubSort)).value_or(ServerSort::None) == ServerSort::Ping;
}

bool ServerListModel::reordered(const QList<Row> &next) const
{
    if (next.size() != m_rows.size())
        return false;
    QSet<QString> before;
    QSet<QString> after;
    for (qsizetype i = 0; i < next.size(); ++i) {
        const Row &a = m_rows.at(i);
        const Row &b = next.at(i);
        // Headers must match in full and servers in group and `last` at each position, so just the
        // server ids may differ; the sets then check that no server came or went.
        if (a.header != b.header || a.groupId != b.groupId || a.last != b.last || (a.header && !(a == b)))
            return false;
        if (!a.header) {
            before.insert(a.profileId);
            after.insert(b.profileId);
        }
    }
    return before == after;
}

void ServerListModel::rebuild()
{
    // Taken and cleared before anything else, so the request holds for this one rebuild.
    const bool animate = m_animateNext;
    m_animateNext = false;
    QList<Row> next = buildRows();

    // Equal rows are still replaced, because the new ones carry the current record pointers.
    if (next == m_rows) {
        // The same records in the same places: only their values changed.
        m_rows = std::move(next);
        // Without rows there is no valid index to report. Naming no roles tells the view that all
        // of them may have changed.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else if (reordered(next)) {
        // Servers sorted again within their groups (new delays): the view
        // keeps its rows and its place instead of making them all anew.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        m_rows = std::move(next);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    } else if (!animate || !moveTo(next)) {
        // Reached without a request to animate, or when moveTo() refused. A refusal changes
        // nothing, so `next` is still whole and can be moved in.
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
    }
    // Sent on each rebuild, changed or not; listeners read empty() again.
    emit emptyChanged();
}

} // namespace tavrine
