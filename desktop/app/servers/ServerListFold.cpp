// Applying a new row list with insertions and removals only, and the folding
// of groups, so that the view can animate a group opening or closing
// instead of being reset.
#include "servers/ServerListModel.h"

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"

#include <QEasingCurve>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tavrine {

namespace {

// A row's identity: its kind, its group and the id of the server it shows.
struct RowKey {
    bool header;
    QString groupId;
    QString profile;

    bool operator==(const RowKey &other) const = default;
};

// Lets RowKey be kept in a QSet. It must cover the same fields as operator==, since equal keys
// have to give equal hashes.
size_t qHash(const RowKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.header, key.groupId, key.profile);
}

// The rest of the row is left out on purpose: a server whose other data changed is still the same
// row and is updated in place.
RowKey keyOf(const ServerListModel::Row &row)
{
    return {row.header, row.groupId, row.profileId};
}

constexpr int FoldDelayMs = 160;
// The time for a whole opening or closing; animate() takes a share of it when the group starts
// part-way.
constexpr int FoldMs = 300;

} // namespace

// Returns false, with m_rows untouched, when the rows common to both lists have changed their
// order, because that can't be shown without moves. The caller then has to apply the list another
// way.
bool ServerListModel::moveTo(const QList<Row> &next)
{
    QList<RowKey> oldKeys;
    oldKeys.reserve(m_rows.size());
    for (const Row &row : std::as_const(m_rows))
        oldKeys << keyOf(row);
    QList<RowKey> newKeys;
    newKeys.reserve(next.size());
    for (const Row &row : next)
        newKeys << keyOf(row);
    const QSet<RowKey> oldSet(oldKeys.begin(), oldKeys.end());
    const QSet<RowKey> newSet(newKeys.begin(), newKeys.end());

    QList<RowKey> keptOld;
    for (const RowKey &key : std::as_const(oldKeys)) {
        if (newSet.contains(key))
            keptOld << key;
    }
    QList<RowKey> keptNew;
    for (const RowKey &key : std::as_const(newKeys)) {
        if (oldSet.contains(key))
            keptNew << key;
    }
    // From A B C to A C D the common rows are A C on both sides, so B is removed and D inserted.
    // To C A they differ in order, and the method gives up.
    if (keptOld != keptNew)
        return false;

    // The live keys follow the live rows through every change below.
    QList<RowKey> &liveKeys = oldKeys;
    // Rows before i in the live list already equal those before j in the new one. Matches and
    // insertions advance both; a removal advances neither.
    qsizetype i = 0;
    qsizetype j = 0;
    // Announces neighbouring new rows as one insertion. The row at j must be new when this is
    // called, as the run starts with it unchecked. Three rows put in at 1 are announced as 1 to 3,
    // the last index included.
    const auto insertRun = [&] {
        qsizetype end = j + 1;
        while (end < next.size() && !oldSet.contains(newKeys[end]))
            ++end;
        const qsizetype length = end - j;
        beginInsertRows(QModelIndex(), int(i), int(i + length - 1));
        m_rows.insert(i, length, Row());
        liveKeys.insert(i, length, RowKey());
        for (qsizetype k = 0; k < length; ++k) {
            m_rows[i + k] = next[j + k];
            liveKeys[i + k] = newKeys[j + k];
        }
        endInsertRows();
        i += length;
        j += length;
    };
    while (j < next.size()) {
        if (i >= m_rows.size()) {
            insertRun();
        } else if (liveKeys[i] == newKeys[j]) {
            m_rows[i] = next[j];
            ++i;
            ++j;
        } else if (newSet.contains(liveKeys[i])) {
            // The live row is still wanted further on, and common rows keep their order, so the
            // new list's row at j can't be an old one.
            insertRun();
        } else {
            qsizetype b = i;
            while (b + 1 < m_rows.size() && !newSet.contains(liveKeys[b + 1]))
                ++b;
            beginRemoveRows(QModelIndex(), int(i), int(b));
            m_rows.remove(i, b - i + 1);
            liveKeys.remove(i, b - i + 1);
            endRemoveRows();
        }
    }
    // The new list is used up, so what is left in the live one has no place in it.
    if (i < m_rows.size()) {
        beginRemoveRows(QModelIndex(), int(i), int(m_rows.size() - 1));
        m_rows.resize(i);
        endRemoveRows();
    }
    // Kept rows were overwritten above without a signal, so all rows are reported once here.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    return true;
}

// A group counts as closed from the moment it starts to fold, though its rows stay in the list
// until foldDone().
bool ServerListModel::closed(const QString &groupId) const
{
    return m_collapsed.contains(groupId) || m_folding.contains(groupId);
}

void ServerListModel::toggleGroup(const QString &groupId)
{
    if (!m_settings.flag(SettingsKey::SubscriptionsCollapse))
        return;
    setOpen(groupId, closed(groupId));
}

QStringList ServerListModel::groupIds() const
{
    QStringList ids;
    for (const Subscription &subscription : m_repository.storedData().subscriptions)
        ids << subscription.id;
    ids << ManualGroup;
    return ids;
}

void ServerListModel::noteClosed()
{
    const QStringList ids = groupIds();
    const bool anyClosed = std::any_of(ids.begin(), ids.end(), [this](const QString &id) { return closed(id); });
    if (anyClosed == m_anyClosed)
        return;
    m_anyClosed = anyClosed;
    emit collapsedChanged();
}

// One closed group among three is opened and the others stay as they are; only when none is closed
// are all of them closed.
void ServerListModel::toggleAll()
{
    const QStringList ids = groupIds();
    const bool anyClosed = std::any_of(ids.begin(), ids.end(), [this](const QString &id) { return closed(id); });
    for (const QString &id : std::as_const(ids)) {
        if (!anyClosed)
            setOpen(id, false);
        else if (closed(id))
            setOpen(id, true);
    }
}

QTimer *ServerListModel::timerOf(const QString &groupId)
{
    QTimer *&timer = m_foldTimers[groupId];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(FoldDelayMs);
        connect(timer, &QTimer::timeout, this, [this, groupId] { animate(groupId, 0.0); });
    }
    return timer;
}

void ServerListModel::setOpen(const QString &groupId, bool open)
{
    if (open != closed(groupId))
        return;
    QTimer *timer = timerOf(groupId);
    if (open) {
        timer->stop();
        // The rows of a group still folding were not removed yet, so it only turns back from its
        // current progress. Its timer is stopped first, or the waiting fold would close it again.
        if (m_folding.remove(groupId)) {
            groupChanged(groupId);
            animate(groupId, 1.0);
        } else {
            m_collapsed.remove(groupId);
            // Set before the rebuild, so that the returning rows first appear fully folded and
            // grow from there.
            m_foldProgress.insert(groupId, 0.0);
            m_animateNext = true;
            rebuild();
            animate(groupId, 1.0);
        }
    } else {
        // Asked before anything changes: a group caught while opening turns back at once, while
        // one at rest waits for the delay first.
        const bool wasMoving = moving(groupId);
        m_folding.insert(groupId);
        if (wasMoving) {
            groupChanged(groupId);
            animate(groupId, 0.0);
        } else {
            m_foldProgress.insert(groupId, 1.0);
            groupChanged(groupId);
            timer->start();
        }
    }
    noteClosed();
    saveCollapsed();
}

void ServerListModel::animate(const QString &groupId, double target)
{
    QVariantAnimation *&animation = m_foldAnimations[groupId];
    if (!animation) {
        animation = new QVariantAnimation(this);
        connect(animation, &QVariantAnimation::valueChanged, this, [this, groupId](const QVariant &value) {
            m_foldProgress.insert(groupId, value.toDouble());
            groupChanged(groupId);
        });
        connect(animation, &QVariantAnimation::finished, this, [this, groupId] { foldDone(groupId); });
    }
    const auto it = m_foldProgress.constFind(groupId);
    // A group at rest has no stored progress, so it is taken to start from the end opposite the
    // target.
    const double start = it != m_foldProgress.constEnd() ? *it : (target > 0.5 ? 0.0 : 1.0);
    animation->stop();
    animation->setStartValue(start);
    animation->setEndValue(target);
    animation->setEasingCurve(start <= 0.0 || start >= 1.0 ? QEasingCurve::InOutCubic : QEasingCurve::OutCubic);
    // A half-open group that closes takes 150 ms, half of the full time. The minimum of 1 keeps a
    // group already at its target from getting a zero duration.
    animation->setDuration(std::max(1, int(std::abs(target - start) * FoldMs)));
    animation->start();
}

void ServerListModel::foldDone(const QString &groupId)
{
    const QVariantAnimation *animation = m_foldAnimations.value(groupId);
    const double end = animation ? animation->endValue().toDouble() : 0.0;
    if (end > 0.0) {
        m_foldProgress.remove(groupId);
        groupChanged(groupId);
        return;
    }
    // Only a group still marked as folding may be collapsed; its rows leave the list in the
    // rebuild below.
    if (!m_folding.remove(groupId))
        return;
    m_foldProgress.remove(groupId);
    m_collapsed.insert(groupId);
    m_animateNext = true;
    rebuild();
}

void ServerListModel::groupChanged(const QString &groupId)
{
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].groupId != groupId)
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first >= 0)
        emit dataChanged(index(int(first)), index(int(last)), {FoldedRole, CollapsedRole, ProgressRole, SettledRole});
}

bool ServerListModel::moving(const QString &groupId) const
{
    const QVariantAnimation *animation = m_foldAnimations.value(groupId);
    const QTimer *timer = m_foldTimers.value(groupId);
    return (animation && animation->state() == QAbstractAnimation::Running) || (timer && timer->isActive());
}

// Groups still folding are saved as collapsed, so closing the program mid-way keeps the choice.
// Ids of subscriptions that are gone are dropped, and sorting gives the unordered set a stable
// form.
void ServerListModel::saveCollapsed()
{
    QSet<QString> known {ManualGroup};
    for (const Subscription &subscription : m_repository.storedData().subscriptions)
        known.insert(subscription.id);
    QStringList ids;
    for (const QString &id : m_collapsed | m_folding) {
        if (known.contains(id))
            ids << id;
    }
    std::sort(ids.begin(), ids.end());
    m_settings.set(SettingsKey::CollapsedGroups, ids);
}

} // namespace tavrine
