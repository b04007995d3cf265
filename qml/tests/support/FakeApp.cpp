/*
 * Implements an application object and its parts for QML tests: actions are mostly written to a
 * call log instead of being carried out, and questions are answered from rows, maps and preset
 * values a test can fill. Log entries have the form "name|argument|argument" and end up in
 * FakeApp::record(), where those of the connection and the updater arrive through signals with a
 * prefix. Settings are kept in a real Settings object on the path the caller gives, and its change
 * signal drives several of the notifications. Routing edits go to m_routing first and are
 * announced afterwards through routingEdited(). Where a shared class can answer, such as
 * ManualServer, DeviceIdentity or RoutingProfile, it is asked directly, so those answers follow
 * the program's own rules.
 */
#include "FakeApp.h"

#include "engine/ConnectionOptions.h"
#include "engine/steps/Ipv4Routes.h"
#include "identity/DeviceIdentity.h"
#include "lang/Lang.h"
#include "manual/ManualServer.h"
#include "model/Models.h"
#include "routing/RoutingProfile.h"
#include "settings/SettingsKeys.h"
#include "util/PublicResolvers.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QScreen>

namespace tavrine::test {

namespace {

// Gives flags one fixed spelling in the call log, so a test can compare whole entries.
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Only announces the call and leaves the connection's state alone. FakeApp logs it as
// "connection.connectSelected".
void FakeConnection::connectSelected()
{
    emit called(QStringLiteral("connectSelected"));
}

void FakeConnection::toggle()
{
    emit called(QStringLiteral("toggle"));
}

// The call is announced even when there is no error to clear, while statusChanged follows only if
// the text really went away.
void FakeConnection::clearError()
{
    emit called(QStringLiteral("clearError"));
    if (!m_error.isEmpty()) {
        m_error.clear();
        emit statusChanged();
    }
}

// Stores the text for the screen to read back and does not filter the rows. An equal text is
// dropped, so a two-way binding comes to rest.
void FakeServers::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    emit filterChanged();
}

// Replaces everything within a model reset, so views drop their delegates and read the rows anew.
// An entry that is not a map becomes an empty row.
void FakeServers::setRows(const QVariantList &rows)
{
    beginResetModel();
    m_rows.clear();
    for (const QVariant &row : rows)
        m_rows.append(row.toMap());
    endResetModel();
}

// Merges the values into the row: keys that are not named keep what they had. A row out of range
// is ignored. dataChanged without a role list makes views read all roles again.
void FakeServers::setRow(int row, const QVariantMap &values)
{
    if (row < 0 || row >= m_rows.size())
        return;
    for (auto it = values.begin(); it != values.end(); ++it)
        m_rows[row].insert(it.key(), it.value());
    emit dataChanged(index(row), index(row));
}

// The entry carries its "servers." prefix already, because FakeApp connects this signal straight
// to record(). The connection and the updater get theirs in the constructor.
void FakeServers::toggleAll()
{
    emit called(QStringLiteral("servers.toggleAll"));
}

// Only announced: the rows keep their folded state until a test changes them with setRow() or
// setRows().
void FakeServers::toggleGroup(const QString &groupId)
{
    emit called(QStringLiteral("servers.toggleGroup|") + groupId);
}

// Builds four groups, the last being the hand-added one, with `total` servers between them. The
// headers come on top, so 100 servers give 104 rows. With a total of 0 only the headers remain.
QVariantList FakeServers::sampleRows(int total)
{
    // The index below is i % 10, so the table has to keep ten entries or the modulus must change
    // with it.
    static const char *const flags[] = {"de", "nl", "fi", "us", "jp", "gb", "fr", "se", "", "zz"};
    QVariantList rows;
    for (int g = 0; g < 4; ++g) {
        // The division rounds down and the last group takes what is left: a total of 25 gives 7,
        // 7, 7 and 4.
        const int count = g < 3 ? total * 3 / 10 : total - 3 * (total * 3 / 10);
        const bool manual = g == 3;
        // The traffic values are doubles because 5 * 1073741824 does not fit a 32-bit int. The two
        // times differ in unit: expire is in seconds, 20 days ahead, and updatedAt is in
        // milliseconds.
        rows.append(QVariantMap {{"kind", "header"},
                                 {"groupId", manual ? QStringLiteral("manual") : QStringLiteral("sub%1").arg(g)},
                                 {"isSubscription", !manual},
                                 {"title", QStringLiteral("Provider %1").arg(g)},
                                 {"count", count},
                                 {"shown", count},
                                 {"used", 5.0 * 1073741824.0},
                                 {"total", 50.0 * 1073741824.0},
                                 {"expire", QDateTime::currentSecsSinceEpoch() + 20 * 86400},
                                 {"updatedAt", QDateTime::currentMSecsSinceEpoch()},
                                 {"progress", 1.0},
                                 {"settled", true},
                                 {"hasRows", true}});
        for (int i = 0; i < count; ++i) {
            // "last" is true for the final server of its group only, so with three servers it is
            // the one where i is 2. The ids, such as "g0-2", are unique across groups.
            rows.append(QVariantMap {{"kind", "server"},
                                     {"profileId", QStringLiteral("g%1-%2").arg(g).arg(i)},
                                     {"name", QStringLiteral("Server %1 of group %2").arg(i).arg(g)},
                                     {"flag", QString::fromLatin1(flags[i % 10])},
                                     {"summary", QStringLiteral("VLESS · TCP · REALITY")},
                                     {"last", i == count - 1},
                                     {"editable", true},
                                     {"progress", 1.0},
                                     {"settled", true}});
        }
    }
    return rows;
}

// The model is a flat list, so a valid parent, meaning one of the rows, has no children.
int FakeServers::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// A row's key reaches QML only if it is named here. A key added to the rows but not to this list
// would be stored and never shown.
QHash<int, QByteArray> FakeServers::roleNames() const
{
    static const QList<QByteArray> names = {
        "kind",     "groupId",  "title",      "pinned",         "updatedAt",     "autoUpdateHours", "used",
        "total",    "expire",   "supportUrl", "announce",       "count",         "shown",           "collapsed",
        "folded",   "progress", "settled",    "isSubscription", "urlHidden",     "hasRows",         "expireAlert",
        "renewUrl", "infoText", "infoColor",  "infoButtonText", "infoButtonUrl", "profileId",       "name",
        "flag",     "summary",  "last",       "editable"};
    QHash<int, QByteArray> roles;
    // Role numbers follow the position in the list, starting with "kind" at Qt::UserRole + 1.
    // Inserting a name shifts the later numbers, so code should go by role names.
    for (int i = 0; i < names.size(); ++i)
        roles.insert(Qt::UserRole + 1 + i, names.at(i));
    return roles;
}

// The role number is turned back into its name and the name is looked up in the row's map. An
// unknown role, or a key the row lacks, gives an invalid value, so rows may leave keys out.
QVariant FakeServers::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(roleNames().value(role)));
}

// No process is touched. The test chooses the answer beforehand through killAnswer.
QString FakeConnection::killPortOwner(qint64 pid)
{
    emit called(QStringLiteral("killPortOwner|%1").arg(pid));
    return killAnswer;
}

// Logged as "updater.install" once FakeApp has added its prefix. Nothing is installed.
void FakeUpdater::install()
{
    emit called(QStringLiteral("install"));
}

void FakeUpdater::check()
{
    emit called(QStringLiteral("check"));
}

// The parts are children of this object and go with it. The caller chooses the settings path, so a
// test can keep its settings in a temporary file.
FakeApp::FakeApp(const QString &settingsPath, QObject *parent)
    : QObject(parent)
    , m_settings(new Settings(settingsPath, this))
    , m_connection(new FakeConnection(this))
    , m_updater(new FakeUpdater(this))
    , m_servers(new FakeServers(this))
    , m_promo(new FakePromo(this))
    , m_core(new FakeCore(this))
    , m_log(new FakeLog(this))
    , m_realDevice({{QStringLiteral("hwid"), QStringLiteral("3f9a0c1d2e4b5a6c")},
                    {QStringLiteral("os"), QStringLiteral("Linux")},
                    {QStringLiteral("osVersion"), QStringLiteral("Debian 12")},
                    {QStringLiteral("model"), QStringLiteral("Test PC")}})
{
    // Connected without a prefix, since the list's calls name themselves. The two connections
    // below add theirs, so an updater's "check" cannot be taken for another object's.
    connect(m_servers, &FakeServers::called, this, &FakeApp::record);
    connect(m_connection, &FakeConnection::called, this,
            [this](const QString &call) { record(QStringLiteral("connection.") + call); });
    connect(m_updater, &FakeUpdater::called, this,
            [this](const QString &call) { record(QStringLiteral("updater.") + call); });
    // Properties backed by settings get their change signals here, whichever code wrote the
    // setting. The credentials go by the user name's key: a change of the password alone emits
    // nothing.
    connect(m_settings, &Settings::changed, this, [this](const QString &key) {
        if (key == SettingsKey::AutoProxyUser || key == SettingsKey::AutoHttpUser)
            emit autoCredentialsChanged();
        else if (key == SettingsKey::Autostart)
            emit launchAtLoginChanged();
    });
    // The language is read at each call and not stored, so a change of the setting is seen by the
    // next routing answer.
    m_routing.russian = [this] { return Lang::russianFor(m_settings->text(SettingsKey::Language)); };
}

// Every logged call ends here, in the order made. Arguments are joined unescaped, so a text
// containing "|" cannot be split back reliably; compare whole entries.
void FakeApp::record(const QString &call)
{
    m_calls << call;
    emit callsChanged();
}

void FakeApp::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

// A preset answer, so the look under test does not depend on the desktop it runs on. Questions
// like this one are not logged.
bool FakeApp::systemDark()
{
    return m_darkAnswer;
}

QString FakeApp::systemAccent()
{
    return m_accentAnswer;
}

void FakeApp::setDarkTitleBar(QWindow *, bool dark)
{
    record(QStringLiteral("setDarkTitleBar|") + flag(dark));
}

void FakeApp::showKeyboard()
{
    record(QStringLiteral("showKeyboard"));
}

void FakeApp::importText(const QString &text)
{
    record(QStringLiteral("importText|") + text);
}

// Nothing is added to the list. The entry reads "addSubscription|url|name|true|false", with
// hideSettings before allowInsecure.
void FakeApp::addSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure)
{
    record(
        QStringList {QStringLiteral("addSubscription"), url, name, flag(hideSettings), flag(allowInsecure)}.join('|'));
}

void FakeApp::resetAndAddSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure)
{
    record(QStringList {QStringLiteral("resetAndAddSubscription"), url, name, flag(hideSettings), flag(allowInsecure)}
               .join('|'));
}

void FakeApp::createReport()
{
    record(QStringLiteral("createReport"));
}

// Announces the wish to quit after logging it. Ending the program is left to whoever listens.
void FakeApp::quit()
{
    record(QStringLiteral("quit"));
    emit quitRequested();
}

// This one does real work: the window is rendered and saved to `path`. A null window, or one that
// is not a Qt Quick window, is only logged.
void FakeApp::grabWindow(QWindow *window, const QString &path)
{
    record(QStringLiteral("grabWindow|") + path);
    if (auto *quick = qobject_cast<QQuickWindow *>(window))
        quick->grabWindow().save(path);
}

// A refused name returns the message for the user and announces nothing. On success
// routingEdited() comes before routingOpened, so a screen opened by the signal already sees the
// new profile. The log keeps the name as typed, while the signal carries it trimmed: " Work "
// opens "Work".
QString FakeApp::createRoutingProfile(const QString &ownerId, const QString &name)
{
    record(QStringLiteral("createRoutingProfile|%1|%2").arg(ownerId, name));
    if (!m_routing.create(ownerId, name))
        return QStringLiteral("This profile name is already used. Choose another one");
    routingEdited();
    emit routingOpened(ownerId, name.trimmed());
    return {};
}

// The pattern of the routing edits: log the call, change m_routing, then routingEdited().
// Announcing earlier would make screens read the old rules.
void FakeApp::saveRoutingRules(const QString &ownerId, const QString &name, const QString &outbound,
                               const QString &text)
{
    record(QStringList {QStringLiteral("saveRoutingRules"), ownerId, name, outbound, text}.join('|'));
    m_routing.saveRules(ownerId, name, outbound, text);
    routingEdited();
}

// The signal is sent even for an unchanged text, so showing the same message twice is noticed
// twice. The call itself is not logged.
void FakeApp::showMessage(const QString &text, int ms)
{
    m_message = text;
    m_messageMs = ms;
    emit messageChanged();
}

// The call is logged in any case, but messageChanged is sent only when there was a message to
// remove.
void FakeApp::consumeMessage()
{
    record(QStringLiteral("consumeMessage"));
    if (m_message.isEmpty())
        return;
    m_message.clear();
    emit messageChanged();
}

// Empty whatever the system clipboard holds, so a test run does not depend on it.
QString FakeApp::clipboardText()
{
    return {};
}

void FakeApp::openUrl(const QString &url)
{
    record(QStringLiteral("openUrl|") + url);
}

void FakeApp::copyText(const QString &text)
{
    record(QStringLiteral("copyText|") + text);
}

void FakeApp::stopInterceptors()
{
    record(QStringLiteral("stopInterceptors"));
}

void FakeApp::connectFastestExcept(const QString &profileId)
{
    record(QStringLiteral("connectFastestExcept|") + profileId);
}

void FakeApp::declineCrashReport()
{
    record(QStringLiteral("declineCrashReport"));
}

void FakeApp::sendCrashReport(bool always)
{
    record(QStringLiteral("sendCrashReport|") + flag(always));
}

void FakeApp::declineCpuReport()
{
    record(QStringLiteral("declineCpuReport"));
}

void FakeApp::sendCpuReport(bool always)
{
    record(QStringLiteral("sendCpuReport|") + flag(always));
}

// The value is logged as text: true becomes "true", while a map has no text form and leaves the
// last field empty.
void FakeApp::setSubscriptionOption(const QString &id, const QString &key, const QVariant &value)
{
    record(QStringList {QStringLiteral("setSubscriptionOption"), id, key, value.toString()}.join('|'));
}

// Taken from ManualServer itself, so the form under test offers the choices the shared code
// defines.
QVariantMap FakeApp::manualOptions() const
{
    return ManualServer::options();
}

QString FakeApp::qrImage(const QString &) const
{
    return QString();
}

// The id doubles as the name, which lets a test foresee the text a screen shows.
QString FakeApp::profileName(const QString &profileId) const
{
    return profileId;
}

// Answers for any id, known or not. Only sendHwid and notifyUpdates follow the settings.
// StandInMaps compares the keys with the real controller's, so a key added there has to be added
// here as well.
QVariantMap FakeApp::subscriptionInfo(const QString &id) const
{
    // Every key the controller answers with, at a fresh subscription's
    // values.
    const Subscription fresh;
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), QStringLiteral("Provider")},
            {QStringLiteral("customName"), QString()},
            {QStringLiteral("url"), QStringLiteral("https://127.0.0.1/") + id},
            {QStringLiteral("hideSettings"), fresh.hideSettings},
            {QStringLiteral("encrypted"), fresh.encrypted},
            {QStringLiteral("allowInsecure"), fresh.allowInsecure},
            {QStringLiteral("hwidInCookie"), fresh.hwidInCookie},
            {QStringLiteral("deviceHwid"), QString()},
            {QStringLiteral("deviceOs"), QString()},
            {QStringLiteral("deviceOsVersion"), QString()},
            {QStringLiteral("deviceModel"), QString()},
            {QStringLiteral("autoUpdate"), fresh.autoUpdate},
            {QStringLiteral("autoUpdateHours"), fresh.autoUpdateHours},
            {QStringLiteral("updateOnOpen"), fresh.updateOnOpen},
            {QStringLiteral("pingOnOpen"), fresh.pingOnOpen},
            {QStringLiteral("sort"), QString()},
            {QStringLiteral("timeout"), 0},
            {QStringLiteral("sendHwid"), m_settings->flag(SettingsKey::SubSendHwid)},
            {QStringLiteral("hwidRequired"), fresh.hwidRequired},
            {QStringLiteral("autoConnect"), fresh.autoConnect},
            {QStringLiteral("autoConnectType"), QString()},
            {QStringLiteral("notifyUpdates"), m_settings->flag(SettingsKey::SubUpdateNotifications)},
            {QStringLiteral("userAgent"), QString()},
            {QStringLiteral("userAgentByProvider"), fresh.userAgentByProvider},
            {QStringLiteral("defaultUserAgent"), QString()},
            {QStringLiteral("json"), false}};
}

// Drops the pending mark as if the reconnect had been made. The connection's state stays as it
// was.
void FakeApp::reconnectNow()
{
    record(QStringLiteral("reconnectNow"));
    m_pendingReconnect = false;
    emit pendingReconnectChanged();
}

// A profile without a stored result gives an invalid value, which setPing() with an empty value
// brings back.
QVariant FakeApp::pingOf(const QString &profileId) const
{
    return m_pings.value(profileId);
}

// The user's setting wins unless it is "PROVIDER". With "ICON" stored, pingAsIcon() is true for
// every profile. With "PROVIDER" the profile's own entry decides: {"result": "ICON"} gives true,
// and a profile without an entry gives false, because a missing field reads as an empty text.
bool FakeApp::providerChoice(const QString &profileId, QLatin1String settingKey, const QString &field,
                             const QString &value) const
{
    const QString setting = m_settings->text(settingKey);
    if (setting != QLatin1String("PROVIDER"))
        return setting == value;
    return m_providers.value(profileId).toMap().value(field).toString() == value;
}

bool FakeApp::pingAsIcon(const QString &profileId) const
{
    return providerChoice(profileId, SettingsKey::PingResultUser, QStringLiteral("result"), QStringLiteral("ICON"));
}

bool FakeApp::pingByAvailability(const QString &profileId) const
{
    return providerChoice(profileId, SettingsKey::PingColorUser, QStringLiteral("color"),
                          QStringLiteral("AVAILABILITY"));
}

// An area set by the test goes first, then the screen at the point, then the primary screen. With
// no screen at all the result is an empty rectangle.
QRect FakeTray::workArea(QPoint at) const
{
    if (testWorkArea.isValid())
        return testWorkArea;
    QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    // Where the platform reserves no space for a panel, 48 pixels are taken off the bottom: 800 by
    // 600 becomes 800 by 552. The work area thus stays smaller than the screen, and code that
    // mixes up the two shows it.
    if (available == screen->geometry())
        return available.adjusted(0, 0, 0, -48);
    return available;
}

void FakeTray::setGeometry(QWindow *window, QRect rect) const
{
    if (window)
        window->setGeometry(rect);
}

// Derived from the header rows of the server list, so the groups always match what the list holds.
// The count is the header's own number; the server rows are not counted.
QVariantList FakeApp::serverGroups() const
{
    QVariantList groups;
    for (const QVariantMap &row : m_servers->rows()) {
        if (row.value("kind") == QLatin1String("header"))
            groups.append(QVariantMap {{"id", row.value("groupId")}, {"title", row.value("title")}, {"count", row.value("count")}});
    }
    return groups;
}

// A server row does not name its group: it belongs to the last header above it, so the order of
// the rows matters. An empty groupId takes all servers. With sampleRows(4), "sub1" gives just
// "g1-0".
QVariantList FakeApp::serverEntries(const QString &groupId) const
{
    QVariantList entries;
    QString group;
    for (const QVariantMap &row : m_servers->rows()) {
        if (row.value("kind") == QLatin1String("header"))
            group = row.value("groupId").toString();
        else if (groupId.isEmpty() || group == groupId)
            entries.append(QVariantMap {{"id", row.value("profileId")}, {"name", row.value("name")}, {"flag", row.value("flag")}});
    }
    return entries;
}

// Logged even if the profile is selected already, but selectionChanged is sent only for a real
// change.
void FakeApp::select(const QString &profileId)
{
    record(QStringLiteral("select|") + profileId);
    if (profileId == m_selectedId)
        return;
    m_selectedId = profileId;
    emit selectionChanged();
}

void FakeApp::connectTo(const QString &profileId)
{
    record(QStringLiteral("connectTo|") + profileId);
}

// The ids are joined with commas into one field, as in "pingProfiles|a,b". No results follow by
// themselves; a test supplies them with setPing().
void FakeApp::pingProfiles(const QStringList &ids)
{
    record(QStringLiteral("pingProfiles|") + ids.join(QLatin1Char(',')));
}

void FakeApp::pingAll()
{
    record(QStringLiteral("pingAll"));
}

void FakeApp::pingGroup(const QString &groupId)
{
    record(QStringLiteral("pingGroup|") + groupId);
}

// Reads a list kept apart from the calls: pingGroup() does not put a group into it.
bool FakeApp::groupPinging(const QString &groupId) const
{
    return m_pingingGroups.contains(groupId);
}

void FakeApp::refresh(const QString &subscriptionId)
{
    record(QStringLiteral("refresh|") + subscriptionId);
}

void FakeApp::retryGeo(const QString &profileId)
{
    record(QStringLiteral("retryGeo|") + profileId);
}

void FakeApp::dismissGeo(const QString &profileId)
{
    record(QStringLiteral("dismissGeo|") + profileId);
}

void FakeApp::openRoutingProfile(const QString &profileId)
{
    record(QStringLiteral("openRoutingProfile|") + profileId);
}

void FakeApp::togglePin(const QString &subscriptionId)
{
    record(QStringLiteral("togglePin|") + subscriptionId);
}

// After logging, the signal is really sent, so a test can follow the way from a click to the
// opened screen.
void FakeApp::openSubscription(const QString &id, const QString &what)
{
    record(QStringLiteral("openSubscription|") + id + QLatin1Char('|') + what);
    emit subscriptionRequested(id, what);
}

QString FakeApp::subscriptionUrl(const QString &id) const
{
    return QStringLiteral("https://provider.test/sub/") + id;
}

void FakeApp::deleteSubscription(const QString &id)
{
    record(QStringLiteral("deleteSubscription|") + id);
}

void FakeApp::deleteManualServers()
{
    record(QStringLiteral("deleteManualServers"));
}

// No deletion counts as ending the connection, so a screen that asks gets the plain case.
bool FakeApp::deleteEndsConnection(const QString &) const
{
    return false;
}

// The row stays in the list. A test that needs it gone has to set the rows again.
void FakeApp::deleteProfile(const QString &profileId)
{
    record(QStringLiteral("deleteProfile|") + profileId);
}

QString FakeApp::shareText(const QString &profileId) const
{
    return QStringLiteral("vless://share/") + profileId;
}

// The id is put into a small JSON object: "p1" gives {"id": "p1"}. This lets a test see which
// profile an editor was filled from.
QString FakeApp::editableJson(const QString &profileId) const
{
    return QStringLiteral("{\"id\": \"%1\"}").arg(profileId);
}

// Like openSubscription(), it passes the request on by signal, so the editor can open in a test.
void FakeApp::editProfile(const QString &profileId)
{
    record(QStringLiteral("editProfile|") + profileId);
    emit editRequested(profileId);
}

void FakeApp::installService(bool connectAfter)
{
    record(QStringLiteral("installService|") + flag(connectAfter));
}

// Uses the shared rule, so the limits shown in a test follow those ConnectionOptions gives for the
// same three settings.
QString FakeApp::perAppLimit(const QString &tunnelMode, const QString &tunProvider, const QString &tunCustom) const
{
    return ConnectionOptions::perAppLimit(tunnelMode, tunProvider, tunCustom);
}

QStringList FakeApp::localAddresses() const
{
    return m_addressesAnswer;
}

QString FakeApp::randomHwid() const
{
    return DeviceIdentity::randomHwid();
}

void FakeApp::restart()
{
    record(QStringLiteral("restart"));
}

void FakeApp::resetUserData()
{
    record(QStringLiteral("resetUserData"));
}

// Only logged, like the other resets here: the stored settings keep their values, so a test can
// check the request without losing its set-up.
void FakeApp::resetSettings()
{
    record(QStringLiteral("resetSettings"));
}

void FakeApp::resetTunnel()
{
    record(QStringLiteral("resetTunnel"));
}

void FakeApp::resetService()
{
    record(QStringLiteral("resetService"));
}

void FakeApp::resetTraffic()
{
    record(QStringLiteral("resetTraffic"));
}

// The two switches make one mode: both on is MIXED, tun alone TUN, the proxy alone SYSTEM_PROXY,
// neither PROXY_ONLY. The call is logged even when the mode stays the same.
void FakeApp::setTunnelMode(bool tun, bool systemProxy)
{
    record(QStringLiteral("setTunnelMode|%1|%2").arg(flag(tun), flag(systemProxy)));
    const QString mode = tun && systemProxy ? QStringLiteral("MIXED")
        : tun                               ? QStringLiteral("TUN")
        : systemProxy                       ? QStringLiteral("SYSTEM_PROXY")
                                            : QStringLiteral("PROXY_ONLY");
    // Any unknown stored text runs as TUN, as the controller reads it.
    QString current = m_settings->text(SettingsKey::DesktopTunnelMode);
    static const QStringList known = {QStringLiteral("TUN"), QStringLiteral("MIXED"), QStringLiteral("SYSTEM_PROXY"),
                                      QStringLiteral("PROXY_ONLY")};
    // The stored text is brought to a known mode before comparing. If it is empty or unknown and
    // TUN is asked for, both sides are TUN and nothing is written, so the odd text stays in the
    // settings. Asking for MIXED writes it.
    if (!known.contains(current))
        current = QStringLiteral("TUN");
    if (current != mode)
        m_settings->set(SettingsKey::DesktopTunnelMode, mode);
}

// An invalid or null value removes the result instead of storing an empty one. The revision goes
// up before the signal, so a listener already reads the new number, and both happen even when the
// value is the same.
void FakeApp::setPing(const QString &profileId, const QVariant &value)
{
    if (value.isValid() && !value.isNull())
        m_pings.insert(profileId, value);
    else
        m_pings.remove(profileId);
    ++m_pingRevision;
    emit pingsChanged();
}

// A log that was never filled reads as an empty text.
QString FakeApp::readLog(const QString &which) const
{
    return m_logs.value(which).toString();
}

// The service's log survives the clearing. It is copied out before clear() and put back only if
// there was one, so no empty entry appears.
void FakeApp::clearLogs()
{
    record(QStringLiteral("clearLogs"));
    const QVariant service = m_logs.value(QStringLiteral("service"));
    m_logs.clear();
    if (service.isValid())
        m_logs.insert(QStringLiteral("service"), service);
    emit logsChanged();
}

// Both texts go into one arg() call. With two calls in a row, a "%2" typed in the note would be
// taken for the second placeholder.
void FakeApp::sendLogs(const QString &note, const QString &extra)
{
    record(QStringLiteral("sendLogs|%1|%2").arg(note, extra));
}

void FakeApp::checkUpdates()
{
    record(QStringLiteral("checkUpdates"));
}

void FakeApp::saveProfileJson(const QString &profileId, const QString &name, const QString &json)
{
    record(QStringLiteral("saveProfileJson|%1|%2|%3").arg(profileId, name, json));
}

// Only the protocol is logged. The other fields do not show in the entry, so a test must check
// them another way.
void FakeApp::addManualServer(const QVariantMap &fields)
{
    record(QStringLiteral("addManualServer|") + fields.value(QStringLiteral("protocol")).toString());
}

// Runs the shared conversion for the fault it finds and drops the resulting configuration. The
// code starts as None, and both keys are present whatever the fields hold, even for an empty map.
QVariantMap FakeApp::manualProblem(const QVariantMap &fields) const
{
    ManualServer::Problem problem = ManualServer::None;
    ManualServer::fromMap(fields).toConfig(&problem);
    return {{QStringLiteral("code"), int(problem)}, {QStringLiteral("text"), ManualServer::problemText(problem)}};
}

void FakeApp::editSubscription(const QString &id, const QString &title, const QString &url, bool hideSettings,
                               bool encrypted, bool allowInsecure, bool hwidInCookie)
{
    record(QStringLiteral("editSubscription|%1|%2|%3|%4|%5|%6|%7")
               .arg(id, title, url, flag(hideSettings), flag(encrypted), flag(allowInsecure), flag(hwidInCookie)));
}

void FakeApp::setSubscriptionDevice(const QString &id, const QString &hwid, const QString &os,
                                    const QString &osVersion, const QString &model)
{
    record(QStringLiteral("setSubscriptionDevice|%1|%2|%3|%4|%5").arg(id, hwid, os, osVersion, model));
}

void FakeApp::setDevice(const QString &hwid, const QString &os, const QString &osVersion, const QString &model)
{
    record(QStringLiteral("setDevice|%1|%2|%3|%4").arg(hwid, os, osVersion, model));
}

bool FakeApp::validDeviceValue(const QString &value) const
{
    return DeviceIdentity::isValidValue(value);
}

// The empty answer means that there is no problem to show. The file is not opened.
QString FakeApp::importFile(const QUrl &file)
{
    record(QStringLiteral("importFile|") + file.toString());
    return {};
}

// A URL that is not a local file gives an empty path.
QString FakeApp::filePath(const QUrl &url) const
{
    return url.toLocalFile();
}

// To be called after m_routing has changed, as the signal makes screens read it again. The
// revision is raised first, so it is up to date when the signal arrives.
void FakeApp::routingEdited()
{
    ++m_routingRevision;
    emit routingChanged();
}

// This and the other routing readers ask m_routing directly, so they show the edits made through
// this object so far.
QVariantList FakeApp::routingLibrary() const
{
    return m_routing.library();
}

QVariantMap FakeApp::routingOwner(const QString &ownerId) const
{
    return m_routing.owner(ownerId);
}

QVariantMap FakeApp::routingProfileInfo(const QString &ownerId, const QString &name) const
{
    return m_routing.profileInfo(ownerId, name);
}

QString FakeApp::routingRules(const QString &ownerId, const QString &name, const QString &outbound) const
{
    return m_routing.rules(ownerId, name, outbound);
}

QVariantMap FakeApp::routingTags(const QString &ownerId, const QString &name, const QString &kind) const
{
    return m_routing.tags(ownerId, name, kind);
}

QVariantList FakeApp::routingOwnerChoices() const
{
    return m_routing.ownerChoices();
}

// There is never a profile to copy from, whichever owner asks.
QVariantList FakeApp::routingCopySources(const QString &) const
{
    return {};
}

// This list and the two after it are the constants of RoutingProfile, so the choices in a test
// cannot differ from those.
QStringList FakeApp::routeOrders() const
{
    return RoutingProfile::RouteOrders;
}

QStringList FakeApp::domainStrategies() const
{
    return RoutingProfile::DomainStrategies;
}

QStringList FakeApp::lanNetworks() const
{
    return RoutingProfile::LanNetworks;
}

// Each DoH address is built from the same resolver as the plain one beside it, so the pairs stay
// matched. The keys are compared with the real controller's in StandInMaps.
QVariantMap FakeApp::dnsPlaceholders() const
{
    return {{QStringLiteral("remoteIp"), PublicResolvers::Primary},
            {QStringLiteral("remoteDoh"), PublicResolvers::dohUrl(PublicResolvers::Primary)},
            {QStringLiteral("domesticIp"), PublicResolvers::Secondary},
            {QStringLiteral("domesticDoh"), PublicResolvers::dohUrl(PublicResolvers::Secondary)}};
}

QString FakeApp::routingDocsUrl() const
{
    return QStringLiteral("https://docs.example.org/routing");
}

bool FakeApp::isTestMode() const
{
    return false;
}

// Goes together with routingDefaultRules(): no profile has defaults, so the rules asked for there
// are empty.
bool FakeApp::hasRoutingDefaults(const QString &, const QString &) const
{
    return false;
}

QString FakeApp::routingDefaultRules(const QString &, const QString &, const QString &) const
{
    return {};
}

// Every value is accepted, hence the empty answer. The log holds the value as text, while
// m_routing gets it with its type.
QString FakeApp::setRoutingField(const QString &ownerId, const QString &name, const QString &key,
                                 const QVariant &value)
{
    record(QStringList {QStringLiteral("setRoutingField"), ownerId, name, key, value.toString()}.join('|'));
    m_routing.setField(ownerId, name, key, value);
    routingEdited();
    return {};
}

void FakeApp::toggleRoutingTag(const QString &ownerId, const QString &name, const QString &outbound,
                               const QString &tag)
{
    record(QStringList {QStringLiteral("toggleRoutingTag"), ownerId, name, outbound, tag}.join('|'));
    m_routing.toggleTag(ownerId, name, outbound, tag);
    routingEdited();
}

// routingEdited() follows even if no profile had that name, so the revision alone does not prove a
// deletion.
void FakeApp::deleteRoutingProfile(const QString &ownerId, const QString &name)
{
    record(QStringList {QStringLiteral("deleteRoutingProfile"), ownerId, name}.join('|'));
    m_routing.remove(ownerId, name);
    routingEdited();
}

// Only logged. No edit is announced, since nothing in m_routing changes.
void FakeApp::refreshRoutingGeo(const QString &ownerId, const QString &name)
{
    record(QStringList {QStringLiteral("refreshRoutingGeo"), ownerId, name}.join('|'));
}

void FakeApp::setRoutingIgnore(const QString &ownerId, bool ignore)
{
    record(QStringLiteral("setRoutingIgnore|%1|%2").arg(ownerId, flag(ignore)));
    m_routing.setIgnore(ownerId, ignore);
    routingEdited();
}

// A const function cannot call record(), so the arguments come back in the answer instead:
// "link|0|Work" for the profile "Work" of owner "0" asked for as a link.
QString FakeApp::exportRoutingProfile(const QString &ownerId, const QString &name, bool asLink) const
{
    return QStringList {asLink ? QStringLiteral("link") : QStringLiteral("json"), ownerId, name}.join('|');
}

// The text comes before the owner in the entry, in the order of the parameters.
void FakeApp::importRouting(const QString &text, const QString &ownerId)
{
    record(QStringList {QStringLiteral("importRouting"), text, ownerId}.join('|'));
}

void FakeApp::importRoutingQr(const QUrl &file)
{
    record(QStringLiteral("importRoutingQr|") + file.toString());
}

void FakeApp::chooseRoutingOwner(const QString &ownerId)
{
    record(QStringLiteral("chooseRoutingOwner|") + ownerId);
}

void FakeApp::confirmRoutingReplace(bool replace)
{
    record(QStringLiteral("confirmRoutingReplace|") + flag(replace));
}

void FakeApp::copyRouting(const QString &fromOwner, const QString &fromName, const QString &toOwner)
{
    record(QStringList {QStringLiteral("copyRouting"), fromOwner, fromName, toOwner}.join('|'));
}

void FakeApp::selectRoutingProfile(const QString &ownerId, const QString &name)
{
    record(QStringList {QStringLiteral("selectRoutingProfile"), ownerId, name}.join('|'));
    m_routing.select(ownerId, name);
    routingEdited();
}

// The edit is announced even when m_routing refuses it, so a switch on the screen can return to
// the stored state. The caller learns of the refusal from the result.
bool FakeApp::setRoutingEnabled(const QString &ownerId, bool enabled)
{
    record(QStringLiteral("setRoutingEnabled|%1|%2").arg(ownerId, flag(enabled)));
    const bool ok = m_routing.setEnabled(ownerId, enabled);
    routingEdited();
    return ok;
}

// Not logged. The signal carries the question's kind and arguments to the screen that shows it.
void FakeApp::askRouting(const QString &kind, const QVariantMap &args)
{
    emit routingAsked(kind, args);
}

void FakeApp::updateFailedGeo()
{
    record(QStringLiteral("updateFailedGeo"));
}

void FakeApp::connectWithoutRouting()
{
    record(QStringLiteral("connectWithoutRouting"));
}

} // namespace tavrine::test

namespace tavrine::test {

// Reads the stored setting alone; the system's own list of login programs is not consulted.
bool FakeApp::launchAtLogin() const
{
    return m_settings->flag(SettingsKey::Autostart);
}

// The entry is called "launchAtLogin", without "set". The change signal is not sent here: it comes
// from the settings connection made in the constructor, which a direct write to the setting
// reaches as well.
void FakeApp::setLaunchAtLogin(bool on)
{
    record(QStringLiteral("launchAtLogin|") + (on ? QStringLiteral("true") : QStringLiteral("false")));
    m_settings->set(SettingsKey::Autostart, on);
}

// User name first, then password; callers tell them apart by position.
QStringList FakeApp::autoCredentials() const
{
    return {m_settings->text(SettingsKey::AutoProxyUser), m_settings->text(SettingsKey::AutoProxyPassword)};
}

QStringList FakeApp::autoHttpCredentials() const
{
    return {m_settings->text(SettingsKey::AutoHttpUser), m_settings->text(SettingsKey::AutoHttpPassword)};
}

QVariantList FakeApp::runningProcesses() const
{
    return m_processesAnswer;
}

// Only the request is logged. No template is delivered in return.
void FakeApp::requestTunTemplate()
{
    record(QStringLiteral("requestTunTemplate"));
}

// The answer is preset and the same for any text, so a test can show a fault without writing a
// faulty configuration.
QString FakeApp::tunCustomProblem(const QString &text) const
{
    Q_UNUSED(text);
    return m_tunProblemAnswer;
}

// A text passes if either the IPv4 or the IPv6 parser accepts it. Both are the engine's own, so no
// second set of rules is kept here.
bool FakeApp::validCidr(const QString &text) const
{
    return Cidr::parse(text).has_value() || Cidr6::parse(text).has_value();
}

} // namespace tavrine::test
