// Stand-ins for the root-context objects the interface reads (`App` with
// its connection and updater, `Tray`), for the QML tests and the screenshot
// tour host. Settings are the real settings store on a private file; every
// call the interface makes is recorded in `calls` as "name|arg|arg...".
#pragma once

#include "FakeRouting.h"
#include "StandInValues.h"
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
    Q_CLASSINFO("TestOnly", "put called killAnswer")
    Q_PROPERTY(int state READ state NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY statusChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY statusChanged)
    Q_PROPERTY(qint64 since READ since NOTIFY statusChanged)
    Q_PROPERTY(QVariantMap traffic READ traffic NOTIFY trafficChanged)
    Q_PROPERTY(QVariantMap exitIp READ exitIp NOTIFY exitIpChanged)
    // Test only: what killPortOwner() answers.
    Q_PROPERTY(QString killAnswer MEMBER killAnswer)

public:
    // Test only: sets a read-only property below (the real one is
    // read-only too) and emits its change.
    Q_INVOKABLE void put(const QString &name, const QVariant &value)
    {
        bindValues();
        m_values.put(this, name, value);
    }
    QString error() const { return m_error; }
    QVariantMap exitIp() const { return m_exitIp; }
    QString profileName() const { return m_profileName; }
    QString mode() const { return m_mode; }
    qint64 since() const { return m_since; }
    int state() const { return m_state; }
    QVariantMap traffic() const { return m_traffic; }

    using QObject::QObject;
    QString killAnswer;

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

private:
    void bindValues()
    {
        m_values.bind("error", m_error);
        m_values.bind("exitIp", m_exitIp);
        m_values.bind("profileName", m_profileName);
        m_values.bind("mode", m_mode);
        m_values.bind("since", m_since);
        m_values.bind("state", m_state);
        m_values.bind("traffic", m_traffic);
    }
    StandInValues m_values;
    QString m_error;
    QVariantMap m_exitIp;
    QString m_profileName;
    QString m_mode;
    qint64 m_since = 0;
    int m_state = 0;
    QVariantMap m_traffic;
};

// The server list as the screens read it: rows set whole by a test, each a
// map of roles; the filter, folding and reset signals behave as the real
// model's do towards a view.
class FakeServers : public QAbstractListModel {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "put setRows setRow called")
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(bool allCollapsed READ allCollapsed NOTIFY collapsedChanged)

public:
    // Test only: sets a read-only property below (the real one is
    // read-only too) and emits its change.
    Q_INVOKABLE void put(const QString &name, const QVariant &value)
    {
        bindValues();
        m_values.put(this, name, value);
    }
    bool allCollapsed() const { return m_allCollapsed; }
    bool empty() const { return m_empty; }

    using QAbstractListModel::QAbstractListModel;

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
    void bindValues()
    {
        m_values.bind("allCollapsed", m_allCollapsed);
        m_values.bind("empty", m_empty);
    }
    StandInValues m_values;
    bool m_allCollapsed = false;
    bool m_empty = true;
    QString m_filter;
    QList<QVariantMap> m_rows;
};

class FakePromo : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "put")
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

public:
    // Test only: sets a read-only property below (the real one is
    // read-only too) and emits its change.
    Q_INVOKABLE void put(const QString &name, const QVariant &value)
    {
        bindValues();
        m_values.put(this, name, value);
    }
    QVariantList cards() const { return m_cards; }

    using QObject::QObject;

signals:
    void changed();

private:
    void bindValues()
    {
        m_values.bind("cards", m_cards);
    }
    StandInValues m_values;
    QVariantList m_cards;
};

class FakeUpdater : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "put called")
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString gate READ gate NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantMap notes READ notes NOTIFY changed)

public:
    // Test only: sets a read-only property below (the real one is
    // read-only too) and emits its change.
    Q_INVOKABLE void put(const QString &name, const QVariant &value)
    {
        bindValues();
        m_values.put(this, name, value);
    }
    QString error() const { return m_error; }
    QString gate() const { return m_gate; }
    QVariantMap notes() const { return m_notes; }
    double progress() const { return m_progress; }
    QString state() const { return m_state; }
    QString version() const { return m_version; }

    using QObject::QObject;

    Q_INVOKABLE void install();
    Q_INVOKABLE void check();

signals:
    void changed();
    void called(const QString &call);

private:
    void bindValues()
    {
        m_values.bind("error", m_error);
        m_values.bind("gate", m_gate);
        m_values.bind("notes", m_notes);
        m_values.bind("progress", m_progress);
        m_values.bind("state", m_state);
        m_values.bind("version", m_version);
    }
    StandInValues m_values;
    QString m_error;
    QString m_gate;
    QVariantMap m_notes;
    double m_progress = 0;
    QString m_state = QStringLiteral("idle");
    QString m_version;
};

// The core client's values that the about and logs pages show.
class FakeCore : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "put")
    Q_PROPERTY(bool viaService READ viaService NOTIFY viaServiceChanged)
    Q_PROPERTY(QString engineVersion READ engineVersion NOTIFY engineVersionChanged)

public:
    // Test only: sets a read-only property below (the real one is
    // read-only too) and emits its change.
    Q_INVOKABLE void put(const QString &name, const QVariant &value)
    {
        bindValues();
        m_values.put(this, name, value);
    }
    QString engineVersion() const { return m_engineVersion; }
    bool viaService() const { return m_viaService; }

    using QObject::QObject;

signals:
    void viaServiceChanged();
    void engineVersionChanged();

private:
    void bindValues()
    {
        m_values.bind("engineVersion", m_engineVersion);
        m_values.bind("viaService", m_viaService);
    }
    StandInValues m_values;
    QString m_engineVersion;
    bool m_viaService = false;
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
    Q_CLASSINFO("TestOnly", "put darkAnswer accentAnswer answersChanged calls callsChanged clearCalls providers "
                            "setPing gameModeChanged settingsChanged logs logsChanged messageMs "
                            "addressesAnswer buildDateChanged telemetryEnabledChanged "
                            "processesAnswer tunProblemAnswer packagedChanged "
                            "docsUrlChanged")
    Q_PROPERTY(tavrine::Settings *settings READ settings CONSTANT)
    Q_PROPERTY(tavrine::test::FakeConnection *connection READ connection CONSTANT)
    Q_PROPERTY(tavrine::test::FakeUpdater *updater READ updater CONSTANT)
    Q_PROPERTY(bool hasData READ hasData NOTIFY hasDataChanged)
    Q_PROPERTY(bool gameMode READ gameMode NOTIFY gameModeChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool crashPending READ crashPending NOTIFY crashPendingChanged)
    Q_PROPERTY(bool cpuReportPending READ cpuReportPending NOTIFY cpuReportPendingChanged)
    Q_PROPERTY(QString interceptor READ interceptor NOTIFY interceptorChanged)
    Q_PROPERTY(QStringList interceptorPrograms READ interceptorPrograms NOTIFY interceptorChanged)
    Q_PROPERTY(QString docsUrl READ docsUrl NOTIFY docsUrlChanged)
    Q_PROPERTY(int clockSkewMinutes READ clockSkewMinutes NOTIFY clockSkewChanged)
    // What systemDark() and systemAccent() answer.
    Q_PROPERTY(bool darkAnswer MEMBER m_darkAnswer NOTIFY answersChanged)
    Q_PROPERTY(QString accentAnswer MEMBER m_accentAnswer NOTIFY answersChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(bool pendingReconnect READ pendingReconnect NOTIFY pendingReconnectChanged)
    Q_PROPERTY(int dataRevision READ dataRevision NOTIFY dataRevisionChanged)
    Q_PROPERTY(int pingRevision READ pingRevision NOTIFY pingsChanged)
    // Delay results by server id, and what each server's provider asks
    // for: {"result": "ICON"|"TIME", "color": "LATENCY"|"AVAILABILITY"}.
    Q_PROPERTY(QVariantMap pings READ pings NOTIFY pingsChanged)
    Q_PROPERTY(QVariantMap providers MEMBER m_providers)
    Q_PROPERTY(tavrine::test::FakeServers *servers READ servers CONSTANT)
    Q_PROPERTY(tavrine::test::FakePromo *promo READ promo CONSTANT)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedFlag READ selectedFlag NOTIFY selectionChanged)
    Q_PROPERTY(bool serviceBusy READ serviceBusy NOTIFY serviceBusyChanged)
    Q_PROPERTY(QVariantMap device READ device NOTIFY deviceChanged)
    Q_PROPERTY(QVariantMap realDevice MEMBER m_realDevice CONSTANT)
    Q_PROPERTY(QStringList refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QVariantList geoDownloads READ geoDownloads NOTIFY geoChanged)
    // Groups whose delay test runs, as groupPinging() answers.
    Q_PROPERTY(QStringList pingingGroups READ pingingGroups NOTIFY pingingGroupsChanged)
    Q_PROPERTY(tavrine::test::FakeCore *core READ core CONSTANT)
    Q_PROPERTY(tavrine::test::FakeLog *log READ log CONSTANT)
    Q_PROPERTY(QString version MEMBER m_version CONSTANT)
    Q_PROPERTY(QString buildDate READ buildDate NOTIFY buildDateChanged)
    Q_PROPERTY(bool telemetryEnabled READ telemetryEnabled NOTIFY telemetryEnabledChanged)
    Q_PROPERTY(QString supportMail MEMBER m_supportMail CONSTANT)
    Q_PROPERTY(QString iconSetNotice MEMBER m_iconSetNotice CONSTANT)
    Q_PROPERTY(QVariantMap trafficSummary READ trafficSummary NOTIFY trafficSummaryChanged)
    // Test only: what readLog() answers, by log name.
    Q_PROPERTY(QVariantMap logs MEMBER m_logs NOTIFY logsChanged)
    // Test only: the duration showMessage() was last given.
    Q_PROPERTY(int messageMs MEMBER m_messageMs NOTIFY messageChanged)
    // The settings pages: the routing name a test sets.
    Q_PROPERTY(QString activeRoutingName READ activeRoutingName NOTIFY routingChanged)
    // Test-only: what localAddresses() answers.
    Q_PROPERTY(QStringList addressesAnswer MEMBER m_addressesAnswer NOTIFY answersChanged)
    // The tunnel pages. A test sets whether the program counts as
    // installed, what runningProcesses() and tunCustomProblem() answer.
    Q_PROPERTY(bool isPackaged READ isPackaged NOTIFY packagedChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QStringList autoCredentials READ autoCredentials NOTIFY autoCredentialsChanged)
    Q_PROPERTY(QStringList autoHttpCredentials READ autoHttpCredentials NOTIFY autoCredentialsChanged)
    Q_PROPERTY(QVariantList processesAnswer MEMBER m_processesAnswer NOTIFY answersChanged)
    Q_PROPERTY(QString tunProblemAnswer MEMBER m_tunProblemAnswer NOTIFY answersChanged)
    // The routing pages: an in-memory store behind the controller's calls.
    Q_PROPERTY(int routingRevision READ routingRevision NOTIFY routingChanged)

public:
    // Test only: sets a read-only property below (the real one is
    // read-only too) and emits its change.
    Q_INVOKABLE void put(const QString &name, const QVariant &value)
    {
        bindValues();
        m_values.put(this, name, value);
    }
    QString activeRoutingName() const { return m_activeRoutingName; }
    QString buildDate() const { return m_buildDate; }
    int clockSkewMinutes() const { return m_clockSkewMinutes; }
    bool cpuReportPending() const { return m_cpuReportPending; }
    bool crashPending() const { return m_crashPending; }
    int dataRevision() const { return m_dataRevision; }
    QVariantMap device() const { return m_device; }
    QString docsUrl() const { return m_docsUrl; }
    bool gameMode() const { return m_gameMode; }
    QVariantList geoDownloads() const { return m_geoDownloads; }
    bool hasData() const { return m_hasData; }
    QString interceptor() const { return m_interceptor; }
    QStringList interceptorPrograms() const { return m_interceptorPrograms; }
    bool isPackaged() const { return m_isPackaged; }
    QString message() const { return m_message; }
    bool pendingReconnect() const { return m_pendingReconnect; }
    int pingRevision() const { return m_pingRevision; }
    QStringList pingingGroups() const { return m_pingingGroups; }
    QVariantMap pings() const { return m_pings; }
    QStringList refreshing() const { return m_refreshing; }
    int routingRevision() const { return m_routingRevision; }
    QString selectedFlag() const { return m_selectedFlag; }
    QString selectedId() const { return m_selectedId; }
    QString selectedName() const { return m_selectedName; }
    bool serviceBusy() const { return m_serviceBusy; }
    bool telemetryEnabled() const { return m_telemetryEnabled; }
    QVariantMap trafficSummary() const { return m_trafficSummary; }

    explicit FakeApp(const QString &settingsPath, QObject *parent = nullptr);

    Settings *settingsStore() const { return m_settings; }

    Settings *settings() const { return m_settings; }

    FakeConnection *connection() const { return m_connection; }

    FakeUpdater *updater() const { return m_updater; }

    FakeCore *core() const { return m_core; }

    FakeLog *log() const { return m_log; }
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
    Q_INVOKABLE bool deleteEndsConnection(const QString &groupId) const;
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

    FakeServers *servers() const { return m_servers; }

    FakePromo *promo() const { return m_promo; }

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
    void bindValues()
    {
        m_values.bind("activeRoutingName", m_activeRoutingName);
        m_values.bind("buildDate", m_buildDate);
        m_values.bind("clockSkewMinutes", m_clockSkewMinutes);
        m_values.bind("cpuReportPending", m_cpuReportPending);
        m_values.bind("crashPending", m_crashPending);
        m_values.bind("dataRevision", m_dataRevision);
        m_values.bind("device", m_device);
        m_values.bind("docsUrl", m_docsUrl);
        m_values.bind("gameMode", m_gameMode);
        m_values.bind("geoDownloads", m_geoDownloads);
        m_values.bind("hasData", m_hasData);
        m_values.bind("interceptor", m_interceptor);
        m_values.bind("interceptorPrograms", m_interceptorPrograms);
        m_values.bind("isPackaged", m_isPackaged);
        m_values.bind("message", m_message);
        m_values.bind("pendingReconnect", m_pendingReconnect);
        m_values.bind("pingRevision", m_pingRevision);
        m_values.bind("pingingGroups", m_pingingGroups);
        m_values.bind("pings", m_pings);
        m_values.bind("refreshing", m_refreshing);
        m_values.bind("routingRevision", m_routingRevision);
        m_values.bind("selectedFlag", m_selectedFlag);
        m_values.bind("selectedId", m_selectedId);
        m_values.bind("selectedName", m_selectedName);
        m_values.bind("serviceBusy", m_serviceBusy);
        m_values.bind("telemetryEnabled", m_telemetryEnabled);
        m_values.bind("trafficSummary", m_trafficSummary);
    }
    StandInValues m_values;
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
