// The installer mode's back end: its options, its run from welcome through
// installing to done or failed, the progress and texts the installer window
// shows, and the start of the installed program. The run itself (installing
// or removing) happens on one worker thread and reaches this object only
// through queued calls, so every property changes on the GUI thread.
#pragma once

#include "settings/Settings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

namespace tavrine {

class Setup : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrine::Settings *settings READ settings CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString installedVersion READ installedVersion CONSTANT)
    Q_PROPERTY(QString installDir READ installDir NOTIFY installDirChanged)
    Q_PROPERTY(bool desktopShortcut READ desktopShortcut WRITE setDesktopShortcut NOTIFY optionsChanged)
    Q_PROPERTY(bool startMenuShortcut READ startMenuShortcut WRITE setStartMenuShortcut NOTIFY optionsChanged)
    Q_PROPERTY(bool resetSettings READ resetSettings WRITE setResetSettings NOTIFY optionsChanged)
    Q_PROPERTY(bool silent READ silent CONSTANT)
    Q_PROPERTY(bool uninstalling READ uninstalling CONSTANT)
    Q_PROPERTY(bool removeData READ removeData WRITE setRemoveData NOTIFY optionsChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY stateChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY progressChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)

public:
    // The option that starts the installer mode.
    static inline const QString Arg = QStringLiteral("--setup");
    // The option of the run without a window.
    static inline const QString QuietArg = QStringLiteral("--verysilent");

    // What a run works with, copied when it starts: the window cannot
    // change it under the worker.
    struct Options {
        bool desktopShortcut = true;
        bool startMenuShortcut = true;
        bool resetSettings = false;
        bool silent = false;
        bool uninstalling = false;
        bool removeData = false;
        QString installDir;
    };

    explicit Setup(const QStringList &args, QObject *parent = nullptr);
    ~Setup() override;

    Settings *settings() const { return m_settings.get(); }
    QString version() const;
    QString installedVersion() const { return m_installedVersion; }
    QString installDir() const { return m_options.installDir; }
    bool desktopShortcut() const { return m_options.desktopShortcut; }
    bool startMenuShortcut() const { return m_options.startMenuShortcut; }
    bool resetSettings() const { return m_options.resetSettings; }
    bool silent() const { return m_options.silent; }
    bool verySilent() const { return m_verySilent; }
    bool uninstalling() const { return m_options.uninstalling; }
    bool removeData() const { return m_options.removeData; }
    QString notice() const { return m_notice; }
    QString state() const { return m_state; }
    double progress() const { return m_progress; }
    QString status() const { return m_status; }
    QString error() const { return m_error; }

    void setDesktopShortcut(bool on);
    void setStartMenuShortcut(bool on);
    void setResetSettings(bool on);
    void setRemoveData(bool on);

    Q_INVOKABLE bool systemDark() const;
    Q_INVOKABLE QString systemAccent() const;
    Q_INVOKABLE void setDarkTitleBar(QObject *window, bool dark);
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void install();
    Q_INVOKABLE void launch();
    Q_INVOKABLE bool appWindowShown() const;
    Q_INVOKABLE void quit();

    void prepareWindow(QObject *window);
    // The run without a window, on the calling thread: the exit code.
    int runQuietly();
    // The two jobs, on the options of the run; empty on success, else the
    // failure text.
    QString work();
    QString removal();
    // From any thread; calls keep their order.
    void setProgress(double value, const QString &text);
    void finish(const QString &errorText);

    // Where the system service's unit file and the process table are looked
    // for, and whether the desktop is in Game Mode; tests point them elsewhere.
    QString unitFile;
    QString procRoot = QStringLiteral("/proc");
    std::function<bool()> gameMode;
    // The kind of system package this program came in ("deb"), empty when
    // none: such an install is the package manager's to remove.
    QString systemPackage;

signals:
    void installDirChanged();
    void optionsChanged();
    void stateChanged();
    void progressChanged();

private:
    void setFlag(bool Options::*flag, bool on);
    // The service-install notice of the running job, from any thread; shown
    // with the run's end.
    void setNotice(const QString &text);
    void copyAppImage(const QString &source, const QString &target, QString *error);
    void makeShortcuts();
    void installService();

    // The user's settings read through a private copy: the installer's
    // overrides and the map's own migrations never reach settings.json.
    QTemporaryDir m_settingsCopy;
    std::unique_ptr<Settings> m_settings;
    QString m_installedVersion;
    Options m_options;
    // The options of the run going on.
    Options m_run;
    bool m_verySilent = false;
    // The run's thread while it works; waited for when the object goes.
    QPointer<QThread> m_worker;
    QString m_notice;
    QString m_state = QStringLiteral("welcome");
    double m_progress = 0;
    QString m_status;
    QString m_error;
};

} // namespace tavrine
