// Stand-in for the routing manager until routing.json is read: no owner has
// a profile, so no routing applies to any server, nothing is downloaded and
// the hooks that the connection options ask answer as for "no routing".
#pragma once

#include "model/AppPaths.h"
#include "routing/RoutingStore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace tavrine {
class CoreClient;
class ProfileRepository;
class Settings;
} // namespace tavrine

namespace tavrine::standin {

class RoutingManager : public QObject {
    Q_OBJECT

public:
    RoutingManager(const QString &path, Settings &, ProfileRepository &, CoreClient &, QObject *parent = nullptr)
        : QObject(parent)
        , m_path(path)
    { }

    // The store the connection options read; empty until the real manager loads.
    RoutingStore store;
    std::function<QString()> downloadProxy = [] { return QString(); };

    void load() { }
    void setTestMode(bool on) { m_testMode = on; }
    bool testMode() const { return m_testMode; }
    bool isJsonOwner(const QString &) const { return false; }
    QString geoDir(const QString &profileId) const { return AppPaths::geoDir(profileId, false); }
    void ensureFiles(const QString &, const std::function<void(bool)> &done) { done(false); }
    void checkGeoFiles() { }
    void prune() { }
    void removeOwner(const QString &) { }
    QStringList ownerIds() const { return {}; }

signals:
    void changed();
    void geoChanged();
    void message(const QString &text);

private:
    QString m_path;
    bool m_testMode = false;
};

} // namespace tavrine::standin
