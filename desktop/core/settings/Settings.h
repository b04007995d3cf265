// Every user setting as one flat map of named values kept in settings.json.
// The interface binds to each key as a property (App.settings.<key>); the
// program reads through the typed accessors, writes through set() and
// reacts to changed(key). C++ names a key only through the generated
// SettingsKey constants: the accessors take no text, so a mistyped key
// fails to compile instead of reading the default.
#pragma once

#include "identity/DeviceIdentity.h"
#include "routing/RoutingState.h"
#include "settings/SettingsKeys.h"
#include "settings/TweakSettings.h"

#include <QMap>
#include <QHash>
#include <QQmlPropertyMap>
#include <QString>
#include <QVariant>

namespace tavrine {

class Settings : public QQmlPropertyMap {
    Q_OBJECT

public:
    static const QString DefaultPingUrl;

    // Loads `path` (missing or broken means all defaults), then runs the
    // one-time migrations.
    explicit Settings(const QString &path = defaultPath(), QObject *parent = nullptr);

    // settings.json in the per-user data folder.
    static QString defaultPath();

    // Stores, saves and announces a changed value; nothing when equal.
    void set(QLatin1String key, const QVariant &value);
    // Writes the whole map to settings.json (owner-only access).
    void save() const;
    // Back to the defaults; `telemetry_id` and the migration markers always
    // survive, `routing` too when keepRouting is set.
    Q_INVOKABLE void reset(bool keepRouting = false);

    bool flag(QLatin1String key) const;
    QString text(QLatin1String key) const;
    int number(QLatin1String key) const;

    FragmentSettings fragment() const;
    void setFragment(const FragmentSettings &f);
    MuxSettings mux() const;
    void setMux(const MuxSettings &m);
    DeviceIdentity customDevice() const;
    RoutingState routing() const;
    void setRouting(const RoutingState &state);

    // Every store raises the revision; a key remembers the revision of its
    // last store. Interface writes are stored at once but announced a turn
    // later, so a reader built in between already holds the new value.
    quint64 revision() const { return m_revision; }
    quint64 storedAt(const QString &key) const { return m_storedAt.value(key); }

    QString path() const { return m_path; }
    const QMap<QString, QVariant> &defaults() const { return m_defaults; }

signals:
    void changed(const QString &key);

protected:
    // Interface writes: converted to the default's type, then saved and
    // announced on the next turn of the event loop.
    QVariant updateValue(const QString &key, const QVariant &input) override;

private:
    void load();
    void migrate(bool fileHadContent);

    void stored(const QString &key) { m_storedAt.insert(key, ++m_revision); }

    QString m_path;
    QMap<QString, QVariant> m_defaults;
    QHash<QString, quint64> m_storedAt;
    quint64 m_revision = 0;
    bool m_saveRefused = false;
};

} // namespace tavrine
