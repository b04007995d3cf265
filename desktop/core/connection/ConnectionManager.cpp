#include "connection/ConnectionManager.h"

#include "connection/CoreClient.h"
#include "connection/Neighbours.h"
#include "connection/PortOwner.h"
#include "profiles/ProfileRepository.h"
#include "settings/Settings.h"
#include "traffic/TrafficStats.h"

#include <QMetaObject>

namespace tavrine {

using conn::LogTag;
using conn::t;

const QString ConnectionManager::ErrorNeedsService = QStringLiteral("needs-service");
const QString ConnectionManager::ErrorServiceOutdated = QStringLiteral("service-outdated");
const QString ConnectionManager::ErrorUpdateRequired = QStringLiteral("update-required");
const QString ConnectionManager::ErrorVersionBlocked = QStringLiteral("version-blocked");

ConnectionManager::ConnectionManager(Settings &settings, ProfileRepository &repository, ConnectionOptions &options,
                                     TrafficStats &trafficStats, CoreClient &core, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_repository(repository)
    , m_options(options)
    , m_trafficStats(trafficStats)
    , m_core(core)
{
    m_statsTimer.setInterval(1000);
    connect(&m_statsTimer, &QTimer::timeout, this, &ConnectionManager::pollStats);

    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(500);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this]() {
        if (holdReconnect())
            m_reconnectTimer.start();
        else if (up())
            connectSelected();
    });

    connect(&m_core, &CoreClient::serviceEvent, this, &ConnectionManager::onServiceEvent);
    connect(&m_core, &CoreClient::serviceLost, this, [this](bool hung, const QString &) { onServiceLost(hung); });
    connect(&m_core, &CoreClient::serviceRestarted, this, [this](bool ok, qint64) {
        if (!ok && m_state == Disconnected)
            setStatus(Disconnected, QString(), std::nullopt, 0, serviceRestartFailedText());
    });
}

ConnectionManager::~ConnectionManager() = default;

const StoredData &ConnectionManager::stored() const
{
    return m_repository.storedData();
}

const Profile *ConnectionManager::selectedProfile() const
{
    const StoredData &data = stored();
    return data.profile(data.selectedProfileId);
}

// ---- status and queue ----

void ConnectionManager::setStatus(State state, const QString &profileName, std::optional<TunnelMode> mode, qint64 since,
                                  const QString &error)
{
    m_state = state;
    m_profileName = profileName;
    m_mode = mode;
    m_since = since;
    m_error = error;
    emit statusChanged();
}

void ConnectionManager::clearError()
{
    if (m_error.isEmpty())
        return;
    m_error.clear();
    emit statusChanged();
}

void ConnectionManager::enqueue(Operation operation)
{
    m_queue.push_back(std::move(operation));
    if (!m_queueRunning)
        runNext();
}

void ConnectionManager::runNext()
{
    if (m_queue.empty()) {
        m_queueRunning = false;
        return;
    }
    m_queueRunning = true;
    Operation operation = std::move(m_queue.front());
    m_queue.pop_front();
    auto called = std::make_shared<bool>(false);
    operation([this, called]() {
        // An operation reports once; the next one starts on a later turn.
        if (*called)
            return;
        *called = true;
        QMetaObject::invokeMethod(this, &ConnectionManager::runNext, Qt::QueuedConnection);
    });
}

void ConnectionManager::reconnectIfActive()
{
    if (up())
        m_reconnectTimer.start();
}

// ---- user texts ----

QString ConnectionManager::serviceUnavailableText(const QString &reason)
{
    QString text = t(QStringLiteral("Служба Tavrine недоступна: она не установлена или не запущена."),
                     QStringLiteral("The Tavrine service isn't available: it isn't installed or isn't running."));
    const QString trimmed = reason.trimmed();
    if (!trimmed.isEmpty())
        text += QLatin1Char(' ') + t(QStringLiteral("Ошибка: %1"), QStringLiteral("Error: %1")).arg(trimmed);
    return text;
}

QString ConnectionManager::serviceHungText()
{
    return t(QStringLiteral("Служба Tavrine не отвечает. Перезапустите службу или компьютер."),
             QStringLiteral("The Tavrine service doesn't answer. Restart the service or the computer."));
}

QString ConnectionManager::serviceStoppedText(const QString &detail)
{
    if (detail == QLatin1String("system shutdown"))
        return t(QStringLiteral("Соединение прервано: система завершает работу."),
                 QStringLiteral("Disconnected: the system is shutting down."));
    if (detail == QLatin1String("restart for update"))
        return t(
            QStringLiteral("Соединение прервано: служба Tavrine перезапускается после обновления. Подключитесь снова."),
            QStringLiteral("Disconnected: the Tavrine service restarts after an update. Connect again."));
    return t(QStringLiteral("Соединение прервано: служба Tavrine неожиданно остановилась."),
             QStringLiteral("Disconnected: the Tavrine service stopped unexpectedly."));
}

QString ConnectionManager::serviceNoRightsText()
{
    return t(QStringLiteral("Служба Tavrine работает без прав администратора, которые нужны для режима TUN. "
                            "Переустановите службу."),
             QStringLiteral("The Tavrine service runs without the administrator rights TUN mode needs. "
                            "Reinstall the service."));
}

QString ConnectionManager::serviceRestartFailedText()
{
    return t(QStringLiteral("Служба Tavrine не перезапустилась после обновления. Перезагрузите компьютер или "
                            "переустановите Tavrine."),
             QStringLiteral("The Tavrine service didn't restart after the update. Restart the computer or "
                            "reinstall Tavrine."));
}

QString ConnectionManager::samePortsText()
{
    return t(QStringLiteral("У SOCKS5 и HTTP прокси одинаковый порт. Задайте разные порты в «Настройки → Входящие "
                            "подключения»."),
             QStringLiteral("The SOCKS5 and HTTP proxies have the same port. Set different ports in «Settings → "
                            "Inbounds»."));
}

QString ConnectionManager::serverPortText(const QString &server, int port)
{
    return t(QStringLiteral("У сервера «%1» порт %2, а порт должен быть числом от 1 до 65535. Попросите у провайдера "
                            "исправленную ссылку."),
             QStringLiteral("The server «%1» has port %2, but a port must be a number from 1 to 65535. Ask the "
                            "provider for a corrected link."))
        .arg(server)
        .arg(port);
}

QString ConnectionManager::serverUnreachableText()
{
    return t(QStringLiteral("Похоже, выбранный сервер не работает или DNS заблокирован. Попробуйте другой сервер "
                            "или обратитесь в поддержку."),
             QStringLiteral("The selected server seems to be down, or DNS is blocked. Try another server or "
                            "contact support."));
}

QString ConnectionManager::serviceErrorText(const QString &error)
{
    if (error == CoreClient::ServiceTimeoutError)
        return serviceHungText();
    if (error.startsWith(CoreClient::ServiceUnavailableError))
        return serviceUnavailableText(error.mid(CoreClient::ServiceUnavailableError.size()));
    return error;
}

// ---- disconnect, drop, restart, service events, shut-down ----

void ConnectionManager::restoreSystemProxy()
{
    if (!m_systemProxySet)
        return;
    restoreSystemProxyHook();
    m_systemProxySet = false;
}

void ConnectionManager::endConnection(const QString &error)
{
    m_settings.set(SettingsKey::WasConnected, false);
    m_trafficStats.flush();
    m_activeConfig.clear();
    m_activeMode.reset();
    setStatus(Disconnected, QString(), std::nullopt, 0, error);
    m_traffic.clear();
    emit trafficChanged();
}

void ConnectionManager::disconnectNow()
{
    m_reconnectTimer.stop();
    m_options.skipRouting = false;
    enqueue([this](std::function<void()> done) { disconnectStep(std::move(done)); });
}

void ConnectionManager::disconnectStep(std::function<void()> done)
{
    if (m_state == Disconnected) {
        done();
        return;
    }
    m_state = Disconnecting;
    emit statusChanged();
    stopStats();
    restoreSystemProxy();
    m_core.stop(whileAlive([this, done](const QString &error) {
        if (!error.isEmpty())
            conn::log(LogTag::Core, true, QStringLiteral("stop core: ") + error);
        endConnection(QString());
        conn::log(LogTag::Core, false, QStringLiteral("disconnected"));
        done();
    }));
}

void ConnectionManager::dropConnection(const QString &reason)
{
    conn::log(LogTag::Service, true, QStringLiteral("connection lost: ") + reason);
    m_reconnectTimer.stop();
    m_options.skipRouting = false;
    enqueue([this, reason](std::function<void()> done) {
        stopStats();
        restoreSystemProxy();
        m_core.stop(whileAlive([this, reason, done](const QString &) {
            endConnection(reason);
            done();
        }));
    });
}

void ConnectionManager::restartStep(std::function<void()> done)
{
    stopStats();
    restoreSystemProxy();
    m_core.stop(whileAlive([this, done](const QString &error) {
        if (!error.isEmpty())
            conn::log(LogTag::Core, true, QStringLiteral("stop core before reconnecting: ") + error);
        connectStep(done);
    }));
}

void ConnectionManager::onServiceEvent(const QString &kind, const QString &detail)
{
    const bool serviceConnection = up() && m_core.viaService();
    if (kind == QLatin1String("shutdown") && serviceConnection) {
        dropConnection(serviceStoppedText(detail));
    } else if (kind == QLatin1String("tunnelStopped") && serviceConnection) {
        dropConnection(t(QStringLiteral("Служба Tavrine остановила туннель: %1"),
                         QStringLiteral("The Tavrine service stopped the tunnel: %1"))
                           .arg(detail));
    } else if (kind == QLatin1String("tunnelDied") && m_state == Connected) {
        conn::log(LogTag::Tun, true, QStringLiteral("the TUN provider exited: ") + detail);
        enqueue([this](std::function<void()> done) {
            if (m_state == Connected)
                restartStep(done);
            else
                done();
        });
    }
}

void ConnectionManager::onServiceLost(bool hung)
{
    if (up() && m_core.viaService())
        dropConnection(hung ? serviceHungText() : serviceStoppedText(QString()));
}

QString ConnectionManager::killPortOwner(qint64 pid)
{
    const QString error = PortOwner::kill(pid);
    conn::log(LogTag::Core, false,
              QStringLiteral("ending process %1 that holds a port: %2")
                  .arg(pid)
                  .arg(error.isEmpty() ? QStringLiteral("done") : error));
    if (error.isEmpty())
        connectSelected();
    return error;
}

void ConnectionManager::shutdown()
{
    stopStats();
    m_trafficStats.flush();
    if (m_systemProxySet || hasStaleProxyBackup())
        restoreSystemProxyHook();
    m_systemProxySet = false;
}

} // namespace tavrine
