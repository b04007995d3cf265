// The program's one controller, which the interface sees as App: it creates,
// owns and wires every service (through references given at construction and
// hook functions, never back pointers), exposes them as properties, starts
// them once the interface is loaded and shuts them down in order when the
// program quits. Its operations are split by area over the AppController*.cpp
// files; the desktop services' Linux bodies are in AppControllerLinux.cpp.
#pragma once

#include "connection/ConnectionManager.h"
#include "connection/CoreClient.h"
#include "connection/ServiceManager.h"
#include "engine/ConnectionOptions.h"
#include "identity/DeviceIdentity.h"
#include "importer/ProviderHeaders.h"
#include "log/AppLog.h"
#include "model/AppPaths.h"
#include "model/Endpoints.h"
#include "model/Version.h"
#include "profiles/ProfileRepository.h"
#include "routingmanager/RoutingManager.h"
#include "settings/Settings.h"
#include "shell/CpuWatch.h"
#include "connection/Pinger.h"
#include "servers/ServerListModel.h"
#include "promo/Promo.h"
#include "connection/SleepWatch.h"
#include "telemetry/Telemetry.h"
#include "updater/Updater.h"
#include "traffic/TrafficStats.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

class QWindow;

namespace tavrine {

class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrine::Settings *settings READ settings CONSTANT)
    Q_PROPERTY(tavrine::ServerListModel *servers READ servers CONSTANT)
    Q_PROPERTY(tavrine::ConnectionManager *connection READ connection CONSTANT)
    Q_PROPERTY(tavrine::ServiceManager *service READ serviceManager CONSTANT)
    Q_PROPERTY(tavrine::CoreClient *core READ core CONSTANT)
    Q_PROPERTY(tavrine::Updater *updater READ updater CONSTANT)
    Q_PROPERTY(tavrine::Promo *promo READ promo CONSTANT)
    Q_PROPERTY(tavrine::AppLog *log READ log CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString buildDate READ buildDate CONSTANT)
    Q_PROPERTY(bool isAdmin READ isAdmin CONSTANT)
    Q_PROPERTY(bool isPackaged READ isPackaged CONSTANT)
    Q_PROPERTY(bool telemetryEnabled READ telemetryEnabled CONSTANT)
    Q_PROPERTY(QString supportMail READ supportMail CONSTANT)
    Q_PROPERTY(QString docsUrl READ docsUrl CONSTANT)
    Q_PROPERTY(QString iconSetNotice READ iconSetNotice CONSTANT)
    Q_PROPERTY(bool gameMode READ gameMode CONSTANT)
    Q_PROPERTY(bool steamDeck READ steamDeck CONSTANT)
    Q_PROPERTY(QVariantMap realDevice READ realDeviceMap CONSTANT)
    Q_PROPERTY(QVariantMap device READ deviceMap NOTIFY deviceChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool pendingReconnect READ pendingReconnect NOTIFY pendingReconnectChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QStringList autoCredentials READ autoCredentials NOTIFY autoCredentialsChanged)
    Q_PROPERTY(QStringList autoHttpCredentials READ autoHttpCredentials NOTIFY autoCredentialsChanged)
    Q_PROPERTY(bool crashPending READ crashPending NOTIFY crashPendingChanged)
    Q_PROPERTY(bool cpuReportPending READ cpuReportPending NOTIFY cpuReportPendingChanged)
    Q_PROPERTY(QVariantMap pings READ pings NOTIFY pingsChanged)
    Q_PROPERTY(int pingRevision READ pingRevision NOTIFY pingsChanged)
    Q_PROPERTY(QStringList pingingGroups READ pingingGroups NOTIFY pingingGroupsChanged)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedFlag READ selectedFlag NOTIFY selectionChanged)
    Q_PROPERTY(bool hasData READ hasData NOTIFY hasDataChanged)
    Q_PROPERTY(QString interceptor READ interceptor NOTIFY interceptorChanged)
    Q_PROPERTY(QStringList interceptorPrograms READ interceptorPrograms NOTIFY interceptorChanged)
    Q_PROPERTY(int routingRevision READ routingRevision NOTIFY routingChanged)
    Q_PROPERTY(int dataRevision READ dataRevision NOTIFY dataRevisionChanged)
    Q_PROPERTY(QVariantMap trafficSummary READ trafficSummary NOTIFY trafficSummaryChanged)
    Q_PROPERTY(int clockSkewMinutes READ clockSkewMinutes NOTIFY clockSkewChanged)
    Q_PROPERTY(QStringList refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QVariantList geoDownloads READ geoDownloads NOTIFY geoChanged)
    Q_PROPERTY(QString activeRoutingName READ activeRoutingName NOTIFY routingChanged)
    Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY serviceBusyChanged)

public:
    using Pinger = tavrine::Pinger;
    using Updater = tavrine::Updater;
    using Promo = tavrine::Promo;
    using Telemetry = tavrine::Telemetry;

    // The option a restarted program waits on, followed by the old process id.
    static inline const QString RestartArg = QStringLiteral("--restart-after");
    static inline const QString Version = QLatin1String(AppVersion);

    explicit AppController(bool autostart, QObject *parent = nullptr);
    ~AppController() override;

    // ---- Lifecycle (AppController.cpp) ----
    void setHeadless(bool headless);
    void setTestMode(bool on);
    // Starts the services' work once the interface is loaded; once.
    void start();
    // Whether start() goes on to connect (AppControllerStartup.cpp).
    bool connectsOnStart() const;
    // On the application's quit: clean exit, connection, counters, core.
    void shutdown();
    Q_INVOKABLE void restart();
    bool headless() const { return m_headless; }
    bool testMode() const { return m_testMode; }
    bool startedByAutostart() const { return m_startedByAutostart; }

    Settings *settings() const { return m_settings.get(); }
    TrafficStats *traffic() const { return m_traffic.get(); }
    ProfileRepository *repository() const { return m_repository.get(); }
    ConnectionOptions *options() const { return m_options.get(); }
    CoreClient *core() const { return m_core.get(); }
    ServiceManager *serviceManager() const { return m_service.get(); }
    ConnectionManager *connection() const { return m_connection.get(); }
    RoutingManager *routing() const { return m_routing.get(); }
    Pinger *pinger() const { return m_pinger.get(); }
    Updater *updater() const { return m_updater.get(); }
    Promo *promo() const { return m_promo.get(); }
    ServerListModel *servers() const { return m_servers.get(); }
    Telemetry *telemetry() const { return m_telemetry.get(); }
    CpuWatch &cpuWatch() { return m_cpuWatch; }
    SleepWatch &sleepWatch() { return m_sleepWatch; }
    AppLog *log() const { return &AppLog::instance(); }

    // ---- Settings, credentials and small operations (AppControllerOps.cpp) ----
    QString version() const { return Version; }
    QString buildDate() const;
    bool isAdmin() const;
    bool isPackaged() const;
    // The instance's address, which tests point at loopback before the
    // window loads; without one nothing can be sent.
    bool telemetryEnabled() const { return !m_telemetry->endpoint.isEmpty(); }
    // The maker's support address; empty when the build has none.
    QString supportMail() const { return QString::fromUtf8(MakerSupportMail); }
    // The maker's documentation page; empty when this build has none.
    QString docsUrl() const { return QString::fromLatin1(MakerDocsUrl); }
    // The icon set's licence notice, shown with the other licences.
    QString iconSetNotice() const;
    QVariantMap realDeviceMap() const;
    QVariantMap deviceMap() const;
    const DeviceIdentity &realDevice() const { return m_realDevice; }
    QString message() const { return m_message; }
    bool pendingReconnect() const { return m_pendingReconnect; }
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool on);
    QStringList autoCredentials();
    QStringList autoHttpCredentials();
    QVariantMap trafficSummary() const;
    int routingRevision() const { return m_routingRevision; }
    int dataRevision() const { return m_dataRevision; }

    Q_INVOKABLE void setTunnelMode(bool tun, bool systemProxy);
    // Why per-application routing cannot work as configured ("systemProxy",
    // "proxyOnly", "provider", "custom"), or empty when it can.
    Q_INVOKABLE QString perAppLimit(const QString &tunnelMode, const QString &tunProvider,
                                    const QString &tunCustom) const;
    Q_INVOKABLE void resetSettings();
    Q_INVOKABLE void resetTraffic();
    Q_INVOKABLE void resetUserData();
    void setPendingReconnect(bool value);
    Q_INVOKABLE void reconnectNow();
    Q_INVOKABLE void showMessage(const QString &text, int ms = 3500);
    Q_INVOKABLE void consumeMessage();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void requestShow();
    Q_INVOKABLE void openUrl(const QString &url);
    Q_INVOKABLE void copyText(const QString &text);
    Q_INVOKABLE QString clipboardText() const;
    // What clipboardText reads in test mode, in place of the system's
    // clipboard: text, a picture, or both as a copied web page holds them.
    void setTestClipboard(const QString &text, const QImage &image = QImage());
    Q_INVOKABLE QString fileName(const QUrl &url) const;
    Q_INVOKABLE QString filePath(const QUrl &url) const;
    Q_INVOKABLE void checkUpdates();

    // ---- Desktop services (AppControllerLinux.cpp) ----
    Q_INVOKABLE void setDarkTitleBar(QWindow *window, bool dark);
    Q_INVOKABLE bool systemDark() const;
    Q_INVOKABLE QString systemAccent() const;
    bool gameMode() const;
    bool steamDeck() const;
    Q_INVOKABLE void showKeyboard();
    void revealFile(const QString &path) const;
    Q_INVOKABLE QVariantList runningProcesses() const;
    // The running programs as seen under a /proc folder, this process left out.
    static QVariantList runningProcessesIn(const QString &procRoot, qint64 ownPid);
    Q_INVOKABLE void grabWindow(QWindow *window, const QString &path);

    // ---- Servers and selection (AppControllerServers.cpp) ----
    QString selectedId() const;
    QString selectedName() const;
    QString selectedFlag() const;
    bool hasData() const;
    Q_INVOKABLE void select(const QString &profileId);
    Q_INVOKABLE void connectTo(const QString &profileId);
    Q_INVOKABLE void deleteProfile(const QString &id);
    Q_INVOKABLE void deleteManualServers();
    // Whether deleting the group (a subscription's id, or the hand-added
    // servers' group) ends the running connection: it goes through one of
    // the group's servers.
    Q_INVOKABLE bool deleteEndsConnection(const QString &groupId) const;
    Q_INVOKABLE QVariantList serverGroups() const;
    Q_INVOKABLE QVariantList serverEntries(const QString &groupId = QString()) const;

    // ---- One server: JSON, sharing, the hand-entry form (AppControllerServerEdit.cpp) ----
    // "The chosen settings apply once the TUNNEL connection restarts".
    static QString appliesOnRestart();
    Q_INVOKABLE QString profileName(const QString &profileId) const;
    Q_INVOKABLE QString editableJson(const QString &profileId) const;
    Q_INVOKABLE QString plaintextReason(const QString &profileId) const;
    // Checked by the core service, then stored; answers profileSaved.
    Q_INVOKABLE void saveProfileJson(const QString &profileId, const QString &name, const QString &json);
    Q_INVOKABLE QString shareText(const QString &profileId) const;
    Q_INVOKABLE QString qrImage(const QString &text) const;
    Q_INVOKABLE QVariantMap manualOptions() const;
    // Checked by the core service, then stored; answers manualServerAdded.
    Q_INVOKABLE void addManualServer(const QVariantMap &fields);
    // The window opens the editor or the subscription's dialogs: these
    // only announce the request (editRequested, subscriptionRequested).
    Q_INVOKABLE void editProfile(const QString &profileId);
    Q_INVOKABLE void openSubscription(const QString &id, const QString &what);

    // ---- Imports (AppControllerImport.cpp) ----
    // Files larger than this are not read as text.
    static constexpr qint64 MaxImportFileBytes = 8'388'608;
    // Pasted or dropped text: servers, a subscription link or one of our links.
    Q_INVOKABLE void importText(const QString &text);
    // Carries out a link of our own scheme or the outside client's; false
    // when the text is none of them.
    Q_INVOKABLE bool handleDeepLink(const QString &text);
    // A text file's content, or the QR codes of a picture.
    Q_INVOKABLE QString importFile(const QUrl &file);
    Q_INVOKABLE QString qrFromFile(const QUrl &file);

    // ---- Delays and the automatic connection (AppControllerDelays.cpp) ----
    QVariantMap pings() const { return m_pings; }
    int pingRevision() const { return m_pingRevision; }
    Q_INVOKABLE QVariant pingOf(const QString &profileId) const;
    Q_INVOKABLE void pingAll();
    Q_INVOKABLE void pingGroup(const QString &groupId);
    Q_INVOKABLE void pingProfiles(const QStringList &ids);
    Q_INVOKABLE bool groupPinging(const QString &groupId) const;
    // The groups with a delay test under way.
    QStringList pingingGroups() const { return m_pingingGroups.keys(); }
    Q_INVOKABLE bool pingAsIcon(const QString &profileId) const;
    Q_INVOKABLE bool pingByAvailability(const QString &profileId) const;
    // Tests the servers and connects to the one with the lowest delay.
    void connectFastest(const QStringList &ids);
    Q_INVOKABLE void connectFastestExcept(const QString &excludeId);
    // At start: connects when the settings or a subscription ask for it.
    void autoConnect();
    // How long connectFastest waits without any new result before it ends
    // with what it has.
    int fastestIdleMs = 30'000;

    // ---- Subscriptions (AppControllerSubscriptions.cpp) ----
    // The host and port of a URL, for the log: never a whole URL.
    static QString hostOf(const QString &url);
    QStringList refreshing() const;
    Q_INVOKABLE void addSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure);
    // The user agreed to wipe everything before adding the subscription.
    Q_INVOKABLE void resetAndAddSubscription(const QString &url, const QString &name, bool hideSettings,
                                             bool allowInsecure);
    Q_INVOKABLE void refresh(const QString &subscriptionId);
    Q_INVOKABLE void refreshAll();
    // A quiet refresh only logs its failure and may notify its success.
    void refreshQuietly(const QString &subscriptionId, bool quiet);
    Q_INVOKABLE void editSubscription(const QString &id, const QString &title, const QString &url, bool hideSettings,
                                      bool encrypted, bool allowInsecure, bool hwidInCookie);
    Q_INVOKABLE void setSubscriptionOption(const QString &id, const QString &key, const QVariant &value);
    Q_INVOKABLE void setSubscriptionDevice(const QString &id, const QString &hwid, const QString &os,
                                           const QString &osVersion, const QString &model);
    Q_INVOKABLE void togglePin(const QString &subscriptionId);
    Q_INVOKABLE void deleteSubscription(const QString &id);
    Q_INVOKABLE QString subscriptionUrl(const QString &subscriptionId) const;
    Q_INVOKABLE QVariantMap subscriptionInfo(const QString &id) const;

    // ---- Refreshes nobody asked for and the clock check (AppControllerSubscriptions.cpp) ----
    int clockSkewMinutes() const { return m_clockSkewMinutes; }
    // At start: a quiet refresh of the subscriptions that ask for one.
    void updateOnStart();
    // Hourly: the update check and the refreshes that are due.
    void backgroundUpdates();
    // After a wake: the due refreshes once the network is back.
    void updatesAfterWake();
    // The local clock minus a provider's, in seconds.
    void onServerClock(qint64 skewSeconds);
    // Whether the network is reported online; nullopt when the system
    // cannot tell. Tests replace it.
    static std::optional<bool> systemNetworkOnline();
    std::function<std::optional<bool>()> networkOnline = systemNetworkOnline;
    struct WakeTimings {
        int fallbackMs = 120'000;
        int pollMs = 3000;
        int noBackendMs = 15'000;
    };
    WakeTimings wakeTimings;

    // ---- Device identity (AppControllerDevice.cpp) ----
    Q_INVOKABLE void setDevice(const QString &hwid, const QString &os, const QString &osVersion, const QString &model);
    Q_INVOKABLE QString randomHwid() const;
    Q_INVOKABLE bool validDeviceValue(const QString &value) const;

    // ---- The hand-entry form's check (AppControllerEditing.cpp) ----
    // Why the form would be refused: {code, text}, code 0 when it is fine.
    Q_INVOKABLE QVariantMap manualProblem(const QVariantMap &fields) const;

    // ---- Reports (AppControllerReports.cpp) ----
    bool crashPending() const { return !m_pendingCrashReport.isEmpty(); }
    bool cpuReportPending() const { return !m_pendingCpuReport.isEmpty(); }
    QString pendingCrashReport() const { return m_pendingCrashReport; }
    QString pendingCpuReport() const { return m_pendingCpuReport; }
    Q_INVOKABLE QString readLog(const QString &which) const;
    // The system service's logs folder, where service.log is read and
    // packed from; a test points it at a folder of its own.
    QString serviceLogsDir = AppPaths::serviceLogsDir();
    Q_INVOKABLE void clearLogs();
    // The report archive in the download folder (else the data folder).
    Q_INVOKABLE void createReport();
    Q_INVOKABLE QStringList localAddresses() const;
    Q_INVOKABLE void sendLogs(const QString &note, const QString &extra = QString());
    Q_INVOKABLE void sendCrashReport(bool always);
    Q_INVOKABLE void declineCrashReport();
    void offerCpuReport(const QString &report);
    Q_INVOKABLE void sendCpuReport(bool always);
    Q_INVOKABLE void declineCpuReport();
    QString reportSummary() const;
    QString appCpuReport(double cores) const;
    QString withoutHwid(const QString &text) const;
    // The device model for telemetry: the kind of machine, not its name.
    QString deviceWithoutHostName() const;
    void reportPluginError(const QString &message, const QString &stack, const QString &log);
    QString telemetryMode() const;
    void pingTelemetry();

    // ---- Routing profiles and their owners (AppControllerRouting.cpp) ----
    QVariantList geoDownloads() const;
    // The profile that applies to the selected server; empty when none.
    QString activeRoutingName() const;
    Q_INVOKABLE QString setRoutingField(const QString &ownerId, const QString &name, const QString &key,
                                        const QVariant &value);
    Q_INVOKABLE QString routingRules(const QString &ownerId, const QString &name, const QString &outbound) const;
    Q_INVOKABLE void saveRoutingRules(const QString &ownerId, const QString &name, const QString &outbound,
                                      const QString &text);
    Q_INVOKABLE bool hasRoutingDefaults(const QString &ownerId, const QString &name) const;
    Q_INVOKABLE QString routingDefaultRules(const QString &ownerId, const QString &name, const QString &outbound) const;
    Q_INVOKABLE void toggleRoutingTag(const QString &ownerId, const QString &name, const QString &outbound,
                                      const QString &tag);
    Q_INVOKABLE void deleteRoutingProfile(const QString &ownerId, const QString &name);
    Q_INVOKABLE void refreshRoutingGeo(const QString &ownerId, const QString &name);
    Q_INVOKABLE void setRoutingIgnore(const QString &ownerId, bool ignore);
    Q_INVOKABLE QString exportRoutingProfile(const QString &ownerId, const QString &name, bool asLink = true) const;
    Q_INVOKABLE void dismissGeo(const QString &profileId);
    Q_INVOKABLE void retryGeo(const QString &profileId);
    Q_INVOKABLE void openRoutingProfile(const QString &profileId);
    Q_INVOKABLE void connectWithoutRouting();
    Q_INVOKABLE bool validCidr(const QString &text) const;
    // A routing link or routing JSON: "off" switches the owner's routing
    // off; a profile waits for an owner (asked for when none is given) and,
    // when the name is taken, for the answer to the replace question.
    Q_INVOKABLE void importRouting(const QString &text, const QString &ownerId = QString());
    Q_INVOKABLE void importRoutingQr(const QUrl &file);
    Q_INVOKABLE void chooseRoutingOwner(const QString &ownerId);
    Q_INVOKABLE void confirmRoutingReplace(bool replace);
    Q_INVOKABLE void copyRouting(const QString &fromOwner, const QString &fromName, const QString &toOwner);
    // A new routing profile of the owner; the error text, empty on success.
    Q_INVOKABLE QString createRoutingProfile(const QString &ownerId, const QString &name);
    Q_INVOKABLE void selectRoutingProfile(const QString &ownerId, const QString &name);
    Q_INVOKABLE bool setRoutingEnabled(const QString &ownerId, bool enabled);
    Q_INVOKABLE void exportSelectedRouting(const QString &ownerId);
    Q_INVOKABLE void askRouting(const QString &kind, const QVariantMap &args);
    Q_INVOKABLE QVariantMap failedGeoProfile() const { return m_failedGeo; }
    Q_INVOKABLE void updateFailedGeo();
    Q_INVOKABLE QVariantMap routingTags(const QString &ownerId, const QString &name, const QString &kind) const;
    Q_INVOKABLE QVariantMap routingProfileInfo(const QString &ownerId, const QString &name) const;
    Q_INVOKABLE QVariantMap routingOwner(const QString &ownerId) const;
    Q_INVOKABLE QVariantList routingLibrary() const;
    Q_INVOKABLE QVariantList routingOwnerChoices() const;
    Q_INVOKABLE QVariantList routingCopySources(const QString &ownerId) const;
    // The fixed choices and texts of the routing pages, so that no page keeps
    // its own copy of them.
    Q_INVOKABLE QStringList routeOrders() const;
    Q_INVOKABLE QStringList domainStrategies() const;
    Q_INVOKABLE QStringList lanNetworks() const;
    // The public resolvers a new profile's DNS starts from:
    // {remoteIp, remoteDoh, domesticIp, domesticDoh}.
    Q_INVOKABLE QVariantMap dnsPlaceholders() const;
    // The maker's page on routing; empty when this build names none.
    Q_INVOKABLE QString routingDocsUrl() const;
    Q_INVOKABLE bool isTestMode() const { return m_testMode; }

    // ---- The core service: install, uninstall, reset (AppControllerService.cpp) ----
    // Also while a new service is waited for: a second install would race it.
    bool serviceBusy() const { return m_service->busy() || m_awaitingService; }
    Q_INVOKABLE void installService(bool connectAfter = false);
    Q_INVOKABLE void uninstallService();
    Q_INVOKABLE void resetService();
    Q_INVOKABLE void resetTunnel();
    // How often and how far apart the new service is pinged after an install.
    int serviceWaitAttempts = 25;
    int serviceWaitGapMs = 200;

    // ---- Interceptors and the TUN template (AppControllerInterceptors.cpp) ----
    enum ConflictNotice { Fresh = 0, Reconnect = 1 };
    QString interceptor() const { return m_interceptor; }
    QStringList interceptorPrograms() const { return m_interceptorPrograms; }
    void checkInterceptors(int reason);
    void setInterceptor(const QString &name, const QStringList &programs);
    Q_INVOKABLE void stopInterceptors();
    Q_INVOKABLE void requestTunTemplate();
    Q_INVOKABLE QString tunCustomProblem(const QString &text) const;

signals:
    void showRequested();
    void quitRequested();
    void notificationRequested(const QString &title, const QString &text);
    void zoomRequested(int direction);
    void messageChanged();
    void pendingReconnectChanged();
    void launchAtLoginChanged();
    void autoCredentialsChanged();
    void deviceChanged();
    void crashPendingChanged();
    void cpuReportPendingChanged();
    void pingsChanged();
    void pingingGroupsChanged();
    // One server's test has ended (its delay, or -1).
    void delayMeasured(const QString &profileId);
    void selectionChanged();
    void hasDataChanged();
    void dataRevisionChanged();
    void routingChanged();
    void geoChanged();
    void refreshingChanged();
    void serviceBusyChanged();
    void trafficSummaryChanged();
    void interceptorChanged();
    void interceptorFound();
    void logsSent(const QString &code, const QString &error);
    void tunTemplateReady(const QString &config, const QString &error);
    void importFailed(const QString &reason, const QString &text);
    void subscriptionResetRequested(const QString &url, const QString &name, bool hideSettings, bool allowInsecure);
    void routingAsked(const QString &kind, const QVariantMap &args);
    void routingOpened(const QString &ownerId, const QString &name);
    void editRequested(const QString &profileId);
    void shareQrRequested(const QString &profileId, const QString &name);
    void subscriptionRequested(const QString &id, const QString &what);
    void clockSkewFound();
    void clockSkewChanged();
    void manualServerAdded(const QString &error);
    void profileSaved(const QString &profileId, const QString &error);

private:
    // Construction steps (AppController.cpp).
    void setHooks();
    void connectReactions();
    void restoreUpdateGate();
    void prepareCore();
    void coreReady(const QString &error);
    // Reactions to the services (AppControllerReactions.cpp).
    void onStatusChanged();
    void onSettingChanged(const QString &key);
    void onConnectFailed(const QString &error, const QString &mode);
    void onDataChanged();
    // Moves a running connection to the selected server when it runs on
    // another one; without one, a new selection drops the error the last
    // connection left, which was about another server.
    void followSelection();
    void onUpdaterChanged();
    QStringList relayConfigs() const;
    Telemetry::ClientInfo clientInfo() const;
    QString downloadProxy() const;
    void applyDelay(const QString &profileId, qint64 ms);
    void cancelDelays(const QSet<QString> &profileIds);
    void cancelGroupDelays(const QString &groupId);
    void cancelDeletedDelays();
    // Servers (AppController{Delays,Import,Subscriptions}.cpp).
    static QString serversAddedText(int count);
    // What an import's message adds to the count: the entries left out and
    // the links whose certificate setting isn't used; empty when neither.
    QString importNotes(const QSet<QString> &knownProfiles, const QString &subscriptionId) const;
    bool pingShownAs(const QString &profileId, QLatin1String setting, const QString Subscription::*field,
                     const QString &value) const;
    void pollNetwork(quint64 generation);
    // Routing questions (AppControllerRouting.cpp).
    void finishRoutingImport(const QString &ownerId, bool replace);
    void routingOutcome(const RoutingManager::Outcome &outcome, int skipped);
    void onGeoFailed(const QString &text);
    // The wait for a newly installed service (AppControllerService.cpp).
    void awaitInstalledService(bool reconnect);
    void setAwaitingService(bool value);

    bool m_startedByAutostart = false;
    bool m_testMode = false;
    bool m_pendingReconnect = false;
    bool m_headless = false;
    bool m_started = false;
    // A check's gate waits for the automatic download it started.
    bool m_gateAfterDownload = false;
    // From an install's start until its service answers or is given up on.
    bool m_awaitingService = false;
    QString m_testClipboard;
    QImage m_testClipboardImage;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<TrafficStats> m_traffic;
    std::unique_ptr<ProfileRepository> m_repository;
    std::unique_ptr<ConnectionOptions> m_options;
    std::unique_ptr<ProviderHeadersHook> m_providerHeaders;
    std::unique_ptr<CoreClient> m_core;
    std::unique_ptr<ServiceManager> m_service;
    std::unique_ptr<ConnectionManager> m_connection;
    std::unique_ptr<RoutingManager> m_routing;
    std::unique_ptr<Pinger> m_pinger;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<Promo> m_promo;
    std::unique_ptr<ServerListModel> m_servers;
    std::unique_ptr<Telemetry> m_telemetry;
    QString m_pendingCrashReport;
    QString m_pendingCpuReport;
    CpuWatch m_cpuWatch;
    SleepWatch m_sleepWatch;
    quint64 m_wakeGeneration = 0;
    qint64 m_startedAtMs = 0;
    QTimer m_telemetryTimer;
    DeviceIdentity m_realDevice;
    QVariantMap m_pings;
    int m_pingRevision = 0;
    // Tests under way: each one's group, and how many each group has.
    QHash<QString, QString> m_pingGroupOf;
    QHash<QString, int> m_pingingGroups;
    int m_routingRevision = 0;
    int m_dataRevision = 0;
    // The selection the last followSelection saw (at first, the stored one).
    QString m_followedId;
    QVariantMap m_failedGeo;
    // The routing question that waits for the user: an import that waits for
    // its owner or for the replace answer, or a copy that waits for the
    // replace answer. At most one is pending.
    std::optional<RoutingImport> m_pendingImport;
    QString m_pendingOwner;
    QVariantMap m_pendingCopy;
    QString m_message;
    QTimer m_messageTimer;
    bool m_interceptorAnnounced = false;
    bool m_freshConnection = true;
    QString m_interceptor;
    QStringList m_interceptorPrograms;
    QTimer m_backgroundTimer;
    QTimer m_promoTimer;
    QTimer m_rebuildTimer;
    QString m_perAppMode;
    int m_clockSkewMinutes = 0;
    bool m_clockDialogShown = false;
};

} // namespace tavrine
