// Stand-in for the updater until this build has an update site: it never
// checks and never installs, and keeps only the update gate it is given.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace tavrine {
class CoreClient;
} // namespace tavrine

namespace tavrine::standin {

// The properties share one NOTIFY signal, but only the gate can change; the others return
// constants, so the interface always sees an idle updater with no version, error or notes.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantMap notes READ notes NOTIFY changed)
    Q_PROPERTY(QString gate READ gate NOTIFY changed)

public:
    using QObject::QObject;

    CoreClient *core = nullptr;
    // The default makes a call valid before anyone assigns a source: it yields an empty list,
    // where an empty std::function would throw.
    std::function<QStringList()> relayConfigs = [] { return QStringList(); };

    QString state() const { return QStringLiteral("idle"); }
    QString version() const { return QString(); }
    double progress() const { return 0; }
    QString error() const { return QString(); }
    QVariantMap notes() const { return {}; }
    QString gate() const { return m_gate; }
    bool installsByItself() const { return false; }
    bool beta() const { return m_beta; }
    bool headless() const { return m_headless; }

    // Emits nothing, since beta and headless are plain members and not properties that QML could
    // bind to.
    void setBeta(bool on) { m_beta = on; }
    void setHeadless(bool on) { m_headless = on; }
    // Emits even when the gate is unchanged, so bindings to every property here are evaluated
    // again.
    void restoreGate(const QString &gate)
    {
        m_gate = gate;
        emit changed();
    }
    Q_INVOKABLE void check() { }
    Q_INVOKABLE void install() { }

signals:
    void changed();
    void quitRequested();

private:
    QString m_gate;
    bool m_beta = false;
    bool m_headless = false;
};

} // namespace tavrine::standin
