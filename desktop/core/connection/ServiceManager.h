// The system service as the desktop program sees it: whether it is
// installed, answering and up to date (and so whether the core client talks
// to it or to a child core), and installing, removing and restarting it by
// running the core program as root through pkexec. Shown to the interface
// as App.service.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace tavrine {

class CoreClient;

class ServiceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum State { Unknown = 0, NotInstalled = 1, Running = 2, NeedsUpdate = 3, Stopped = 4 };
    Q_ENUM(State)
    enum ResetOutcome { Done = 0, Forced = 1, Refused = 2, Failed = 3 };
    Q_ENUM(ResetOutcome)

    static inline const QString UnitPath = QStringLiteral("/etc/systemd/system/tavrine.service");

    ServiceManager(CoreClient *core, QObject *parent = nullptr);
    ~ServiceManager() override;

    State state() const { return m_state; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void install();
    Q_INVOKABLE void uninstall();
    Q_INVOKABLE void reset();

    // Whether the unit file exists; whether the installed core differs from
    // the one this program ships.
    static bool isInstalled();
    static bool isOutdated();
    static bool isInstalledAt(const QString &unitFile);
    static bool isOutdatedAt(const QString &unitFile);

    // Why the last elevated run or copy failed, for the controller's texts.
    QString lastError;

    // Steam's Game Mode can't show a password dialog; bound by the
    // controller to the platform layer.
    std::function<bool()> gameMode = [] { return false; };
    // The unit file looked at; tests point it elsewhere.
    QString unitFile = UnitPath;
    // Whether the shipped core may be run as root where it lies (a
    // system package's copy); else it is staged first. Tests choose.
    std::function<bool(const QString &coreDir)> rootOwnedCore;
    // How long the service gets to answer the probe.
    int probeMs = 3000;

signals:
    void stateChanged();
    void busyChanged();
    void finished(bool ok);
    void resetFinished(ResetOutcome outcome);

private:
    void setState(State state);
    void setBusy(bool busy);
    QString installedCore() const;
    // Runs pkexec with the arguments (separated by line feeds); done gets 0
    // on success, -1 when no password could be asked for, 1 for a crash,
    // else the command's exit code.
    void runElevated(const QString &arguments, std::function<void(int code)> done);

    CoreClient *m_core;
    State m_state = Unknown;
    bool m_busy = false;
};

} // namespace tavrine
