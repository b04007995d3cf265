// Stand-in for the server list model behind App.servers until it exists: no
// rows; it only tells whether anything is stored and splits flags off names.
#pragma once

#include "model/FlagName.h"
#include "profiles/ProfileRepository.h"

#include <QAbstractListModel>
#include <functional>

namespace tavrine {
class Settings;
} // namespace tavrine

namespace tavrine::standin {

class ServerListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)

public:
    static inline const QString ManualGroup = QStringLiteral("manual");

    ServerListModel(ProfileRepository &repository, Settings &, QObject *parent = nullptr)
        : QAbstractListModel(parent)
        , m_repository(repository)
    { }

    // The last delay of a server, for sorting by delay.
    std::function<qint64(const QString &profileId)> ping = [](const QString &) { return qint64(-1); };

    bool empty() const
    {
        return m_repository.storedData().subscriptions.isEmpty() && m_repository.storedData().profiles.isEmpty();
    }
    int rowCount(const QModelIndex & = QModelIndex()) const override { return 0; }
    QVariant data(const QModelIndex &, int = Qt::DisplayRole) const override { return {}; }
    void rebuild() { emit emptyChanged(); }

    static FlagName splitFlag(const QString &name) { return tavrine::splitFlag(name); }

signals:
    void emptyChanged();

private:
    ProfileRepository &m_repository;
};

} // namespace tavrine::standin
