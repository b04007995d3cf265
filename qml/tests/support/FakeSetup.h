// The installer's stand-in for the window tests: the same properties and
// calls as the real Setup, every value settable by the test, and each call
// the window makes counted in `calls` as "name|arg".
#pragma once

#include "settings/Settings.h"
#include "support/StandInValues.h"

#include <QObject>
#include <QStringList>

namespace tavrine::test {

// The window reads its state through read-only properties, whose members change only through put()
// and enter(), while the options are plain members that QML writes directly. Several properties
// share one signal: stateChanged makes bindings on version, notice, error and silent read again
// too, not just those on state.
class FakeSetup : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "put calls callsChanged appShown enter")
    Q_PROPERTY(tavrine::Settings *settings READ settings CONSTANT)
    Q_PROPERTY(QString version READ version NOTIFY stateChanged)
    Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY stateChanged)
    Q_PROPERTY(QString installDir READ installDir NOTIFY installDirChanged)
    Q_PROPERTY(bool desktopShortcut MEMBER desktopShortcut NOTIFY optionsChanged)
    Q_PROPERTY(bool startMenuShortcut MEMBER startMenuShortcut NOTIFY optionsChanged)
    Q_PROPERTY(bool resetSettings MEMBER resetSettings NOTIFY optionsChanged)
    Q_PROPERTY(bool silent READ silent NOTIFY stateChanged)
    Q_PROPERTY(bool uninstalling READ uninstalling NOTIFY stateChanged)
    Q_PROPERTY(bool removeData MEMBER removeData NOTIFY optionsChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY stateChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY progressChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QStringList calls MEMBER calls NOTIFY callsChanged)
    Q_PROPERTY(bool appShown MEMBER appShown)

public:
    // Test only: sets a read-only property below (the real one is
    // read-only too) and emits its change.
    Q_INVOKABLE void put(const QString &name, const QVariant &value)
    {
        // Binding again on every call is harmless, since inserting under a key already in the hash
        // replaces its entry.
        bindValues();
        // For example, put("progress", 0.5) stores 0.5 in m_progress and emits progressChanged, on
        // which bindings to status also read again.
        m_values.put(this, name, value);
    }
    QString error() const { return m_error; }
    QString installDir() const { return m_installDir; }
    QString installedVersion() const { return m_installedVersion; }
    QString notice() const { return m_notice; }
    double progress() const { return m_progress; }
    bool silent() const { return m_silent; }
    QString state() const { return m_state; }
    QString status() const { return m_status; }
    bool uninstalling() const { return m_uninstalling; }
    QString version() const { return m_version; }

    explicit FakeSetup(const QString &settingsPath, QObject *parent = nullptr);

    Settings *settings() const { return m_settings; }

    // A write through the QML property emits optionsChanged when the value differs; C++ code that
    // sets these members directly emits nothing.
    bool desktopShortcut = true;
    bool startMenuShortcut = true;
    bool resetSettings = false;
    bool removeData = false;
    QStringList calls;
    // What appWindowShown answers.
    bool appShown = false;

    // Being a method with no signal behind it, this is not read again by a QML binding when the
    // answer changes.
    Q_INVOKABLE bool systemDark() const { return m_dark; }

    Q_INVOKABLE QString systemAccent() const { return {}; }
    Q_INVOKABLE void setDarkTitleBar(QObject *window, bool dark);
    // Only records the call: installDir keeps its value until the test puts another one.
    Q_INVOKABLE void chooseFolder() { record(QStringLiteral("chooseFolder")); }
    Q_INVOKABLE void install();
    Q_INVOKABLE void launch() { record(QStringLiteral("launch")); }
    Q_INVOKABLE bool appWindowShown();
    Q_INVOKABLE void quit() { record(QStringLiteral("quit")); }
    // Moves to `state` as the real object does: progress first, then the
    // state change.
    Q_INVOKABLE void enter(const QString &state, double progress, const QString &status);

    // Changes what systemDark() answers from then on, without a signal and without an entry in
    // `calls`.
    void setSystemDark(bool dark) { m_dark = dark; }

signals:
    void installDirChanged();
    void optionsChanged();
    void stateChanged();
    void progressChanged();
    void callsChanged();

private:
    // The names must match the Q_PROPERTY names, because put() looks each one up both here and in
    // the meta-object. Each writer keeps a reference to its member, so it is valid only while this
    // object lives. A new read-only property needs a line here before a test can put it.
    void bindValues()
    {
        m_values.bind("error", m_error);
        m_values.bind("installDir", m_installDir);
        m_values.bind("installedVersion", m_installedVersion);
        m_values.bind("notice", m_notice);
        m_values.bind("progress", m_progress);
        m_values.bind("silent", m_silent);
        m_values.bind("state", m_state);
        m_values.bind("status", m_status);
        m_values.bind("uninstalling", m_uninstalling);
        m_values.bind("version", m_version);
    }
    StandInValues m_values;
    QString m_error;
    QString m_installDir = QStringLiteral("/home/user/.local/share/Tavrine");
    QString m_installedVersion;
    QString m_notice;
    double m_progress = 0;
    bool m_silent = false;
    QString m_state = QStringLiteral("welcome");
    QString m_status;
    bool m_uninstalling = false;
    QString m_version = QStringLiteral("2.7.21");
    void record(const QString &call);

    // Created with this object as its parent, which deletes it.
    Settings *m_settings;
    bool m_dark = false;
};

} // namespace tavrine::test
