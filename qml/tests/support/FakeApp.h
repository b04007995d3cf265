// Stand-ins for the root-context objects the interface reads (`App` with
// its connection and updater, `Tray`), for the QML tests and the screenshot
// tour host. Settings are the real settings store on a private file; every
// call the interface makes is recorded in `calls` as "name|arg|arg...".
#pragma once

#include "FakeRouting.h"
#include "settings/Settings.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QWindow;

namespace tavrine::test {

class FakeConnection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "called killAnswer")
    Q_PROPERTY(int state MEMBER state NOTIFY statusChanged)
    Q_PROPERTY(QString error MEMBER error NOTIFY statusChanged)
    Q_PROPERTY(QString profileName MEMBER profileName NOTIFY statusChanged)
    Q_PROPERTY(qint64 since MEMBER since NOTIFY statusChanged)
    Q_PROPERTY(QVariantMap traffic MEMBER traffic NOTIFY trafficChanged)
    Q_PROPERTY(QVariantMap exitIp MEMBER exitIp NOTIFY exitIpChanged)
    // Test only: what killPortOwner() answers.
    Q_PROPERTY(QString killAnswer MEMBER killAnswer)

public:
    using QObject::QObject;
    QString killAnswer;
    int state = 0;
    QString error;
    QString profileName;
    qint64 since = 0;
    QVariantMap traffic;
    QVariantMap exitIp;

    Q_INVOKABLE void connectSelected();
    Q_INVOKABLE QString killPortOwner(qint64 pid);
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void clearError();

signals:
    void statusChanged();
    void serverUnreachable(const QString &profileId, const QString &name);
    void portBusy(int port, const QString &name, qint64 pid, const QString &path);
    void trafficIntercepted(const QString &product, const QString &file, const QStringList &ourFiles);
    void trafficChanged();
    void exitIpChanged();
    void called(const QString &call);
};

// The server list as the screens read it: rows set whole by a test, each a
// map of roles; the filter, folding and reset signals behave as the real
// model's do towards a view.
class FakeServers : public QAbstractListModel {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "setRows setRow called")
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool empty MEMBER empty NOTIFY emptyChanged)
    Q_PROPERTY(bool allCollapsed MEMBER allCollapsed NOTIFY collapsedChanged)

public:
    using QAbstractListModel::QAbstractListModel;
    bool empty = true;
    bool allCollapsed = false;

    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    // Replaces every row (a reset, as the real model's rebuild).
    Q_INVOKABLE void setRows(const QVariantList &rows);
    // Changes roles of one row in place.
    Q_INVOKABLE void setRow(int row, const QVariantMap &values);
    Q_INVOKABLE void toggleAll();
    Q_INVOKABLE void toggleGroup(const QString &groupId);
    // Three subscriptions and the hand-added group holding `total` servers,
    // with traffic, expiry and a mix of flags (some without a picture).
    static QVariantList sampleRows(int total);
    const QList<QVariantMap> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void filterChanged();
    void emptyChanged();
    void collapsedChanged();
    void called(const QString &call);

private:
    QString m_filter;
    QList<QVariantMap> m_rows;
};

class FakePromo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList cards MEMBER cards NOTIFY changed)

public:
    using QObject::QObject;
    QVariantList cards;

signals:
    void changed();
};

class FakeUpdater : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "called")
    Q_PROPERTY(QString state MEMBER state NOTIFY changed)
    Q_PROPERTY(QString gate MEMBER gate NOTIFY changed)
    Q_PROPERTY(double progress MEMBER progress NOTIFY changed)
    Q_PROPERTY(QString version MEMBER version NOTIFY changed)
    Q_PROPERTY(QString error MEMBER error NOTIFY changed)
    Q_PROPERTY(QVariantMap notes MEMBER notes NOTIFY changed)

public:
    using QObject::QObject;
    QString state = QStringLiteral("idle");
    QString gate;
    double progress = 0;
    QString version;
    QString error;
    QVariantMap notes;

    Q_INVOKABLE void install();
    Q_INVOKABLE void check();

signals:
    void changed();
    void called(const QString &call);
};

// The core client's values that the about and logs pages show.
class FakeCore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool viaService MEMBER viaService NOTIFY viaServiceChanged)
    Q_PROPERTY(QString engineVersion MEMBER engineVersion NOTIFY engineVersionChanged)

public:
    using QObject::QObject;
    bool viaService = false;
    QString engineVersion;

signals:
    void viaServiceChanged();
    void engineVersionChanged();
};

// The application log's signal; a test emits `added` itself.
class FakeLog : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void added(const QString &text);
};

class FakeApp : public QObject {
    Q_OBJECT
    // Members a test drives or reads; the real controller has none of them
    // (its game mode is fixed at start, its display answers come from the
    // desktop).
    Q_CLASSINFO("TestOnly", "darkAnswer accentAnswer answersChanged calls callsChanged clearCalls providers "
                            "setPing gameModeChanged settingsChanged logs logsChanged messageMs "
                            "addressesAnswer buildDateChanged telemetryEnabledChanged "
                            "processesAnswer tunProblemAnswer packagedChanged "
                            "docsUrlChanged")
    Q_PROPERTY(QObject *settings READ settings CONSTANT)
    Q_PROPERTY(QObject *connection READ connection CONSTANT)
    Q_PROPERTY(QObject *updater READ updater CONSTANT)
    Q_PROPERTY(bool hasData MEMBER m_hasData NOTIFY hasDataChanged)
    Q_PROPERTY(bool gameMode MEMBER m_gameMode NOTIFY gameModeChanged)
    Q_PROPERTY(QString message MEMBER m_message NOTIFY messageChanged)
    Q_PROPERTY(bool crashPending MEMBER m_crashPending NOTIFY crashPendingChanged)
    Q_PROPERTY(bool cpuReportPending MEMBER m_cpuReportPending NOTIFY cpuReportPendingChanged)
    Q_PROPERTY(QString interceptor MEMBER m_interceptor NOTIFY interceptorChanged)
    Q_PROPERTY(QStringList interceptorPrograms MEMBER m_interceptorPrograms NOTIFY interceptorChanged)
    Q_PROPERTY(QString docsUrl MEMBER m_docsUrl NOTIFY docsUrlChanged)
    Q_PROPERTY(int clockSkewMinutes MEMBER m_clockSkewMinutes NOTIFY clockSkewChanged)
    // What systemDark() and systemAccent() answer.
    Q_PROPERTY(bool darkAnswer MEMBER m_darkAnswer NOTIFY answersChanged)
    Q_PROPERTY(QString accentAnswer MEMBER m_accentAnswer NOTIFY answersChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(bool pendingReconnect MEMBER m_pendingReconnect NOTIFY pendingReconnectChanged)
    Q_PROPERTY(int dataRevision MEMBER m_dataRevision NOTIFY dataRevisionChanged)
    Q_PROPERTY(int pingRevision MEMBER m_pingRevision NOTIFY pingsChanged)
    // Delay results by server id, and what each server's provider asks
    // for: {"result": "ICON"|"TIME", "color": "LATENCY"|"AVAILABILITY"}.
    Q_PROPERTY(QVariantMap pings MEMBER m_pings NOTIFY pingsChanged)
    Q_PROPERTY(QVariantMap providers MEMBER m_providers)
    Q_PROPERTY(QObject *servers READ servers CONSTANT)
    Q_PROPERTY(QObject *promo READ promo CONSTANT)
    Q_PROPERTY(QString selectedId MEMBER m_selectedId NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedName MEMBER m_selectedName NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedFlag MEMBER m_selectedFlag NOTIFY selectionChanged)
    Q_PROPERTY(bool serviceBusy MEMBER m_serviceBusy NOTIFY serviceBusyChanged)
    Q_PROPERTY(QVariantMap device MEMBER m_device NOTIFY deviceChanged)
    Q_PROPERTY(QVariantMap realDevice MEMBER m_realDevice CONSTANT)
    Q_PROPERTY(QStringList refreshing MEMBER m_refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QVariantList geoDownloads MEMBER m_geoDownloads NOTIFY geoChanged)
    // Groups whose delay test runs, as groupPinging() answers.
    Q_PROPERTY(QStringList pingingGroups MEMBER m_pingingGroups NOTIFY pingingGroupsChanged)
    Q_PROPERTY(QObject *core READ core CONSTANT)
    Q_PROPERTY(QObject *log READ log CONSTANT)
    Q_PROPERTY(QString version MEMBER m_version CONSTANT)
    Q_PROPERTY(QString buildDate MEMBER m_buildDate NOTIFY buildDateChanged)
    Q_PROPERTY(bool telemetryEnabled MEMBER m_telemetryEnabled NOTIFY telemetryEnabledChanged)
    Q_PROPERTY(QString supportMail MEMBER m_supportMail CONSTANT)
    Q_PROPERTY(QString iconSetNotice MEMBER m_iconSetNotice CONSTANT)
    Q_PROPERTY(QVariantMap trafficSummary MEMBER m_trafficSummary NOTIFY trafficSummaryChanged)
    // Test only: what readLog() answers, by log name.
    Q_PROPERTY(QVariantMap logs MEMBER m_logs NOTIFY logsChanged)
    // Test only: the duration showMessage() was last given.
    Q_PROPERTY(int messageMs MEMBER m_messageMs NOTIFY messageChanged)
    // The settings pages: the routing name a test sets.
    Q_PROPERTY(QString activeRoutingName MEMBER m_activeRoutingName NOTIFY routingChanged)
    // Test-only: what localAddresses() answers.
    Q_PROPERTY(QStringList addressesAnswer MEMBER m_addressesAnswer NOTIFY answersChanged)
    // The tunnel pages. A test sets whether the program counts as
    // installed, what runningProcesses() and tunCustomProblem() answer.
    Q_PROPERTY(bool isPackaged MEMBER m_isPackaged NOTIFY packagedChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QStringList autoCredentials READ autoCredentials NOTIFY autoCredentialsChanged)
    Q_PROPERTY(QStringList autoHttpCredentials READ autoHttpCredentials NOTIFY autoCredentialsChanged)
    Q_PROPERTY(QVariantList processesAnswer MEMBER m_processesAnswer NOTIFY answersChanged)
    Q_PROPERTY(QString tunProblemAnswer MEMBER m_tunProblemAnswer NOTIFY answersChanged)
    // The routing pages: an in-memory store behind the controller's calls.
    Q_PROPERTY(int routingRevision MEMBER m_routingRevision NOTIFY routingChanged)

public:
    explicit FakeApp(const QString &settingsPath, QObject *parent = nullptr);

    Settings *settingsStore() const { return m_settings; }
    QObject *settings() const { return m_settings; }
    QObject *connection() const { return m_connection; }
    QObject *updater() const { return m_updater; }
    QObject *core() const { return m_core; }
    QObject *log() const { return m_log; }
    QStringList calls() const { return m_calls; }

    Q_INVOKABLE void clearCalls();
    Q_INVOKABLE bool systemDark();
    Q_INVOKABLE QString systemAccent();
    Q_INVOKABLE void setDarkTitleBar(QWindow *window, bool dark);
    Q_INVOKABLE void showKeyboard();
    Q_INVOKABLE void importText(const QString &text);
    Q_INVOKABLE void addSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure);
    Q_INVOKABLE void resetAndAddSubscription(const QString &url, const QString &name, bool hideSettings,
                                             bool allowInsecure);
    Q_INVOKABLE void createReport();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void grabWindow(QWindow *window, const QString &path);
    Q_INVOKABLE QString createRoutingProfile(const QString &ownerId, const QString &name);
    Q_INVOKABLE void saveRoutingRules(const QString &ownerId, const QString &name, const QString &outbound,
                                      const QString &text);
    Q_INVOKABLE void showMessage(const QString &text, int ms = 3500);
    Q_INVOKABLE void consumeMessage();
    Q_INVOKABLE QString clipboardText();
    Q_INVOKABLE void openUrl(const QString &url);
    Q_INVOKABLE void copyText(const QString &text);
    Q_INVOKABLE void stopInterceptors();
    Q_INVOKABLE void connectFastestExcept(const QString &profileId);
    Q_INVOKABLE void declineCrashReport();
    Q_INVOKABLE void sendCrashReport(bool always);
    Q_INVOKABLE void declineCpuReport();
    Q_INVOKABLE void sendCpuReport(bool always);
    Q_INVOKABLE void setSubscriptionOption(const QString &id, const QString &key, const QVariant &value);
    // The hand-entry form's real option lists.
    Q_INVOKABLE QVariantMap manualOptions() const;
    // Enough of one server and one subscription for the dialogs to open.
    Q_INVOKABLE QString qrImage(const QString &text) const;
    Q_INVOKABLE QString profileName(const QString &profileId) const;
    Q_INVOKABLE QVariantMap subscriptionInfo(const QString &id) const;
    Q_INVOKABLE void reconnectNow();
    Q_INVOKABLE QVariant pingOf(const QString &profileId) const;
    Q_INVOKABLE bool pingAsIcon(const QString &profileId) const;
    Q_INVOKABLE bool pingByAvailability(const QString &profileId) const;
    // The servers screen's calls: recorded, and where the screen follows
    // the answer (selection, tunnel mode) done as the controller does.
    Q_INVOKABLE void select(const QString &profileId);
    Q_INVOKABLE void connectTo(const QString &profileId);
    Q_INVOKABLE void pingProfiles(const QStringList &ids);
    Q_INVOKABLE void pingAll();
    Q_INVOKABLE void pingGroup(const QString &groupId);
    Q_INVOKABLE bool groupPinging(const QString &groupId) const;
    Q_INVOKABLE void refresh(const QString &subscriptionId);
    Q_INVOKABLE void togglePin(const QString &subscriptionId);
    Q_INVOKABLE void openSubscription(const QString &id, const QString &what);
    Q_INVOKABLE QString subscriptionUrl(const QString &id) const;
    Q_INVOKABLE void deleteSubscription(const QString &id);
    Q_INVOKABLE void deleteManualServers();
    Q_INVOKABLE void deleteProfile(const QString &profileId);
    Q_INVOKABLE QString shareText(const QString &profileId) const;
    Q_INVOKABLE QString editableJson(const QString &profileId) const;
    Q_INVOKABLE void editProfile(const QString &profileId);
    // The editing dialogs' calls: recorded; the checks answer as the
    // controller's do.
    Q_INVOKABLE void saveProfileJson(const QString &profileId, const QString &name, const QString &json);
    Q_INVOKABLE void addManualServer(const QVariantMap &fields);
    Q_INVOKABLE QVariantMap manualProblem(const QVariantMap &fields) const;
    Q_INVOKABLE void editSubscription(const QString &id, const QString &title, const QString &url, bool hideSettings,
                                      bool encrypted, bool allowInsecure, bool hwidInCookie);
    Q_INVOKABLE void setSubscriptionDevice(const QString &id, const QString &hwid, const QString &os,
                                           const QString &osVersion, const QString &model);
    Q_INVOKABLE void setDevice(const QString &hwid, const QString &os, const QString &osVersion, const QString &model);
    Q_INVOKABLE QString randomHwid() const;
    Q_INVOKABLE bool validDeviceValue(const QString &value) const;
    Q_INVOKABLE QString importFile(const QUrl &file);
    Q_INVOKABLE QString filePath(const QUrl &url) const;
    Q_INVOKABLE void installService(bool connectAfter);
    Q_INVOKABLE void setTunnelMode(bool tun, bool systemProxy);
    Q_INVOKABLE void setPing(const QString &profileId, const QVariant &value);
    // The tray menu's lists, read from the server list's rows: a group
    // per header, its servers the rows under it.
    Q_INVOKABLE QVariantList serverGroups() const;
    Q_INVOKABLE QVariantList serverEntries(const QString &groupId = QString()) const;
    // The geo download strip and dialog: recorded only.
    Q_INVOKABLE void retryGeo(const QString &profileId);
    Q_INVOKABLE void dismissGeo(const QString &profileId);
    Q_INVOKABLE void openRoutingProfile(const QString &profileId);
    // The logs, statistics and about pages: recorded; readLog answers
    // from `logs`, clearLogs empties it but for the service's log.
    Q_INVOKABLE QString readLog(const QString &which) const;
    Q_INVOKABLE void clearLogs();
    Q_INVOKABLE void sendLogs(const QString &note, const QString &extra = QString());
    Q_INVOKABLE void checkUpdates();
    // The settings pages' calls: recorded; perAppLimit and randomHwid
    // answer as the controller does.
    Q_INVOKABLE QString perAppLimit(const QString &tunnelMode, const QString &tunProvider,
                                    const QString &tunCustom) const;
    Q_INVOKABLE QStringList localAddresses() const;
    Q_INVOKABLE void restart();
    Q_INVOKABLE void resetUserData();
    Q_INVOKABLE void resetSettings();
    Q_INVOKABLE void resetTunnel();
    Q_INVOKABLE void resetService();
    Q_INVOKABLE void resetTraffic();
    // The tunnel pages' calls: recorded; validCidr answers as the
    // controller does, the generated accounts are read from the settings.
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool on);
    QStringList autoCredentials() const;
    QStringList autoHttpCredentials() const;
    Q_INVOKABLE QVariantList runningProcesses() const;
    Q_INVOKABLE void requestTunTemplate();
    Q_INVOKABLE QString tunCustomProblem(const QString &text) const;
    Q_INVOKABLE bool validCidr(const QString &text) const;
    // The routing pages' calls: recorded, and answered from the in-memory
    // routing store (FakeRouting).
    Q_INVOKABLE QVariantList routingLibrary() const;
    Q_INVOKABLE QVariantMap routingOwner(const QString &ownerId) const;
    Q_INVOKABLE QVariantMap routingProfileInfo(const QString &ownerId, const QString &name) const;
    Q_INVOKABLE QString routingRules(const QString &ownerId, const QString &name, const QString &outbound) const;
    Q_INVOKABLE QVariantMap routingTags(const QString &ownerId, const QString &name, const QString &kind) const;
    Q_INVOKABLE QVariantList routingOwnerChoices() const;
    Q_INVOKABLE QVariantList routingCopySources(const QString &ownerId) const;
    Q_INVOKABLE QStringList routeOrders() const;
    Q_INVOKABLE QStringList domainStrategies() const;
    Q_INVOKABLE QStringList lanNetworks() const;
    Q_INVOKABLE QVariantMap dnsPlaceholders() const;
    Q_INVOKABLE QString routingDocsUrl() const;
    Q_INVOKABLE bool isTestMode() const;
    Q_INVOKABLE bool hasRoutingDefaults(const QString &ownerId, const QString &name) const;
    Q_INVOKABLE QString routingDefaultRules(const QString &ownerId, const QString &name, const QString &outbound) const;
    Q_INVOKABLE QString setRoutingField(const QString &ownerId, const QString &name, const QString &key,
                                        const QVariant &value);
    Q_INVOKABLE void toggleRoutingTag(const QString &ownerId, const QString &name, const QString &outbound,
                                      const QString &tag);
    Q_INVOKABLE void deleteRoutingProfile(const QString &ownerId, const QString &name);
    Q_INVOKABLE void refreshRoutingGeo(const QString &ownerId, const QString &name);
    Q_INVOKABLE void setRoutingIgnore(const QString &ownerId, bool ignore);
    Q_INVOKABLE QString exportRoutingProfile(const QString &ownerId, const QString &name, bool asLink = true) const;
    Q_INVOKABLE void importRouting(const QString &text, const QString &ownerId = QString());
    Q_INVOKABLE void importRoutingQr(const QUrl &file);
    Q_INVOKABLE void chooseRoutingOwner(const QString &ownerId);
    Q_INVOKABLE void confirmRoutingReplace(bool replace);
    Q_INVOKABLE void copyRouting(const QString &fromOwner, const QString &fromName, const QString &toOwner);
    Q_INVOKABLE void selectRoutingProfile(const QString &ownerId, const QString &name);
    Q_INVOKABLE bool setRoutingEnabled(const QString &ownerId, bool enabled);
    Q_INVOKABLE void askRouting(const QString &kind, const QVariantMap &args);
    Q_INVOKABLE void updateFailedGeo();
    Q_INVOKABLE void connectWithoutRouting();

    QObject *servers() const { return m_servers; }
    QObject *promo() const { return m_promo; }

    void record(const QString &call);

signals:
    void settingsChanged();
    // Never emitted here: the dialogs listen for them.
    void manualServerAdded(const QString &error);
    void profileSaved(const QString &profileId, const QString &error);
    void hasDataChanged();
    void gameModeChanged();
    void messageChanged();
    void crashPendingChanged();
    void cpuReportPendingChanged();
    void interceptorChanged();
    void clockSkewChanged();
    void answersChanged();
    void callsChanged();
    void pendingReconnectChanged();
    void dataRevisionChanged();
    void pingsChanged();
    void pingingGroupsChanged();
    void selectionChanged();
    void serviceBusyChanged();
    void deviceChanged();
    void refreshingChanged();
    void geoChanged();
    void buildDateChanged();
    void telemetryEnabledChanged();
    void docsUrlChanged();
    void trafficSummaryChanged();
    void logsChanged();
    // A test emits it as the controller's answer to sendLogs().
    void logsSent(const QString &code, const QString &error);
    void routingChanged();
    void packagedChanged();
    void launchAtLoginChanged();
    void autoCredentialsChanged();
    // A test emits it as the controller's answer to requestTunTemplate().
    void tunTemplateReady(const QString &config, const QString &error);

    void showRequested();
    void quitRequested();
    void editRequested(const QString &profileId);
    void shareQrRequested(const QString &profileId, const QString &name);
    void subscriptionRequested(const QString &id, const QString &what);
    void subscriptionResetRequested(const QString &url, const QString &name, bool hideSettings, bool allowInsecure);
    void routingOpened(const QString &ownerId, const QString &name);
    void routingAsked(const QString &kind, const QVariantMap &args);
    void zoomRequested(int direction);
    void importFailed(const QString &reason, const QString &text);
    void interceptorFound();
    void clockSkewFound();

private:
    Settings *m_settings;
    FakeConnection *m_connection;
    FakeUpdater *m_updater;
    bool m_hasData = false;
    bool m_gameMode = false;
    QString m_message;
    bool m_crashPending = false;
    bool m_cpuReportPending = false;
    QString m_interceptor;
    QStringList m_interceptorPrograms;
    QString m_docsUrl;
    int m_clockSkewMinutes = 0;
    bool m_darkAnswer = true;
    QString m_accentAnswer;
    QStringList m_calls;
    bool m_pendingReconnect = false;
    int m_dataRevision = 0;
    int m_pingRevision = 0;
    QVariantMap m_pings;
    QVariantMap m_providers;
    FakeServers *m_servers;
    FakePromo *m_promo;
    QString m_selectedId;
    QString m_selectedName;
    QString m_selectedFlag;
    bool m_serviceBusy = false;
    QVariantMap m_device;
    QVariantMap m_realDevice;
    QStringList m_refreshing;
    QVariantList m_geoDownloads;
    QStringList m_pingingGroups;
    FakeCore *m_core;
    FakeLog *m_log;
    QString m_version = QStringLiteral("1.4.2");
    QString m_buildDate = QStringLiteral("12.12.2026");
    bool m_telemetryEnabled = true;
    QString m_supportMail = QStringLiteral("help@tavrine.test");
    QString m_iconSetNotice = QStringLiteral("ISC License\n\nCopyright (c) for portions of the icon set.");
    QVariantMap m_trafficSummary;
    QVariantMap m_logs;
    int m_messageMs = 0;
    QString m_activeRoutingName;
    QStringList m_addressesAnswer;
    bool m_isPackaged = true;
    QVariantList m_processesAnswer;
    QString m_tunProblemAnswer;
    FakeRouting m_routing;
    int m_routingRevision = 0;
    void routingEdited();

    // The answer of the two display queries: the setting unless it leaves
    // the choice to the server's provider.
    bool providerChoice(const QString &profileId, QLatin1String settingKey, const QString &field,
                        const QString &value) const;
};

class FakeTray : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "testWorkArea testPresent")
    Q_PROPERTY(QString tooltip MEMBER tooltip NOTIFY tooltipChanged)
    Q_PROPERTY(bool connected MEMBER connected NOTIFY connectedChanged)
    Q_PROPERTY(bool memeFace MEMBER memeFace NOTIFY memeFaceChanged)
    // Test-only (the real tray has no such member): when valid, what
    // workArea() answers for every point.
    Q_PROPERTY(QRect testWorkArea MEMBER testWorkArea)
    // Test-only: what present() answers.
    Q_PROPERTY(bool testPresent MEMBER testPresent)

public:
    using QObject::QObject;
    QString tooltip;
    bool connected = false;
    bool memeFace = false;
    QRect testWorkArea;
    bool testPresent = true;
    // What cursor() answers.
    QPoint cursorAnswer;

    Q_INVOKABLE QPoint cursor() const { return cursorAnswer; }
    Q_INVOKABLE bool present() const { return testPresent; }
    // The screen's available area at the point; the whole screen less 48
    // pixels at the bottom when nothing is reserved.
    Q_INVOKABLE QRect workArea(QPoint at) const;
    Q_INVOKABLE void setGeometry(QWindow *window, QRect rect) const;

signals:
    void tooltipChanged();
    void connectedChanged();
    void memeFaceChanged();
    void openRequested();
    void menuRequested(QPoint at);
};

} // namespace tavrine::test
