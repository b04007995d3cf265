// The road of one connect: gates, assets, configuration, optional name
// resolution, start, and the reading of a failed start.
#include "connection/ConnectionManager.h"
#include "log/Scrubber.h"

#include "connection/CoreClient.h"
#include "connection/CoreErrors.h"
#include "connection/Neighbours.h"
#include "connection/PortOwner.h"
#include "connection/ServerResolver.h"
#include "engine/PlaintextCheck.h"
#include "engine/steps/DesktopConfig.h"
#include "model/AppPaths.h"
#include "settings/Settings.h"
#include "systemproxy/SystemProxy.h"
#include "util/AtomicFile.h"

#include <QDateTime>
#include <QRegularExpression>

namespace tavrine {

using conn::LogTag;
using conn::t;

namespace {

QString plaintextReason(const Profile &profile)
{
    // The English half decides: if it is empty there is no objection to the server, and the caller
    // goes on connecting.
    const TextPair text = plaintextText(plaintextVerdict(profile));
    return text.en.isEmpty() ? QString() : t(text.ru, text.en);
}

} // namespace

void ConnectionManager::toggle()
{
    if (up()) {
        disconnectNow();
        return;
    }
    // Cleared here and not in connectSelected, so a connect that goes straight there still runs
    // without the routing profile if an earlier attempt gave it up.
    m_options.skipRouting = false;
    connectSelected();
}

void ConnectionManager::connectSelected()
{
    // Allows one automatic kill of a leftover core per connect. The retry in startFailed queues
    // connectStep directly and doesn't pass here, so it can't kill a second time.
    m_autoKillUsed = false;
    enqueue([this](std::function<void()> done) { connectStep(std::move(done)); });
}

void ConnectionManager::refuse(const QString &error, std::function<void()> &done)
{
    // The error is in the status before done() reports the end of the step.
    setStatus(Disconnected, QString(), std::nullopt, 0, error);
    done();
}

// One queued step. Every way out has to end in done(), be it through refuse, at the end of
// startCore or in a failure handler, or the step never reports its end. The gates come first, so a
// refused connect hasn't yet touched the monitor, the system proxy or the core.
void ConnectionManager::connectStep(std::function<void()> done)
{
    const QString reason = updateGate();
    if (!reason.isEmpty()) {
        conn::log(LogTag::Core, false, QStringLiteral("not connecting: this version is ") + reason);
        refuse(reason == QLatin1String("blocked") ? ErrorVersionBlocked : ErrorUpdateRequired, done);
        return;
    }
    const Profile *selected = selectedProfile();
    if (!selected) {
        refuse(t(QStringLiteral("Нет выбранного сервера"), QStringLiteral("No server selected")), done);
        return;
    }
    // A copy, because the callbacks below run after this function has returned and can't rely on
    // the pointer still being good.
    const Profile profile = *selected;
    const TunnelMode mode = m_options.tunnelMode();
    // Either way of getting the rights is enough: a service that runs the core, or an app that is
    // itself elevated.
    if (mode.usesTun() && !m_core.viaService() && !isAdmin()) {
        conn::log(LogTag::Tun, false,
                  QStringLiteral("TUN needs the Tavrine service (not installed, app not elevated)"));
        refuse(ErrorNeedsService, done);
        return;
    }
    if (m_core.viaService() && serviceOutdated()) {
        conn::log(LogTag::Service, false, QStringLiteral("the installed service is older than the app's core"));
        refuse(ErrorServiceOutdated, done);
        return;
    }
    if (const QString plaintext = plaintextReason(profile); !plaintext.isEmpty()) {
        conn::log(LogTag::Core, true, QStringLiteral("%1: plaintext server, not connecting").arg(profile.name));
        refuse(plaintext, done);
        return;
    }
    // Ports 0 and 70000 are refused here, 443 passes. A profile without an outbound has no port to
    // check and goes on.
    if (profile.outbound && (profile.outbound->port < 1 || profile.outbound->port > 65535)) {
        conn::log(LogTag::Core, true,
                  QStringLiteral("%1: port %2 can't be dialled, not connecting")
                      .arg(profile.name)
                      .arg(profile.outbound->port));
        refuse(serverPortText(profile.name, profile.outbound->port), done);
        return;
    }
    // Two inbounds can't listen on one port. Equal numbers matter only when an HTTP inbound is
    // wanted, by the mode or by the user's switch; otherwise they are let through.
    if ((mode.setsSystemProxy() || m_settings.flag(SettingsKey::LocalHttp))
        && m_settings.number(SettingsKey::LocalHttpPort) == m_settings.number(SettingsKey::LocalSocksPort)) {
        refuse(samePortsText(), done);
        return;
    }
    // tun2proxy runs no rules by program: a block list would let the
    // blocked programs through while the shield shows them blocked.
    if (mode.usesTun() && m_settings.text(SettingsKey::DesktopTunProvider) == QLatin1String("TUN2PROXY")
        && !m_settings.value(SettingsKey::PerAppBlock).toStringList().isEmpty()) {
        conn::log(LogTag::Tun, false, QStringLiteral("not connecting: tun2proxy can't apply the block list"));
        refuse(blockListUnavailableText(), done);
        return;
    }
    // The first TUN gate lets any service through; this one also asks whether that service has the
    // rights.
    if (mode.usesTun() && m_core.viaService() && !m_core.elevated() && !isAdmin()) {
        conn::log(LogTag::Service, true, QStringLiteral("TUN needs a service with administrator rights"));
        refuse(serviceNoRightsText(), done);
        return;
    }

    // The previous connection is put away before the new one is announced: the monitor stops and
    // the desktop's proxy settings go back before the status turns to Connecting.
    m_monitor.stop();
    restoreSystemProxy();
    m_monitor.clearActive();
    m_profileId = profile.id;
    // Empty until the new configuration is built, so the old revision isn't taken for that of this
    // connect.
    m_builtRevision.reset();
    setStatus(Connecting, profile.name, mode, 0, QString());

    prepareAssets(profile, [this, profile, mode, done](const QString &note) {
        // A note doesn't end the connect: it is logged, and the connect goes on with whatever
        // prepareAssets settled on.
        if (!note.isEmpty())
            conn::log(LogTag::Core, true, QStringLiteral("geo files of the routing profile: ") + note);
        // Read only now, next to the build, so the revision and the configuration describe the
        // same settings. A setting changed while the geo files were loading is covered by both.
        // The profile and the mode, in contrast, are the ones captured when the step began.
        m_builtRevision = m_settings.revision();
        const QString config = buildConfig(profile, mode);
        startResolved(config, profile, mode, done);
    });
}

// Picks the folder the core is set up with and then calls next with a note. Without a routing
// profile it is the core's own folder, and the note is empty whatever setup reports. With its geo
// files present it is the profile's folder, and the note is setup's error, if any. Without those
// files it is the core's folder again, with the note "not downloaded".
void ConnectionManager::prepareAssets(const Profile &profile, std::function<void(const QString &)> next)
{
    const std::optional<ActiveRouting> routing = m_options.routingFor(&profile);
    if (!routing) {
        m_core.setup(AppPaths::coreDir(), whileAlive([next](const QString &) { next(QString()); }));
        return;
    }
    const QString id = routing->entry.profile.id;
    ensureGeoFiles(id, whileAlive([this, id, next](bool ok) {
                       if (ok) {
                           m_core.setup(m_options.geoDirOf(id),
                                        whileAlive([next](const QString &error) { next(error); }));
                           return;
                       }
                       // Set before next runs, because startCore and startFailed read it to tell
                       // the listeners about the missing routing and to rule out geo errors.
                       m_options.skipRouting = true;
                       m_core.setup(AppPaths::coreDir(),
                                    whileAlive([next](const QString &) { next(QStringLiteral("not downloaded")); }));
                   }));
}

void ConnectionManager::startResolved(const QString &config, const Profile &profile, TunnelMode mode,
                                      std::function<void()> done)
{
    // Names are looked up beforehand only if ResolveServer is on, and DnsThroughVpn overrides that
    // switch.
    if (m_settings.flag(SettingsKey::DnsThroughVpn) || !m_settings.flag(SettingsKey::ResolveServer)) {
        startCore(config, profile.name, mode, std::move(done));
        return;
    }
    const QString name = profile.name;
    ServerResolver::resolve(
        &m_network, ServerResolver::serverDomains(config), m_settings.text(SettingsKey::ResolveDnsDomain).trimmed(),
        m_settings.text(SettingsKey::ResolveDnsIp).trimmed(),
        whileAlive([this, config, name, mode, done](const QMap<QString, QString> &addresses) {
            // An empty result isn't a failure: the log says "none" and the core is started all the
            // same.
            QStringList entries;
            for (auto it = addresses.begin(); it != addresses.end(); ++it)
                entries << it.key() + QStringLiteral(" → ") + it.value();
            conn::log(LogTag::Core, false,
                      QStringLiteral("resolved servers: ")
                          + (entries.isEmpty() ? QStringLiteral("none") : entries.join(QStringLiteral(", "))));
            startCore(ServerResolver::apply(config, addresses), name, mode, done);
        }),
        5000);
}

void ConnectionManager::startCore(const QString &config, const QString &name, TunnelMode mode,
                                  std::function<void()> done)
{
    // Written before the start, so a configuration the engine refuses can be looked at on disk
    // too.
    saveFileAtomically(AppPaths::logsDir() + QStringLiteral("/last-config.json"), config.toUtf8());
    m_core.start(
        config, whileAlive([this, config, name, mode, done](const QString &error) {
            if (!error.isEmpty()) {
                startFailed(error, config, name, mode, done);
                return;
            }
            // Done only once the engine has started, so the desktop isn't sent to a port before
            // anything listens there. The port is the one ConfigAssembly::build gives the HTTP
            // inbound in this mode.
            if (mode.setsSystemProxy()) {
                m_systemProxySet = enableSystemProxy(m_settings.number(SettingsKey::LocalHttpPort),
                                                     m_settings.flag(SettingsKey::DesktopBypassLocal),
                                                     m_settings.text(SettingsKey::DesktopProxyExceptions));
                // Without the desktop's proxy this mode carries nothing the
                // user asked for: the engine goes and the connect fails.
                if (!m_systemProxySet) {
                    systemProxyFailed(name, mode, done);
                    return;
                }
            }
            // Recorded only when the core runs and, where the mode asks for it, the system proxy
            // is set; a failed connect leaves the old value.
            m_settings.set(SettingsKey::WasConnected, true);
            setStatus(Connected, name, mode, QDateTime::currentMSecsSinceEpoch(), QString());
            if (m_options.skipRouting)
                emit connectedWithoutRouting(true);
            conn::log(LogTag::Core, false,
                      QStringLiteral("connected to %1: %2 via %3")
                          .arg(name, mode.name(),
                               m_core.viaService() ? QStringLiteral("service") : QStringLiteral("child process")));
            if (mode.usesTun()) {
                const int mtu = m_settings.number(SettingsKey::VpnMtu);
                const QStringList excluded =
                    m_settings.text(SettingsKey::ExcludedRoutes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                // Counts the lines that hold something. The split drops empty lines and the trim
                // those made of spaces, so "a", "", "  ", "b" on four lines count as 2.
                int routes = 0;
                for (const QString &line : excluded)
                    routes += line.trimmed().isEmpty() ? 0 : 1;
                conn::log(LogTag::Tun, false,
                          QStringLiteral("adapter %1, DNS %2, MTU %3, %4, excluded routes: %5")
                              .arg(DesktopConfig::TunName,
                                   m_settings.flag(SettingsKey::DesktopTunDns) ? tunDnsServer(selectedProfile())
                                                                               : QStringLiteral("off"))
                              .arg(mtu > 0 ? mtu : 1500)
                              .arg(m_settings.text(SettingsKey::IpMode))
                              .arg(routes));
            }
            // connectStep cleared the active connection, so the monitor has to be given this one
            // before it is started.
            m_monitor.setActive(config, mode);
            m_monitor.monitor();
            if (mode.usesTun())
                m_monitor.scheduleInterceptionCheck(m_since);
            done();
        }));
}

void ConnectionManager::systemProxyFailed(const QString &name, TunnelMode mode, std::function<void()> done)
{
    const QString error = QStringLiteral("the system proxy wasn't set: the backup of the desktop's proxy settings "
                                         "can't be saved");
    conn::log(mode.usesTun() ? LogTag::Tun : LogTag::Core, true,
              QStringLiteral("connect %1 (%2): %3").arg(name, mode.name(), error));
    // Unlike at the gates, the engine is already running here and has to be stopped. The empty
    // callback means the failure is reported without waiting for the stop to end.
    m_core.stop([](const QString &) {});
    if (m_options.skipRouting)
        emit connectedWithoutRouting(false);
    emit connectFailed(error, mode.name());
    setStatus(Disconnected, QString(), std::nullopt, 0, systemProxyFailedText());
    done();
}

// Looks for the reason in a fixed order: the routing profile's geo files, then a taken port, then
// a TUN address conflict or the general text. The first that fits sets the status, calls done()
// and returns, so the user gets one reason and not several.
void ConnectionManager::startFailed(const QString &error, const QString &config, const QString &name, TunnelMode mode,
                                    std::function<void()> done)
{
    conn::log(mode.usesTun() ? LogTag::Tun : LogTag::Core, true,
              QStringLiteral("connect %1 (%2): %3").arg(name, mode.name(), scrubEngineMessage(error)));
    m_core.stop([](const QString &) {});

    // Matched against the engine's exact wording, case included. The result is used only at the
    // very end, after the geo and port checks have found nothing.
    const bool tunConflict = error.contains(QLatin1String("unable to set ips"))
        || error.contains(QLatin1String("failed to add interface address"))
        || error.contains(QLatin1String("failed to add system route"));

    // Asked only if a routing profile was in use for this start. The status carries no error text
    // here, because geoFailed brings the explanation.
    if (!m_options.skipRouting && m_options.routingFor(selectedProfile())) {
        if (const QString text = geoErrorText(error); !text.isEmpty()) {
            emit connectFailed(error, mode.name());
            setStatus(Disconnected, QString(), std::nullopt, 0, QString());
            emit geoFailed(text);
            done();
            return;
        }
    }

    // A taken port is found by probing the configuration's own fixed ports, not by reading the
    // error text. The first busy one is handled and ends the search.
    for (quint16 port : fixedInboundPorts(config)) {
        if (!PortOwner::busy(port))
            continue;
        const std::optional<PortOwner::Owner> owner = PortOwner::find(port);
        const bool named = owner && !owner->name.isEmpty();
        conn::log(LogTag::Core, true,
                  QStringLiteral("port %1 is taken by %2")
                      .arg(port)
                      .arg(named ? owner->name + QStringLiteral(" (pid %1)").arg(owner->pid)
                                 : QStringLiteral("an unknown program")));
        // If the port is held by a core of ours, that process is killed and the connect queued
        // again. Should the retry meet such a process too, m_autoKillUsed is already true and the
        // port is reported to the user, so this can't go round in circles.
        if (owner && owner->pid > 0 && PortOwner::isOurCore(*owner) && !m_autoKillUsed) {
            m_autoKillUsed = true;
            PortOwner::kill(owner->pid);
            setStatus(Disconnected, QString(), std::nullopt, 0, QString());
            // Queued before done(), so the retry is already waiting when this step ends.
            enqueue([this](std::function<void()> next) { connectStep(std::move(next)); });
            done();
            return;
        }
        emit connectFailed(error, mode.name());
        QString message;
        // For the name demo, pid 812 and path /opt/demo the inserted text is "demo (PID 812,
        // /opt/demo)"; without a path it is "demo (PID 812)".
        if (named) {
            // One pass: a name or path may itself hold "%2" or "%3".
            const QString who = QStringLiteral("%1 (PID %2%3)")
                                    .arg(owner->name, QString::number(owner->pid),
                                         owner->path.isEmpty() ? QString() : QStringLiteral(", ") + owner->path);
            message =
                t(QStringLiteral("Порт %1 занят: %2."), QStringLiteral("Port %1 is taken: %2.")).arg(port).arg(who);
        } else {
            message = t(QStringLiteral("Порт %1 занят, не удалось определить, какая программа."),
                        QStringLiteral("Port %1 is taken; couldn't tell by which program."))
                          .arg(port);
        }
        setStatus(Disconnected, QString(), std::nullopt, 0, message);
        // Stored before the signal, so a directly connected slot already finds the port here. An
        // unknown owner goes out as empty texts and pid 0.
        m_busyPort = port;
        emit portBusy(port, owner ? owner->name : QString(), owner ? owner->pid : 0, owner ? owner->path : QString());
        done();
        return;
    }

    // Takes back the notice about running without routing, as nothing is connected now.
    if (m_options.skipRouting)
        emit connectedWithoutRouting(false);
    const QString message = mode.usesTun() && tunConflict
        ? t(QStringLiteral("Не удалось создать адаптер TUN: его адрес занят другим VPN (например, Happ в режиме "
                           "TUN). Отключите его и подключитесь снова."),
            QStringLiteral("Couldn't create the TUN adapter: its address is taken by another VPN (for example "
                           "Happ in TUN mode). Turn it off and connect again."))
        : CoreErrors::humanize(serviceErrorText(error));
    emit connectFailed(error, mode.name());
    setStatus(Disconnected, QString(), std::nullopt, 0, message);
    done();
}

// Returns an empty string if the error has nothing to do with the geo files, a sentence naming the
// rule if a geosite rule can be read from it, and otherwise the engine's error unchanged.
QString ConnectionManager::geoErrorText(const QString &error)
{
    const QString low = error.toLower();
    const bool namesFile = low.contains(QLatin1String("geoip.dat")) || low.contains(QLatin1String("geosite.dat"));
    bool geo = false;
    // Words such as "empty" or "not found" occur in many errors, so they count only beside the
    // name of a geo file. The two phrases tested after this block count without one.
    if (namesFile) {
        for (const char *marker :
             {"failed to load", "failed to open", "empty", "unmarshal", "failed to check code", "not found"})
            geo = geo || low.contains(QLatin1String(marker));
    }
    geo = geo || low.contains(QLatin1String("not found in geo"))
        || low.contains(QLatin1String("cannot parse invalid wire-format data"));
    if (!geo)
        return {};

    // Run on the original error and not on the lowercased copy, so the rule keeps its spelling;
    // that is why the patterns ignore case themselves. The first match wins. From "geosite.dat:
    // failed to check code: MYLIST" the second pattern takes MYLIST, and the user reads that
    // geosite has no section for it.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("([A-Za-z0-9_.!@-]+) not found in geo"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("failed to check code[: ]+['\"]?([A-Za-z0-9_.!@-]+)"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("list not found in [^:]*:\\s*['\"]?([A-Za-z0-9_.!@-]+)"),
                           QRegularExpression::CaseInsensitiveOption),
    };
    QString rule;
    for (const QRegularExpression &pattern : patterns) {
        if (const QRegularExpressionMatch m = pattern.match(error); m.hasMatch()) {
            rule = m.captured(1);
            break;
        }
    }
    // The sentence speaks of geosite, so an error that mentions geoip is returned as it is even
    // when a rule was found.
    if (!rule.isEmpty() && !low.contains(QLatin1String("geoip")))
        return t(QStringLiteral("В geosite нет раздела для правила %1"),
                 QStringLiteral("geosite has no section for the rule %1"))
            .arg(rule);
    return error;
}

} // namespace tavrine
