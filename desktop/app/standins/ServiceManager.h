// Stand-in for the system-service manager until it exists: it reports that
// no system service is installed, keeps the core client on a child core and
// refuses every elevated operation.
#pragma once

#include "connection/CoreClient.h"
#include "lang/Lang.h"

#include <QObject>
#include <QTimer>

namespace tavrine::standin {

class ServiceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum State { Unknown = 0, NotInstalled = 1, Running = 2, NeedsUpdate = 3, Stopped = 4 };
    Q_ENUM(State)
    enum ResetOutcome { Done = 0, Forced = 1, Refused = 2, Failed = 3 };
    Q_ENUM(ResetOutcome)

    explicit ServiceManager(CoreClient &core, QObject *parent = nullptr)
        : QObject(parent)
        , m_core(core)
    { }

    int state() const { return m_state; }
    bool busy() const { return false; }
    QString lastError() const { return m_lastError; }

    // Known at once: no system service, requests go to a child core.
    Q_INVOKABLE void refresh()
    {
        m_core.useService(false);
        if (m_state != NotInstalled) {
            m_state = NotInstalled;
            emit stateChanged();
        }
    }
    Q_INVOKABLE void install()
    {
        refuse([this] { emit finished(false); });
    }
    Q_INVOKABLE void uninstall()
    {
        refuse([this] { emit finished(false); });
    }
    Q_INVOKABLE void reset()
    {
        refuse([this] { emit resetFinished(Failed); });
    }

signals:
    void stateChanged();
    void busyChanged();
    void finished(bool ok);
    void resetFinished(int outcome);

private:
    template <typename F> void refuse(F report)
    {
        m_lastError = t(QStringLiteral("Установка службы в этой сборке недоступна"),
                        QStringLiteral("Installing the service is not available in this build"));
        QTimer::singleShot(0, this, report);
    }

    CoreClient &m_core;
    int m_state = Unknown;
    QString m_lastError;
};

} // namespace tavrine::standin
