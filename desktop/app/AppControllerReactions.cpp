// How the controller reacts to its services: connection state, settings,
// failed connections, stored data and the updater; and the hook answers it
// gives them.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "engine/steps/ConfigSteps.h"
#include "lang/Lang.h"
#include "platform/WindowsSystem.h"

#include <QSet>
#include <QSysInfo>
#include <QUrl>

namespace tavrine {

namespace {

// Settings whose change needs an active connection restarted.
bool needsReconnect(const QString &key)
{
    // Built once, on the first call. A new setting that goes into the engine or tunnel
    // configuration has to be added here, or changing it leaves an active connection running with
    // the old value.
    static const QSet<QString> keys = {
        SettingsKey::DnsThroughVpn,
        SettingsKey::DesktopTunnelMode,
        SettingsKey::DesktopBypassLocal,
        SettingsKey::DesktopProxyExceptions,
        SettingsKey::DesktopTunDns,
        SettingsKey::DesktopTunProvider,
        SettingsKey::DesktopTunStack,
        SettingsKey::LocalDns,
        SettingsKey::LocalDnsPort,
        SettingsKey::DnsFromJson,
        SettingsKey::Sniffing,
        SettingsKey::TorrentBypass,
        SettingsKey::ResolveServer,
        SettingsKey::ResolveDnsDomain,
        SettingsKey::ResolveDnsIp,
        SettingsKey::CoreLogLevel,
        SettingsKey::PerAppMode,
        SettingsKey::PerAppPackages,
        SettingsKey::PerAppDriver,
        SettingsKey::IpMode,
        SettingsKey::PerAppBlock,
        SettingsKey::DesktopTunCustom,
        SettingsKey::VpnMtu,
        SettingsKey::VpnDns,
        SettingsKey::ExcludedRoutes,
        SettingsKey::LocalProxy,
        SettingsKey::LocalSocksPort,
        SettingsKey::SocksAuth,
        SettingsKey::LocalProxyUser,
        SettingsKey::LocalProxyPassword,
        SettingsKey::LocalHttp,
        SettingsKey::LocalHttpPort,
        SettingsKey::HttpAuth,
        SettingsKey::HttpUser,
        SettingsKey::HttpPassword,
        SettingsKey::AllowLan,
    };
    // Whole families are matched by how the key starts, so a new "fragment_" or "noise_" key is
    // covered without being listed. The Mux key matches itself and every longer key that begins
    // with it.
    return keys.contains(key) || key.startsWith(QLatin1String("fragment_")) || key.startsWith(QLatin1String("noise_"))
        || key.startsWith(SettingsKey::Mux);
}

} // namespace

// Runs the interceptor check once for each time the connection comes up. Two flags carry the
// history: one says a full disconnect came before, the other that this connection was already
// checked. Disconnected, connecting, connected gives reason 0; going from connected to connecting
// and back, without a full disconnect, gives reason 1.
void AppController::onStatusChanged()
{
    const ConnectionManager::State state = m_connection->state();
    if (state != ConnectionManager::Connected) {
        // Once the connection is no longer up, a restart waiting to apply a change has lost its
        // purpose: the next connect starts anew.
        setPendingReconnect(false);
        if (state == ConnectionManager::Disconnected)
            m_freshConnection = true;
        // Cleared in every state but Connected, so the next time the connection comes up it is
        // checked again.
        m_interceptorAnnounced = false;
        return;
    }
    // Connected was reported again without leaving that state: no second check for the same
    // connection.
    if (m_interceptorAnnounced) {
        m_freshConnection = false;
        return;
    }
    // Read before the flag is cleared two lines below; in the other order the reason would always
    // be 1.
    const int reason = m_freshConnection ? 0 : 1;
    m_interceptorAnnounced = true;
    m_freshConnection = false;
    if (!m_testMode)
        checkInterceptors(reason);
}

void AppController::onSettingChanged(const QString &key)
{
    const QString value = m_settings->value(key).toString();
    if (key == SettingsKey::Language) {
        Lang::setRussian(Lang::russianFor(value));
    } else if (key == SettingsKey::PerAppMode) {
        // Switching off remembers the mode that was on, for switching back.
        const QString candidate = value == QLatin1String("OFF") ? m_perAppMode : value;
        // With ON stored and OFF arriving, the candidate is ON and is saved. OFF arriving when OFF
        // was already held gives OFF, which fails this test, so the remembered mode survives.
        if (candidate == QLatin1String("ON") || candidate == QLatin1String("BYPASS"))
            m_settings->set(SettingsKey::PerAppLastMode, candidate);
        // Updated last, because the candidate above needs the mode from before this change.
        m_perAppMode = value;
    } else if (key == SettingsKey::Autostart) {
        const bool on = m_settings->flag(SettingsKey::Autostart);
        // The comparison ends the circle with setLaunchAtLogin, which stores this same setting:
        // when the system already agrees, nothing is written.
        if (!m_testMode && on != WindowsSystem::launchAtLogin()) {
            WindowsSystem::setLaunchAtLogin(on);
            emit launchAtLoginChanged();
        }
    } else if (key == SettingsKey::UpdateChannel) {
        // The channel is switched before the check, so the check asks about the newly chosen one.
        m_updater->setBeta(value == QLatin1String("BETA"));
        if (!m_testMode)
            m_updater->check();
    } else if (key == SettingsKey::AutoProxyUser || key == SettingsKey::AutoHttpUser) {
        emit autoCredentialsChanged();
    }
    if (key.startsWith(QLatin1String("device_")))
        emit deviceChanged();
    // A page's write is announced a turn after it is stored: a connect made
    // in between already carries it and needs no second start.
    if (needsReconnect(key) && !m_connection->holdsSettings(m_settings->storedAt(key))) {
        // Every open connection drops with the restart: the user hears why.
        if (m_connection->state() == ConnectionManager::Connected)
            showMessage(t(QStringLiteral("Подключение перезапускается, чтобы применить изменение"),
                          QStringLiteral("The connection restarts to apply the change")));
        // Comes after the message, so the user is told the reason before the connection starts to
        // drop.
        m_connection->reconnectIfActive();
    }
}

void AppController::onConnectFailed(const QString &error, const QString &mode)
{
    if (m_testMode)
        return;
    m_telemetry->countError(error);
    // Only the ends are kept, 16384 characters of the app log and 32768 of the core log, since the
    // lines about the failure are the latest ones.
    QString log = readLog(QStringLiteral("app")).right(16384) + QStringLiteral("\n== core\n")
        + readLog(QStringLiteral("core")).right(32768);
    // Runs on the joined text, so both logs lose the device id and the host name.
    log = withoutHwid(log);
    m_telemetry->reportError(QStringLiteral("[%1] %2").arg(mode, error), log, Telemetry::classify(error));
}

void AppController::onDataChanged()
{
    // The revision rises before the signals so that listeners reading it see the new number.
    ++m_dataRevision;
    emit dataRevisionChanged();
    emit selectionChanged();
    // An import selects what it added, and a server that went away leaves
    // another selected: the panel never names a server the traffic doesn't use.
    followSelection();
    emit hasDataChanged();
    // Pruning precedes the routing revision and its signal; listeners then never read owners that
    // the prune is about to drop.
    m_routing->prune();
    ++m_routingRevision;
    emit routingChanged();
    cancelDeletedDelays();
}

// Installs a found update where the updater can do so by itself, and applies the gate the updater
// reports. Finding a version that starts downloading postpones the gate: "available", then
// "downloading" sets m_gateAfterDownload and returns; a later "failed" passes the test below and
// applies it.
void AppController::onUpdaterChanged()
{
    const QString found = m_updater->state();
    const bool checked = found == QLatin1String("available") || found == QLatin1String("upToDate");
    if (found == QLatin1String("available") && !m_testMode && m_updater->installsByItself())
        m_updater->install();
    // Read again: the installation may have begun, or failed, right here.
    const QString state = m_updater->state();
    if (checked && state == QLatin1String("downloading")) {
        // The new version takes over once downloaded; only a download that
        // fails leaves this one running, and then the gate holds after all.
        m_gateAfterDownload = true;
        return;
    }
    // States in between, such as progress of a download, stop here. A failure passes only if a
    // download had postponed the gate.
    if (!checked && !(m_gateAfterDownload && state == QLatin1String("failed")))
        return;
    m_gateAfterDownload = false;
    const QString gate = m_updater->gate();
    // The gate is stored together with the running version, as gate, "@", version, so it can be
    // told which version it was set for. No gate stores an empty string and thereby lifts an
    // earlier one.
    m_settings->set(SettingsKey::UpdateGate, gate.isEmpty() ? QString() : gate + QLatin1Char('@') + Version);
    if (!gate.isEmpty() && m_connection->up())
        m_connection->disconnectNow();
}

// Gives up to four test configurations, the selected server first and the others in stored order.
// The pointers in the list refer into the repository's own data, so nothing here may change that
// data before the loop ends.
QStringList AppController::relayConfigs() const
{
    const StoredData &data = m_repository->storedData();
    QList<const Profile *> order;
    if (const Profile *selected = data.profile(data.selectedProfileId))
        order << selected;
    for (const Profile &profile : data.profiles) {
        if (profile.id != data.selectedProfileId)
            order << &profile;
    }
    QStringList configs;
    for (const Profile *profile : std::as_const(order)) {
        // The limit counts configurations, not servers: one that yields an empty configuration
        // takes no place. With the third of six selected and the first yielding nothing, servers
        // 3, 2, 4 and 5 are returned.
        if (configs.size() == 4)
            break;
        const QString config = EngineConfigBuilder::buildForDelayTest(*profile, QString());
        if (!config.isEmpty())
            configs << EngineConfigBuilder::applyTweaks(config, m_options->configTweaks(profile, true));
    }
    return configs;
}

AppController::Telemetry::ClientInfo AppController::clientInfo() const
{
    // The values are matched to the fields by position, so their order must follow the structure's
    // declaration.
    return {m_headless ? QStringLiteral("decky") : QStringLiteral("linux"),
            Version,
            WindowsSystem::prettyOsName(),
            QSysInfo::currentCpuArchitecture(),
            Lang::russian() ? QStringLiteral("ru") : QStringLiteral("en"),
            deviceWithoutHostName(),
            QString()};
}

QString AppController::downloadProxy() const
{
    // Without a connection there is no local proxy to go through, and an empty string tells the
    // caller so.
    if (m_connection->state() != ConnectionManager::Connected)
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("socks5"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_settings->number(SettingsKey::LocalSocksPort));
    const Profile *selected = m_repository->storedData().profile(selectedId());
    const ProxyAccount account = m_options->inboundAccount(QStringLiteral("socks"), selected);
    // An empty user means the local port asks for no login, so the address carries none.
    if (!account.user.isEmpty()) {
        url.setUserName(account.user);
        url.setPassword(account.password);
    }
    // Full encoding keeps special characters in the login from breaking the address: a password
    // "p@ss" is written "p%40ss".
    return url.toString(QUrl::FullyEncoded);
}

} // namespace tavrine
