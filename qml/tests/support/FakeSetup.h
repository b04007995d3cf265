// The installer's stand-in for the window tests: the same properties and
// calls as the real Setup, every value settable by the test, and each call
// the window makes counted in `calls` as "name|arg".
#pragma once

#include "settings/Settings.h"

#include <QObject>
#include <QStringList>

namespace tavrine::test {

class FakeSetup : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "calls callsChanged appShown enter")
    Q_PROPERTY(tavrine::Settings *settings READ settings CONSTANT)
    Q_PROPERTY(QString version MEMBER version NOTIFY stateChanged)
    Q_PROPERTY(QString installedVersion MEMBER installedVersion NOTIFY stateChanged)
    Q_PROPERTY(QString installDir MEMBER installDir NOTIFY installDirChanged)
    Q_PROPERTY(bool desktopShortcut MEMBER desktopShortcut NOTIFY optionsChanged)
    Q_PROPERTY(bool startMenuShortcut MEMBER startMenuShortcut NOTIFY optionsChanged)
    Q_PROPERTY(bool resetSettings MEMBER resetSettings NOTIFY optionsChanged)
    Q_PROPERTY(bool silent MEMBER silent NOTIFY stateChanged)
    Q_PROPERTY(bool uninstalling MEMBER uninstalling NOTIFY stateChanged)
    Q_PROPERTY(bool removeData MEMBER removeData NOTIFY optionsChanged)
    Q_PROPERTY(QString notice MEMBER notice NOTIFY stateChanged)
    Q_PROPERTY(QString state MEMBER state NOTIFY stateChanged)
    Q_PROPERTY(double progress MEMBER progress NOTIFY progressChanged)
    Q_PROPERTY(QString status MEMBER status NOTIFY progressChanged)
    Q_PROPERTY(QString error MEMBER error NOTIFY stateChanged)
    Q_PROPERTY(QStringList calls MEMBER calls NOTIFY callsChanged)
    Q_PROPERTY(bool appShown MEMBER appShown)

public:
    explicit FakeSetup(const QString &settingsPath, QObject *parent = nullptr);

    Settings *settings() const { return m_settings; }

    QString version = QStringLiteral("2.7.21");
    QString installedVersion;
    QString installDir = QStringLiteral("/home/user/.local/share/Tavrine");
    bool desktopShortcut = true;
    bool startMenuShortcut = true;
    bool resetSettings = false;
    bool silent = false;
    bool uninstalling = false;
    bool removeData = false;
    QString notice;
    QString state = QStringLiteral("welcome");
    double progress = 0;
    QString status;
    QString error;
    QStringList calls;
    // What appWindowShown answers.
    bool appShown = false;

    Q_INVOKABLE bool systemDark() const { return m_dark; }
    Q_INVOKABLE QString systemAccent() const { return {}; }
    Q_INVOKABLE void setDarkTitleBar(QObject *window, bool dark);
    Q_INVOKABLE void chooseFolder() { record(QStringLiteral("chooseFolder")); }
    Q_INVOKABLE void install();
    Q_INVOKABLE void launch() { record(QStringLiteral("launch")); }
    Q_INVOKABLE bool appWindowShown();
    Q_INVOKABLE void quit() { record(QStringLiteral("quit")); }
    // Moves to `state` as the real object does: progress first, then the
    // state change.
    Q_INVOKABLE void enter(const QString &state, double progress, const QString &status);

    void setSystemDark(bool dark) { m_dark = dark; }

signals:
    void installDirChanged();
    void optionsChanged();
    void stateChanged();
    void progressChanged();
    void callsChanged();

private:
    void record(const QString &call);

    Settings *m_settings;
    bool m_dark = false;
};

} // namespace tavrine::test
