// The controller's construction, start, self-restart and shut-down.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"
#include "platform/CleanEnvironment.h"
#include "shell/CrashGuard.h"
#include "systemproxy/SystemProxy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>

namespace tavrine {

namespace {

// Creates the controller's services, ties them together with hook functions and signal
// connections, and drives them from start to shut-down. The constructor builds and wires; start()
// then logs the environment and queues prepareCore, which sets up the core and ends in coreReady,
// where delay tests and the automatic connection begin. Headless and test mode belong before
// start(), since it and the steps it leads to read both flags. The ResumeAfterUpdate setting
// carries a live connection into the next process: restart() and the updater's quit write it,
// coreReady reads and clears it.
void logLine(AppLog::Tag tag, const QString &text, bool error = false)
{
    AppLog::instance().add(tag, error, text);
}

// The provider headers worth a log line, by lower-case name, sorted; the
// others are noise or carry the user's own data.
QStringList loggedProviderHeaders(const SubscriptionMeta &meta)
{
    // Entries must be in lower case, because the lookup compares them with header names already
    // folded to lower case.
    static const QStringList logged = {
        QStringLiteral("profile-title"),
        QStringLiteral("subscription-userinfo"),
        QStringLiteral("profile-update-interval"),
        QStringLiteral("support-url"),
        QStringLiteral("profile-web-page-url"),
        QStringLiteral("announce"),
        QStringLiteral("routing"),
        QStringLiteral("hide-settings"),
        QStringLiteral("ping-type"),
        QStringLiteral("fragmentation-enable"),
        QStringLiteral("mux-enable"),
        QStringLiteral("new-url"),
        QStringLiteral("fallback-url"),
    };
    QStringList names;
    for (auto it = meta.headers.constBegin(); it != meta.headers.constEnd(); ++it) {
        const QString name = it.key().toLower();
        if (logged.contains(name))
            names << name;
    }
    // Sorting after the folding keeps the log line the same whatever the order or the letter case
    // of the provider's headers.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The order of creation is the order of dependence: a service built from *m_settings,
// *m_repository or *m_core dereferences a pointer that must already be set. Hooks and connections
// follow the last service, as connectReactions passes the raw pointers to connect().
AppController::AppController(bool autostart, QObject *parent)
    : QObject(parent)
    , m_startedByAutostart(autostart)
{
    const QString data = AppPaths::dataDir();
    AppLog::instance().filePath = AppPaths::logsDir() + QStringLiteral("/app.log");

    m_settings = std::make_unique<Settings>(data + QStringLiteral("/settings.json"));
    Lang::setRussian(Lang::russianFor(m_settings->text(SettingsKey::Language)));
    m_traffic = std::make_unique<TrafficStats>(data + QStringLiteral("/traffic.json"));
    // Filled before the repository is made, which takes the device identity in its constructor.
    m_realDevice = {hwidOfMachineId(WindowsSystem::machineId()), WindowsSystem::osName(), WindowsSystem::osVersion(),
                    WindowsSystem::model()};
    m_repository = std::make_unique<ProfileRepository>(data + QStringLiteral("/profiles.json"), m_realDevice);
    m_options = std::make_unique<ConnectionOptions>(*m_settings);
    m_providerHeaders = std::make_unique<ProviderHeadersHook>(*m_settings);
    m_core = std::make_unique<CoreClient>();
    m_service = std::make_unique<ServiceManager>(m_core.get());
    m_service->gameMode = [] { return WindowsSystem::gameMode(); };
    m_connection = std::make_unique<ConnectionManager>(*m_settings, *m_repository, *m_options, *m_traffic, *m_core);
    m_routing =
        std::make_unique<RoutingManager>(data + QStringLiteral("/routing.json"), *m_settings, *m_repository, *m_core);
    m_routing->load();
    // The options exist before the routing manager, so they get its store afterwards, as a plain
    // pointer into an object that m_routing goes on owning.
    m_options->routingStore = &m_routing->store;
    m_pinger = std::make_unique<Pinger>(*m_settings, *m_options, *m_core);
    m_updater = std::make_unique<Updater>();
    m_updater->setBeta(m_settings->text(SettingsKey::UpdateChannel) == QLatin1String("BETA"));
    m_updater->core = m_core.get();
    m_updater->relayConfigs = [this] { return relayConfigs(); };
    m_promo = std::make_unique<Promo>(data + QStringLiteral("/promo"));
    m_servers = std::make_unique<ServerListModel>(*m_repository, *m_settings);
    // The report is only kept here; start() decides whether it is sent, declined or asked about.
    m_pendingCrashReport = CrashGuard::install(data, Version);
    m_telemetry = std::make_unique<Telemetry>(*m_settings, data + QStringLiteral("/telemetry-queue.json"),
                                              [this] { return clientInfo(); });

    m_perAppMode = m_settings->text(SettingsKey::PerAppMode);
    setHooks();
    connectReactions();
    m_followedId = selectedId();

    m_startedAtMs = QDateTime::currentMSecsSinceEpoch();
    connect(&m_cpuWatch, &CpuWatch::busy, this, [this](double cores) {
        const QString report = appCpuReport(cores);
        logLine(AppLog::Ui, QStringLiteral("Tavrine is using the processor heavily:\n") + report, true);
        offerCpuReport(report);
    });
    // Runs from construction on, unlike the timers below, which are only configured here.
    // setTestMode(true) stops it again.
    m_cpuWatch.start();

    // 3'600'000 ms is one hour, as for the background timer below; the promo timer's 900'000 ms is
    // 15 minutes.
    m_telemetryTimer.setInterval(3'600'000);
    connect(&m_telemetryTimer, &QTimer::timeout, this, &AppController::pingTelemetry);
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(3500);
    connect(&m_messageTimer, &QTimer::timeout, this, &AppController::consumeMessage);
    m_backgroundTimer.setInterval(3'600'000);
    connect(&m_backgroundTimer, &QTimer::timeout, this, &AppController::backgroundUpdates);
    m_promoTimer.setInterval(900'000);
    connect(&m_promoTimer, &QTimer::timeout, m_promo.get(), &Promo::refresh);
    // Starting a running QTimer begins its interval anew, so requests less than 400 ms apart end
    // in a single rebuild.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(400);
    connect(&m_rebuildTimer, &QTimer::timeout, m_servers.get(), &ServerListModel::rebuild);
    connect(m_repository.get(), &ProfileRepository::serverClock, this, &AppController::onServerClock);
}

// Members go in reverse order of declaration: the services in reverse order
// of their creation, the settings last.
AppController::~AppController() = default;

// Several of these hooks must answer with a value, which a signal is not suited for. They reach
// the services through this at the time of the call, so a hook may name a service created later
// than the one that holds it.
void AppController::setHooks()
{
    m_repository->defaults = [this] { return m_options->subscriptionDefaults(); };
    m_repository->providerApplied = [this](const Subscription &subscription, const SubscriptionMeta &meta, bool first) {
        const QStringList names = loggedProviderHeaders(meta);
        if (!names.isEmpty())
            logLine(AppLog::Subscription,
                    subscription.title() + QStringLiteral(": provider headers ") + names.join(QStringLiteral(", ")));
        // The headers are applied before any reconnect, so that the new connection starts from the
        // settings they changed.
        if (m_providerHeaders->applyProviderHeaders(subscription, meta, first))
            m_connection->reconnectIfActive();
    };
    m_providerHeaders->onProviderRouting = [this](const Subscription &subscription, const SubscriptionMeta &meta) {
        m_routing->applyProvider(subscription.id, RoutingManager::providerLinks(meta), meta.routingEnabled);
    };
    m_options->geoDirOf = [this](const QString &profileId) { return m_routing->geoDir(profileId); };
    m_options->jsonOwner = [this](const QString &ownerId) { return m_routing->isJsonOwner(ownerId); };
    m_connection->ensureGeoFiles = [this](const QString &profileId, std::function<void(bool)> done) {
        m_routing->ensureFiles(profileId, done);
    };
    m_routing->downloadProxy = [this] { return downloadProxy(); };
    m_connection->serviceOutdated = [this] {
        // Answered before the state is read: in a headless run or in game mode, even a service in
        // NeedsUpdate is not reported as outdated.
        if (m_headless || WindowsSystem::gameMode())
            return false;
        return m_service->state() == ServiceManager::NeedsUpdate;
    };
    m_connection->isAdmin = [] { return WindowsSystem::isAdmin(); };
    m_connection->holdReconnect = [] {
        // Holds a reconnect while the user's focus is in a Qt Quick text field. inherits()
        // compares class names, so controls derived from these two types count as well and no
        // private Qt header is needed. Without a focus object nothing is held.
        QObject *focus = QGuiApplication::instance() ? QGuiApplication::focusObject() : nullptr;
        return focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"));
    };
    m_servers->ping = [this](const QString &profileId) {
        const QVariant value = m_pings.value(profileId);
        // A server with no stored delay gives an invalid QVariant and so -1. toLongLong() alone
        // would make it 0, which reads like a measured delay.
        return value.isValid() ? value.toLongLong() : qint64(-1);
    };
}

void AppController::connectReactions()
{
    // The revision is raised before the signal, so a binding that re-reads routingRevision sees
    // the new number. A live connection is only marked as needing a reconnect here.
    connect(m_routing.get(), &RoutingManager::changed, this, [this] {
        ++m_routingRevision;
        emit routingChanged();
        if (m_connection->state() == ConnectionManager::Connected)
            setPendingReconnect(true);
    });
    // Emits routingChanged too, as that is the notify signal of routingRevision. New geo state
    // alone does not mark a reconnect as pending.
    connect(m_routing.get(), &RoutingManager::geoChanged, this, [this] {
        ++m_routingRevision;
        emit routingChanged();
        emit geoChanged();
    });
    connect(m_routing.get(), &RoutingManager::message, this, [this](const QString &text) { showMessage(text); });
    connect(m_connection.get(), &ConnectionManager::geoFailed, this, &AppController::onGeoFailed);
    connect(m_connection.get(), &ConnectionManager::connectedWithoutRouting, this, [this](bool ok) {
        showMessage(ok ? t(QStringLiteral("Подключено без маршрутизации (без geo файлов)"),
                           QStringLiteral("Connected without routing (without geo files)"))
                       : t(QStringLiteral("Не удалось подключиться даже без маршрутизации"),
                           QStringLiteral("Couldn't connect even without routing")));
    });
    connect(m_repository.get(), &ProfileRepository::dataChanged, this, &AppController::onDataChanged);
    connect(m_repository.get(), &ProfileRepository::refreshingChanged, this, &AppController::refreshingChanged);
    connect(m_service.get(), &ServiceManager::busyChanged, this, [this] {
        // While a new service is awaited, serviceBusy() is true whatever the manager reports, so
        // its own changes alter nothing the interface sees.
        if (!m_awaitingService)
            emit serviceBusyChanged();
    });
    connect(m_traffic.get(), &TrafficStats::changed, this, &AppController::trafficSummaryChanged);
    connect(m_connection.get(), &ConnectionManager::statusChanged, this, &AppController::onStatusChanged);

    // Comes before the connection to Updater::changed below, so that restoring the gate is not
    // handled as news from the updater.
    restoreUpdateGate();
    m_connection->updateGate = [this] { return m_updater->gate(); };

    connect(m_updater.get(), &Updater::changed, this, &AppController::onUpdaterChanged);
    connect(m_updater.get(), &Updater::quitRequested, this, [this] {
        // Stored before quit(), because shutting down takes the connection down and up() would
        // then no longer tell whether to resume.
        m_settings->set(SettingsKey::ResumeAfterUpdate, m_connection->up());
        quit();
    });
    connect(m_settings.get(), &Settings::changed, this, &AppController::onSettingChanged);
    connect(m_connection.get(), &ConnectionManager::connectFailed, this, &AppController::onConnectFailed);
    connect(m_connection.get(), &ConnectionManager::coreRestarted, this, [this] {
        if (!m_testMode)
            m_telemetry->countError(QStringLiteral("core watchdog restart"));
    });
    connect(m_connection.get(), &ConnectionManager::coreCpuReport, this, [this](const QString &report) {
        logLine(AppLog::Core, QStringLiteral("a program of the connection is using the processor heavily:\n") + report,
                true);
        offerCpuReport(report);
    });
}

void AppController::restoreUpdateGate()
{
    const QString stored = m_settings->text(SettingsKey::UpdateGate);
    const qsizetype at = stored.indexOf(QLatin1Char('@'));
    if (at > 0 && stored.mid(at + 1) == Version)
        m_updater->restoreGate(stored.left(at));
}

// Headless runs force TUN through an override and leave the stored mode alone; clearing the
// override ends the forcing.
void AppController::setHeadless(bool headless)
{
    m_headless = headless;
    m_updater->setHeadless(headless);
    if (headless)
        m_options->modeOverride = TunnelMode(TunnelMode::TUN);
    else
        m_options->modeOverride.reset();
}

// The core's executable and the processor watch are changed only when the mode is switched on;
// passing false restores neither.
void AppController::setTestMode(bool on)
{
    m_testMode = on;
    m_routing->setTestMode(on);
    if (on) {
        m_core->setExecutable(QStringLiteral("self-test-no-core.exe"), QString());
        // The self-test's own load is no news.
        m_cpuWatch.stop();
    }
}

void AppController::start()
{
    // A second pass would connect the sleep signals again, and every sleep and wake would then be
    // handled twice.
    if (m_started)
        return;
    m_started = true;
    logLine(AppLog::Init,
            QStringLiteral("Tavrine %1, %2, Qt %3")
                .arg(Version, isAdmin() ? QStringLiteral("administrator") : QStringLiteral("user"),
                     QString::fromLatin1(qVersion())));
    logLine(AppLog::Init, QStringLiteral("HWID: ") + m_realDevice.hwid);
    logLine(AppLog::Init, QStringLiteral("X_Device_OS: ") + m_realDevice.os);
    logLine(AppLog::Init, QStringLiteral("X_Ver_OS: ") + m_realDevice.osVersion);
    logLine(AppLog::Init, QStringLiteral("X_Device_model: ") + m_realDevice.model);
    logLine(AppLog::Init,
            QStringLiteral("X_Device_Locale: ") + QLocale::territoryToCode(QLocale::system().territory()));
    logLine(AppLog::Init, QStringLiteral("data folder: ") + QDir::toNativeSeparators(AppPaths::dataDir()));
    logLine(AppLog::Subscription,
            QStringLiteral("loaded %1 subscriptions, %2 servers")
                .arg(m_repository->storedData().subscriptions.size())
                .arg(m_repository->storedData().profiles.size()));

    if (m_repository->loadedDamaged()) {
        showMessage(m_repository->keptDamaged()
                        ? t(QStringLiteral("Список серверов повреждён: его копия сохранена в profiles.json.damaged"),
                            QStringLiteral("The server list is damaged: a copy was kept as profiles.json.damaged"))
                        : t(QStringLiteral("Список серверов повреждён и не будет перезаписан"),
                            QStringLiteral("The server list is damaged and will not be saved over")),
                    10000);
    }
    // A run that ended without giving the desktop's proxy back left its backup.
    SystemProxy::restoreStaleBackup();
    m_service->refresh();
    // Queued for the event loop, so the core's setup begins only after start() has returned with
    // everything below in place.
    QTimer::singleShot(0, this, &AppController::prepareCore);
    m_backgroundTimer.start();
    // The timer stops so that an hourly refresh cannot fire right at the wake, before the network
    // is back; updatesAfterWake takes over from there.
    connect(&m_sleepWatch, &SleepWatch::aboutToSleep, this, [this] {
        m_connection->prepareForSleep();
        m_backgroundTimer.stop();
    });
    connect(&m_sleepWatch, &SleepWatch::woke, this, [this](quint64 id, qint64 atMs) {
        m_connection->resumeFromSleep(id, atMs);
        updatesAfterWake();
    });
    // Test mode keeps the connections made above but starts no sleep watch, and it skips the crash
    // report, telemetry, the update check and the promo.
    if (m_testMode)
        return;

    m_sleepWatch.start();
    if (!m_pendingCrashReport.isEmpty()) {
        // Kept where the dialog of a build that sends nothing points.
        if (!telemetryEnabled())
            AppLog::instance().add(AppLog::Ui, true, QStringLiteral("the previous run crashed:\n") + m_pendingCrashReport);
        // Any value other than ALWAYS or NEVER leaves the report pending and lets the interface
        // ask the user.
        const QString choice = m_settings->text(SettingsKey::TelemetryErrors);
        if (choice == QLatin1String("ALWAYS"))
            sendCrashReport(false);
        else if (choice == QLatin1String("NEVER"))
            declineCrashReport();
        else
            emit crashPendingChanged();
    }
    // The first ping, update check and promo refresh happen at once, since a repeating timer fires
    // only after its first full interval.
    pingTelemetry();
    m_telemetryTimer.start();
    m_updater->check();
    m_promo->refresh();
    m_promoTimer.start();
}

// The way to set up the core depends on the service's state, so an Unknown state postpones
// everything to the next stateChanged. If that is Unknown as well, the method simply waits again.
void AppController::prepareCore()
{
    if (m_service->state() == ServiceManager::Unknown) {
        // The slot has to disconnect itself, but its handle exists only once connect() has
        // returned; the shared pointer lets the lambda see the value assigned afterwards.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(m_service.get(), &ServiceManager::stateChanged, this, [this, once] {
            disconnect(*once);
            prepareCore();
        });
        return;
    }
    const auto setup = [this] {
        m_core->setup(AppPaths::coreDir(), [this](const QString &error) { coreReady(error); });
    };
    // A core run by the service is stopped before the setup, which then goes ahead whatever error
    // the stop reports. The lambda is captured by copy because the answer may come after this
    // method has returned.
    if (m_core->viaService())
        m_core->stop([setup](const QString &) { setup(); });
    else
        setup();
}

// A setup error is logged but ends nothing: the updates, delay tests and connection attempts below
// still run. At most one connection path is taken, in the order resume, autostart, autoConnect.
void AppController::coreReady(const QString &error)
{
    if (!error.isEmpty()) {
        logLine(AppLog::Core, QStringLiteral("core setup: ") + error, true);
    } else {
        logLine(AppLog::Core,
                QStringLiteral("Xray %1, assets %2")
                    .arg(m_core->engineVersion(), QDir::toNativeSeparators(AppPaths::coreDir())));
    }
    updateOnStart();
    m_routing->checkGeoFiles();
    if (!m_testMode)
        checkInterceptors(0);
    // The global setting covers every server; only without it do the subscriptions' own flags
    // matter, which avoids testing a group twice.
    if (m_settings->flag(SettingsKey::PingOnOpen)) {
        pingAll();
    } else {
        for (const Subscription &subscription : m_repository->storedData().subscriptions) {
            if (subscription.pingOnOpen)
                pingGroup(subscription.id);
        }
    }
    const bool resume = m_settings->flag(SettingsKey::ResumeAfterUpdate);
    // Cleared before connecting, so that a failed or crashed attempt is not repeated at each later
    // start.
    m_settings->set(SettingsKey::ResumeAfterUpdate, false);
    if (resume) {
        m_connection->connectSelected();
        return;
    }
    // Needs all three: a launch by autostart, the setting still on, and a connection recorded as
    // up. A headless run can connect here or by the resume above, but not through autoConnect.
    if (m_startedByAutostart && m_settings->flag(SettingsKey::Autostart)
        && m_settings->flag(SettingsKey::WasConnected)) {
        m_connection->connectSelected();
        return;
    }
    if (!m_headless)
        autoConnect();
}

void AppController::restart()
{
    if (m_testMode) {
        logLine(AppLog::Ui, QStringLiteral("self-test: would restart"));
        return;
    }
    const QString appImage = WindowsSystem::appImage();
    // Inside an AppImage the running binary lies on a temporary mount that goes away with this
    // process, so the AppImage file itself is started instead.
    const QString program = appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
    QProcess process;
    process.setProgram(program);
    // The new process gets this one's id, so that it can wait for it to end.
    process.setArguments({RestartArg, QString::number(QCoreApplication::applicationPid())});
    process.setProcessEnvironment(cleanEnvironment());
    process.setWorkingDirectory(QDir::homePath());
    // Detached, so the new process outlives this one. On failure the method returns before
    // touching the resume flag or quitting, and the program carries on.
    if (!process.startDetached()) {
        showMessage(
            t(QStringLiteral("Не удалось перезапустить приложение"), QStringLiteral("Couldn't restart the app")));
        return;
    }
    // Written only once the new process has started, and before quitRequested, whose shut-down
    // would bring the connection down.
    m_settings->set(SettingsKey::ResumeAfterUpdate, m_connection->up());
    emit quitRequested();
}

// The order matters: the connection ends while the core client it uses still works, the traffic
// counters are written once it can add no more, and the core goes last.
void AppController::shutdown()
{
    CrashGuard::cleanExit();
    m_connection->shutdown();
    m_traffic->flush();
    m_core->shutdown();
}

} // namespace tavrine
