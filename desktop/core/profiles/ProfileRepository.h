// The user's servers and subscriptions (profiles.json) and which server is
// selected. This is the only writer of that file: every change goes through
// mutate(), which saves first and only then lets memory and listeners see the
// change, so what the program shows is always what the disk holds.
#pragma once

#include "model/Models.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

namespace tavrine {

class ProfileRepository : public QObject
{
    Q_OBJECT
public:
    using Edit = std::function<void(StoredData &)>;

    ProfileRepository(const QString &path, QObject *parent = nullptr);

    const StoredData &storedData() const { return m_data; }
    const QSet<QString> &refreshingIds() const { return m_refreshing; }
    // Valid until the next edit.
    const Subscription *subscription(const QString &id) const;

    // Applies the edit, saves, and only when the save succeeded makes the
    // result the data in memory and emits dataChanged(). Returns the save
    // error (empty on success); on failure nothing changes.
    QString mutate(const Edit &edit);

    // The operations below return mutate()'s error: empty on success.
    QString select(const QString &profileId);
    QString updateSubscription(const QString &id, const std::function<void(Subscription &)> &edit);
    QString deleteSubscription(const QString &id);
    QString deleteProfile(const QString &id);

    // A new hand-added or subscription profile for a parsed server.
    static Profile toProfile(const ImportedServer &server, const QString &subscriptionId);
    // Drops servers whose name and configuration repeat an earlier one;
    // returns how many were dropped.
    static int dropDuplicates(QList<ImportedServer> &servers);

signals:
    void dataChanged();

private:
    QString save(const StoredData &data) const;

    QString m_path;
    StoredData m_data;
    QSet<QString> m_refreshing;
};

} // namespace tavrine
