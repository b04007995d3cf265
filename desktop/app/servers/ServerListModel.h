// The list behind the servers screen (App.servers): one flat list of rows,
// a header per group (a subscription, or the servers added by hand) followed
// by its servers in display order. It owns the search filter, the fold state
// of each group and the animations that fold and unfold them; the servers
// themselves stay in the repository, which the rows point into.
#pragma once

#include "model/FlagName.h"
#include "profiles/ProfileRepository.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

class QTimer;
class QVariantAnimation;

namespace tavrine {

class Settings;

class ServerListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool allCollapsed READ allCollapsed NOTIFY collapsedChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)

public:
    static inline const QString ManualGroup = QStringLiteral("manual");

    enum Role {
        KindRole = Qt::UserRole + 1,
        GroupIdRole,
        TitleRole,
        PinnedRole,
        UpdatedAtRole,
        AutoUpdateHoursRole,
        UsedRole,
        TotalRole,
        ExpireRole,
        SupportUrlRole,
        AnnounceRole,
        CountRole,
        ShownRole,
        CollapsedRole,
        FoldedRole,
        ProgressRole,
        SettledRole,
        IsSubscriptionRole,
        UrlHiddenRole,
        HasRowsRole,
        ExpireAlertRole,
        RenewUrlRole,
        InfoTextRole,
        InfoColorRole,
        InfoButtonTextRole,
        InfoButtonUrlRole,
        ProfileIdRole,
        NameRole,
        FlagRole,
        SummaryRole,
        LastRole,
        EditableRole,
    };

    // One row. The record pointers point into the repository's lists; every
    // edit there emits dataChanged, which rebuilds the rows at once, so they
    // are never read stale. The repository replaces its lists on every save,
    // so rows are told apart by their group and server ids, never by
    // reading an old row's records.
    struct Row {
        bool header = false;
        QString groupId;
        const Subscription *subscription = nullptr;
        int count = 0;
        int shown = 0;
        bool collapsed = false;
        bool hasRows = false;
        const Profile *profile = nullptr;
        QString profileId; // of `profile`; empty for a header
        bool last = false;

        bool operator==(const Row &other) const;
    };

    ServerListModel(ProfileRepository &repository, Settings &settings, QObject *parent = nullptr);
    ~ServerListModel() override;

    // A server's last delay for the delay order; negative: none to sort by.
    std::function<qint64(const QString &profileId)> ping = [](const QString &) { return qint64(-1); };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString filter() const { return m_filter; }
    void setFilter(const QString &text);
    // Whether a listed group is closed or closing, as toggleAll() sees it.
    bool allCollapsed() const { return m_anyClosed; }
    bool empty() const;
    const QList<Row> &rows() const { return m_rows; }

    Q_INVOKABLE void rebuild();
    // Whether a new delay may move rows of the group: it is shown open and
    // sorted by delay.
    bool sortsByDelay(const QString &groupId) const;
    Q_INVOKABLE void toggleGroup(const QString &groupId);
    Q_INVOKABLE void toggleAll();
    void setOpen(const QString &groupId, bool open);

    // Applies a new row list with row insertions and removals only; false,
    // with nothing changed, when the surviving rows would change order.
    bool moveTo(const QList<Row> &next);
    // The rows rebuild() would make now, without applying them.
    QList<Row> buildRows() const;

    static FlagName splitFlag(const QString &name) { return tavrine::splitFlag(name); }

signals:
    void filterChanged();
    void collapsedChanged();
    void emptyChanged();

private:
    void buildGroup(QList<Row> &out, const QString &groupId, const Subscription *subscription,
                    const QList<const Profile *> &servers, const QString &needle, bool canCollapse,
                    int settingSort) const;
    // Whether next holds the same rows, moved only within their groups.
    bool reordered(const QList<Row> &next) const;
    bool closed(const QString &groupId) const;
    QStringList groupIds() const;
    void noteClosed();
    QTimer *timerOf(const QString &groupId);
    void animate(const QString &groupId, double target);
    void foldDone(const QString &groupId);
    void groupChanged(const QString &groupId);
    bool moving(const QString &groupId) const;
    void saveCollapsed();

    ProfileRepository &m_repository;
    Settings &m_settings;
    QList<Row> m_rows;
    QString m_filter;
    QSet<QString> m_collapsed;
    bool m_animateNext = false;
    QSet<QString> m_folding;
    bool m_anyClosed = false;
    QHash<QString, double> m_foldProgress;
    // Children of the model, made on a group's first fold and kept.
    QHash<QString, QVariantAnimation *> m_foldAnimations;
    QHash<QString, QTimer *> m_foldTimers;
};

} // namespace tavrine
