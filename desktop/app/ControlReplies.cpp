// The control socket's state, servers and per-app replies, built afresh from
// the controller's services at each request.
#include "AppController.h"
#include "settings/SettingsKeys.h"
#include "ControlServer.h"
#include "lang/Lang.h"
#include "platform/WindowsSystem.h"

#include <QJsonArray>

namespace tavrine {

namespace {

// Takes a plain int, and whatever is not one of the three named cases falls to the default, so a
// client receives one of four words and never an empty one.
QString stateWord(int state)
{
    switch (state) {
    case ConnectionManager::Connecting:
        return QStringLiteral("connecting");
    case ConnectionManager::Connected:
        return QStringLiteral("connected");
    case ConnectionManager::Disconnecting:
        return QStringLiteral("disconnecting");
    default:
        return QStringLiteral("disconnected");
    }
}

// Gives 0 for a missing key or a value that is not a number, so the traffic sums in state() need
// no checks of their own. With proxyDown at 1200 and no directDown, "down" comes out as 1200.
double number(const QVariantMap &map, const QString &key)
{
    bool ok = false;
    const double value = map.value(key).toDouble(&ok);
    return ok ? value : 0;
}

} // namespace

// Reads each value again on every call and changes nothing, so handle() can return it after a
// command as well as for a plain poll. The object always carries an "error" key, empty or not; a
// client therefore can't take the mere presence of that key as a refusal.
QJsonObject ControlServer::state() const
{
    const ConnectionManager &connection = *m_controller->connection();
    const ServiceManager &service = *m_controller->serviceManager();
    const AppController::Updater &updater = *m_controller->updater();
    const Settings &settings = *m_controller->settings();

    const QString connectionError = connection.error();
    // Three ways to need the service: either of the two connection errors, or a service that is
    // not installed while the connection is down. The last one holds even when no connection was
    // tried, so a fresh client learns of it before its first "connect". A connection that is up
    // without an installed service does not count by itself.
    const bool needsService = connectionError == ConnectionManager::ErrorNeedsService
        || connectionError == ConnectionManager::ErrorServiceOutdated
        || (service.state() == ServiceManager::NotInstalled && !connection.up());
    // The readable sentence replaces the connection's own error text whenever needsService is set,
    // including when that text is empty. Otherwise the text goes out unchanged.
    const QString error = needsService
        ? t(QStringLiteral("Нужна служба Tavrine. Установите её один раз в режиме рабочего стола: откройте Tavrine и "
                           "включите VPN."),
            QStringLiteral(
                "Tavrine needs its service. Install it once in Desktop Mode: open Tavrine and turn the VPN on."))
        : connectionError;

    const QVariantMap traffic = connection.traffic();
    const bool gameMode = WindowsSystem::gameMode();
    // A non-empty package name means the program was installed from a system package, which
    // decides below whether an update can be installed in Game Mode.
    const bool fromPackage = !WindowsSystem::systemPackage().isEmpty();

    const QJsonObject telemetry {{QStringLiteral("enabled"), m_controller->telemetryEnabled()},
                                 {QStringLiteral("usage"), true},
                                 {QStringLiteral("errors"), settings.text(SettingsKey::TelemetryErrors)},
                                 {QStringLiteral("crashPending"), m_controller->crashPending()},
                                 {QStringLiteral("logs"), m_logsStatus}};
    // canInstall is false in just one of four combinations: installed from a package and running
    // in Game Mode. installUpdate() refuses on the same condition, so change both together.
    const QJsonObject updaterObject {{QStringLiteral("state"), updater.state()},
                                     {QStringLiteral("version"), updater.version()},
                                     {QStringLiteral("progress"), updater.progress()},
                                     {QStringLiteral("error"), updater.error()},
                                     {QStringLiteral("notes"), QJsonObject::fromVariantMap(updater.notes())},
                                     {QStringLiteral("canInstall"), !fromPackage || !gameMode}};
    // Unlike the updater's flag, this one ignores how the program was installed: Game Mode alone
    // rules it out, as in updateService().
    const QJsonObject serviceObject {{QStringLiteral("state"), service.state()},
                                     {QStringLiteral("busy"), service.busy()},
                                     {QStringLiteral("error"), service.lastError},
                                     {QStringLiteral("canInstall"), !gameMode}};

    // "server" names the profile in use while the connection is up and the selected one otherwise,
    // so it may differ from the server behind "selectedId". "down" and "up" each add proxied and
    // direct traffic.
    return {{QStringLiteral("state"), stateWord(connection.state())},
            {QStringLiteral("server"), connection.up() ? connection.profileName() : m_controller->selectedName()},
            {QStringLiteral("selectedId"), m_controller->selectedId()},
            {QStringLiteral("error"), error},
            {QStringLiteral("needsService"), needsService},
            {QStringLiteral("since"), connection.since()},
            {QStringLiteral("down"),
             number(traffic, QStringLiteral("proxyDown")) + number(traffic, QStringLiteral("directDown"))},
            {QStringLiteral("up"),
             number(traffic, QStringLiteral("proxyUp")) + number(traffic, QStringLiteral("directUp"))},
            {QStringLiteral("headless"), m_controller->headless()},
            {QStringLiteral("ru"), Lang::russian()},
            {QStringLiteral("hasServers"), m_controller->hasData()},
            {QStringLiteral("interceptor"), m_controller->interceptor()},
            {QStringLiteral("version"), m_controller->version()},
            {QStringLiteral("perApp"), perApp()},
            {QStringLiteral("telemetry"), telemetry},
            {QStringLiteral("updater"), updaterObject},
            {QStringLiteral("service"), serviceObject}};
}

// Part of the state reply, and also what setPerApp() consults: its "supported" value decides there
// whether a mode other than OFF is accepted.
QJsonObject ControlServer::perApp() const
{
    const Settings &settings = *m_controller->settings();
    const QString mode = settings.text(SettingsKey::PerAppMode);
    // While routing is OFF the last mode is taken from its own setting; otherwise the current mode
    // is the last one. Mode OFF with a stored ON gives lastMode ON, and anything but ON, an empty
    // setting included, is reported as BYPASS.
    const QString candidate = mode == QLatin1String("OFF") ? settings.text(SettingsKey::PerAppLastMode) : mode;
    // Supported unless the TUN in force would drop the lists: tun2proxy has
    // no per-program rules, and a custom sing-box configuration sets its own.
    const QString limit = ConnectionOptions::perAppLimit(m_controller->options()->tunnelMode().name(),
                                                         settings.text(SettingsKey::DesktopTunProvider),
                                                         settings.text(SettingsKey::DesktopTunCustom));
    // Only the limits "provider" and "custom" make this unsupported; any other answer of
    // perAppLimit() leaves "supported" true.
    return {
        {QStringLiteral("mode"), mode},
        {QStringLiteral("lastMode"),
         candidate == QLatin1String("ON") ? QStringLiteral("ON") : QStringLiteral("BYPASS")},
        {QStringLiteral("apps"),
         QJsonArray::fromStringList(settings.value(SettingsKey::PerAppPackages).toStringList())},
        {QStringLiteral("supported"), limit != QLatin1String("provider") && limit != QLatin1String("custom")}};
}

QJsonObject ControlServer::servers() const
{
    // Fetched once for the whole reply, so all groups are filled from the same set of results.
    const QVariantMap pings = m_controller->pings();
    QJsonArray groups;
    for (const QVariant &groupValue : m_controller->serverGroups()) {
        const QVariantMap group = groupValue.toMap();
        const QString id = group.value(QStringLiteral("id")).toString();
        QJsonArray entries;
        for (const QVariant &entryValue : m_controller->serverEntries(id)) {
            QJsonObject entry = QJsonObject::fromVariantMap(entryValue.toMap());
            const QVariant ping = pings.value(entry.value(QStringLiteral("id")).toString());
            bool ok = false;
            const qint64 ms = ping.toLongLong(&ok);
            // Null tells "no number for this server" apart from a real 0, which toLongLong() would
            // also return on failure.
            entry.insert(QStringLiteral("ping"), ping.isValid() && ok ? QJsonValue(ms) : QJsonValue(QJsonValue::Null));
            entries.append(entry);
        }
        // Appended even when the group has no entries, in which case "servers" is an empty array.
        groups.append(QJsonObject {{QStringLiteral("id"), id},
                                   {QStringLiteral("title"), group.value(QStringLiteral("title")).toString()},
                                   {QStringLiteral("servers"), entries}});
    }
    return {{QStringLiteral("selectedId"), m_controller->selectedId()}, {QStringLiteral("groups"), groups}};
}

} // namespace tavrine
