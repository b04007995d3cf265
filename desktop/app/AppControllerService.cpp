// Installing, removing and resetting the system service around the
// connection: an active connection goes down first, the core client is
// pointed at the right core afterwards, an install waits until the new
// service answers and brings the connection back, and every outcome ends in
// a toast. The elevated work itself is the service manager's.
#include "AppController.h"

#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"
#include "systemproxy/SystemProxy.h"

namespace tavrine {

namespace {

// Runs `handler` on the first emission of `signal` only: each operation
// reacts to its own completion, not to later ones caused by other callers.
template <typename Signal, typename Handler>
void once(ServiceManager *sender, Signal signal, QObject *context, Handler handler)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(sender, signal, context, [connection, handler](auto... args) {
        QObject::disconnect(*connection);
        handler(args...);
    });
}

void ignoreError(const QString &)
{ }

} // namespace

void AppController::installService(bool connectAfter)
{
    if (m_testMode) {
        showMessage(QStringLiteral("self-test: would install the service"));
        return;
    }
    if (serviceBusy())
        return;
    const bool wasActive = m_connection->up();
    if (wasActive)
        m_connection->disconnectNow();
    setAwaitingService(true);
    once(m_service.get(), &ServiceManager::finished, this, [this, wasActive, connectAfter](bool ok) {
        if (ok) {
            awaitInstalledService(wasActive || connectAfter);
            return;
        }
        setAwaitingService(false);
        const QString reason = m_service->lastError;
        showMessage(reason.isEmpty()
                        ? t(QStringLiteral("Служба не установлена"), QStringLiteral("The service wasn't installed"))
                        : reason);
    });
    m_service->install();
}

void AppController::awaitInstalledService(bool reconnect)
{
    // One attempt is one ping; a failed one arms the next through a timer.
    // The step knows itself only weakly: the pending ping or timer holds it,
    // so it goes when the wait ends (or with the controller's timers).
    auto attempts = std::make_shared<int>(0);
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> self = step;
    *step = [this, attempts, self, reconnect] {
        m_core->pingService(1000, [this, attempts, keep = self.lock(), reconnect](bool ok) {
            if (ok) {
                setAwaitingService(false);
                m_service->refresh();
                m_core->useService(true);
                m_core->setup(AppPaths::coreDir(), ignoreError);
                AppLog::instance().add(AppLog::Service, false, QStringLiteral("service installed and reachable"));
                showMessage(t(QStringLiteral("Служба Tavrine установлена"),
                              QStringLiteral("The Tavrine service is installed")));
                if (reconnect)
                    m_connection->connectSelected();
                return;
            }
            if (++*attempts < serviceWaitAttempts) {
                QTimer::singleShot(serviceWaitGapMs, this, [keep] { (*keep)(); });
                return;
            }
            setAwaitingService(false);
            m_service->refresh();
            showMessage(t(QStringLiteral("Служба установлена, но не отвечает"),
                          QStringLiteral("The service is installed but doesn't answer")));
        });
    };
    (*step)();
}

void AppController::setAwaitingService(bool value)
{
    if (value == m_awaitingService)
        return;
    const bool before = serviceBusy();
    m_awaitingService = value;
    if (serviceBusy() != before)
        emit serviceBusyChanged();
}

void AppController::uninstallService()
{
    if (m_testMode) {
        showMessage(QStringLiteral("self-test: would remove the service"));
        return;
    }
    if (serviceBusy())
        return;
    if (m_connection->up())
        m_connection->disconnectNow();
    once(m_service.get(), &ServiceManager::finished, this, [this](bool ok) {
        if (!ok)
            return;
        m_core->useService(false);
        m_core->setup(AppPaths::coreDir(), ignoreError);
        // Without the service only a root program can bring up a TUN.
        const TunnelMode mode = m_options->tunnelMode();
        if ((mode == TunnelMode::MIXED || mode == TunnelMode::TUN) && !WindowsSystem::isAdmin())
            setTunnelMode(false, true);
    });
    m_service->uninstall();
}

void AppController::resetService()
{
    if (m_testMode) {
        showMessage(QStringLiteral("self-test: would reset the service"));
        return;
    }
    if (serviceBusy())
        return;
    m_connection->disconnectNow();
    once(m_service.get(), &ServiceManager::resetFinished, this, [this](ServiceManager::ResetOutcome outcome) {
        switch (outcome) {
        case ServiceManager::Done:
            showMessage(t(QStringLiteral("Служба сброшена"), QStringLiteral("The service is reset")));
            break;
        case ServiceManager::Forced:
            showMessage(t(QStringLiteral("Служба сброшена (не отвечала, пришлось остановить принудительно)"),
                          QStringLiteral("The service is reset (it didn't answer and had to be stopped by force)")),
                        6000);
            break;
        case ServiceManager::Refused:
            showMessage(t(QStringLiteral("Разрешение не получено, служба не перезапущена"),
                          QStringLiteral("No permission given; the service wasn't restarted")),
                        6000);
            break;
        case ServiceManager::Failed: {
            QString text =
                t(QStringLiteral("Не удалось сбросить службу"), QStringLiteral("Couldn't reset the service"));
            if (!m_service->lastError.isEmpty())
                text += QStringLiteral(": ") + m_service->lastError;
            showMessage(text, 6000);
            break;
        }
        }
    });
    m_service->reset();
}

void AppController::resetTunnel()
{
    m_connection->disconnectNow();
    // Straight to the core, not through the connection queue: the point is
    // to clear a tunnel the queue may no longer know about.
    m_core->stop([this](const QString &) {
        SystemProxy::restore();
        showMessage(t(QStringLiteral("Туннель сброшен"), QStringLiteral("The tunnel is reset")));
    });
}

} // namespace tavrine
