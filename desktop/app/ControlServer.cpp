// The control socket's transport and its commands.
#include "ControlServer.h"
#include "settings/SettingsKeys.h"

#include "AppController.h"
#include "RequestPump.h"
#include "lang/Lang.h"
#include "log/AppLog.h"
#include "platform/WindowsSystem.h"
#include "shell/UserRuntimeFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QSet>

#include <unistd.h>

namespace tavrine {

namespace {

// Requests can carry a long per-app list or a plugin's error report with
// its whole log, but not more.
constexpr qint64 MaxRequestBytes = 64 * 1024 * 1024;
constexpr int MaxConnections = 16;
// A plugin may keep one connection and poll rarely: no idle limit. A full
// server pushes the connection silent the longest out instead.
constexpr int IdleTimeoutMs = 0;
// Counted on the list as sent, before duplicates are dropped: 500 entries pass and 501 are
// refused, even if some repeat.
constexpr int MaxApps = 500;
// Measured in QString units after trimming, not in bytes.
constexpr int MaxAppLength = 4096;

// The reply for a refused request: an "error" key alone. state() has a key of the same name, so
// clients tell a refusal by the absence of the other keys.
QJsonObject error(const QString &text)
{
    return {{QStringLiteral("error"), text}};
}

// A missing field and one of the wrong type both read as empty. A "connect" whose id is the number
// 5 is therefore handled like one without an id.
QString field(const QJsonObject &request, const QString &name)
{
    const QJsonValue value = request.value(name);
    return value.isString() ? value.toString() : QString();
}

// An empty folder has to stay an empty path; with the name appended it would become a file in the
// root folder.
QString socketIn(const QString &folder)
{
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tavrine-control.sock");
}

} // namespace

ControlServer::ControlServer(AppController *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_server(UserSocketServer::Limits {MaxConnections, MaxRequestBytes, IdleTimeoutMs})
    , m_logsStatus {{QStringLiteral("state"), QStringLiteral("idle")}}
{
    // The outcome of sendLogs() arrives here later and is kept in m_logsStatus, where clients find
    // it by polling the state. A non-empty code means success; without one the text is the reason
    // for the failure.
    connect(controller, &AppController::logsSent, this, [this](const QString &code, const QString &text) {
        // Only a sending that went through this class moves the status on; a signal arriving in
        // "idle", "sent" or "failed" is ignored.
        if (m_logsStatus.value(QStringLiteral("state")).toString() != QLatin1String("sending"))
            return;
        if (!code.isEmpty())
            m_logsStatus = {{QStringLiteral("state"), QStringLiteral("sent")}, {QStringLiteral("code"), code}};
        else
            m_logsStatus = {{QStringLiteral("state"), QStringLiteral("failed")}, {QStringLiteral("error"), text}};
    });
    connect(&m_server, &UserSocketServer::readyRead, this, &ControlServer::readLines);
    connect(&m_server, &UserSocketServer::dropped, this, [](const QString &reason) {
        AppLog::instance().add(AppLog::Ui, true, QStringLiteral("control socket: ") + reason);
    });
}

ControlServer::~ControlServer() = default;

QString ControlServer::path()
{
    return socketIn(UserRuntimeFolder::find());
}

bool ControlServer::listen()
{
    // Must come before the socket is set up, since a Silent peer is a running instance too and
    // must keep its place. The call blocks: up to 500 ms to connect and, with a peer that stays
    // quiet, another 500 ms for the reply.
    if (probe(500) != Peer::Nobody)
        return false;
    const QString socketPath = socketIn(UserRuntimeFolder::make());
    if (socketPath.isEmpty()) {
        AppLog::instance().add(AppLog::Ui, true, QStringLiteral("control socket: no private folder for it"));
        return false;
    }
    return m_server.listen(socketPath);
}

// Blocks the caller through connecting, writing and reading one line, without needing an event
// loop. Both output pointers may be null. On Nobody neither is written; on Silent the reply is
// untouched, but serverPid has already been filled.
ControlServer::Peer ControlServer::exchange(const QJsonObject &request, QJsonObject *reply, int timeoutMs,
                                            qint64 *serverPid)
{
    const QString socketPath = path();
    if (socketPath.isEmpty())
        return Peer::Nobody;
    QLocalSocket socket;
    socket.connectToServer(socketPath, QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs)) {
        // Refused or no file: nobody listens. A connection still pending
        // when the time ran out: a listener with a full queue.
        const bool pending =
            socket.state() == QLocalSocket::ConnectingState || socket.error() == QLocalSocket::SocketTimeoutError;
        return pending ? Peer::Silent : Peer::Nobody;
    }
    // Requests can carry settings and logs: never to another user's
    // process, however it got there.
    if (UserSocketServer::peerUid(socket.socketDescriptor()) != qint64(getuid()))
        return Peer::Nobody;
    // Set before the request is sent, so a caller whose ask() fails for lack of an answer still
    // learns which process holds the socket.
    if (serverPid)
        *serverPid = UserSocketServer::peerPid(socket.socketDescriptor());
    // Compact JSON escapes line feeds inside strings, so the one added here is the only one and
    // ends the request.
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    // From here on someone listens: a connection closed unanswered (all
    // connections taken) or a late answer is a silent instance, not none.
    while (!socket.canReadLine()) {
        // The time limit applies to each wait, not to the whole reply: with 200 ms, a line coming
        // in pieces 150 ms apart is still read to its end. A closed connection also ends the wait
        // and counts as Silent.
        if (!socket.waitForReadyRead(timeoutMs))
            return Peer::Silent;
    }
    const QByteArray line = socket.readLine();
    // A line that is not a JSON object leaves an empty object here, and the result is still
    // Answers.
    if (reply)
        *reply = QJsonDocument::fromJson(line).object();
    return Peer::Answers;
}

// Uses "state" because that request only reads, so looking for an instance never changes it.
ControlServer::Peer ControlServer::probe(int timeoutMs)
{
    return exchange({{QStringLiteral("method"), QStringLiteral("state")}}, nullptr, timeoutMs, nullptr);
}

bool ControlServer::ask(const QJsonObject &request, QJsonObject *reply, int timeoutMs, qint64 *serverPid)
{
    return exchange(request, reply, timeoutMs, serverPid) == Peer::Answers;
}

// Hands the connection to its pump, which calls the lambda once per line. Blank lines return an
// empty array and get no reply; everything else gets exactly one, so a client can match replies to
// requests by order. Valid JSON that is not an object, such as [1], is answered with "bad
// request".
void ControlServer::readLines(QLocalSocket *socket)
{
    RequestPump::of(socket, [this](const QByteArray &request) {
        const QByteArray line = request.trimmed();
        if (line.isEmpty())
            return QByteArray();
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QJsonObject reply =
            document.isObject() ? handle(document.object()) : error(QStringLiteral("bad request"));
        return QJsonDocument(reply).toJson(QJsonDocument::Compact);
    })->run();
}

// Picks the command by exact, case-sensitive name. Commands that answer with state() read it
// straight after their call, so work that was merely started shows its result in later replies. A
// client follows progress by asking for the state again.
QJsonObject ControlServer::handle(const QJsonObject &request)
{
    const QString method = field(request, QStringLiteral("method"));
    const QString id = field(request, QStringLiteral("id"));
    ConnectionManager &connection = *m_controller->connection();

    if (method == QLatin1String("state"))
        return state();
    if (method == QLatin1String("servers"))
        return servers();
    if (method == QLatin1String("processes"))
        return {{QStringLiteral("processes"), QJsonArray::fromVariantList(m_controller->runningProcesses())}};
    if (method == QLatin1String("setPerApp"))
        return setPerApp(request);
    if (method == QLatin1String("setTelemetry"))
        return setTelemetry(field(request, QStringLiteral("errors")));
    if (method == QLatin1String("sendLogs"))
        return sendLogs(request);
    if (method == QLatin1String("crashReport"))
        return crashReport(field(request, QStringLiteral("action")));
    if (method == QLatin1String("pluginError")) {
        // Message and stack keep their beginning, the log its end. A log of 70000 characters loses
        // its first 4464.
        m_controller->reportPluginError(field(request, QStringLiteral("message")).left(2000),
                                        field(request, QStringLiteral("stack")).left(30000),
                                        field(request, QStringLiteral("log")).right(65536));
        return state();
    }
    if (method == QLatin1String("checkUpdate")) {
        m_controller->updater()->check();
        return state();
    }
    if (method == QLatin1String("installUpdate"))
        return installUpdate();
    if (method == QLatin1String("updateService"))
        return updateService();
    // Only a stored server becomes the selection; any other id leaves
    // everything as it is, so nothing a client sends is stored as an id.
    if (method == QLatin1String("select")) {
        if (storedServer(id))
            m_controller->select(id);
        return state();
    }
    if (method == QLatin1String("connect")) {
        // An unknown id stops the command here; falling through would connect to the previously
        // selected server instead of the one asked for. An empty id means the current selection
        // and goes on.
        if (!id.isEmpty() && !storedServer(id))
            return state();
        // The selection has to change first, because connectSelected() takes no id and works from
        // what is selected.
        if (!id.isEmpty())
            m_controller->select(id);
        if (!connection.up())
            connection.connectSelected();
        return state();
    }
    if (method == QLatin1String("disconnect")) {
        connection.disconnectNow();
        return state();
    }
    if (method == QLatin1String("toggle")) {
        connection.toggle();
        return state();
    }
    if (method == QLatin1String("ping")) {
        const QString group = field(request, QStringLiteral("group"));
        // A group that is missing or not a string reads as empty and so pings everything.
        if (group.isEmpty())
            m_controller->pingAll();
        else
            m_controller->pingGroup(group);
        return state();
    }
    if (method == QLatin1String("refresh")) {
        m_controller->refreshAll();
        return state();
    }
    if (method == QLatin1String("stopInterceptors")) {
        m_controller->stopInterceptors();
        return state();
    }
    if (method == QLatin1String("handover"))
        return handover();
    // A request without a usable "method" also ends here, with nothing after the last word.
    return error(QStringLiteral("unknown method ") + method);
}

// Looks the id up in the repository's stored data; the empty id is ruled out first, so it never
// counts as a server.
bool ControlServer::storedServer(const QString &id) const
{
    return !id.isEmpty() && m_controller->repository()->storedData().profile(id);
}

// Checks the whole request before it writes anything, so a refused one leaves mode and list as
// they were. An accepted list replaces the stored one entirely.
QJsonObject ControlServer::setPerApp(const QJsonObject &request)
{
    const QString mode = field(request, QStringLiteral("mode"));
    const QJsonValue apps = request.value(QStringLiteral("apps"));
    // "apps" is required even with mode OFF; a client that only wants to switch routing off has to
    // send the list along, or an empty array to clear it.
    if ((mode != QLatin1String("OFF") && mode != QLatin1String("BYPASS") && mode != QLatin1String("ON"))
        || !apps.isArray() || apps.toArray().size() > MaxApps) {
        return error(QStringLiteral("invalid per-app settings"));
    }
    // Asks perApp() rather than working out the limit again, so a refusal agrees with the
    // "supported" flag the client was shown. OFF is let through under any TUN, which keeps
    // switching off and editing the list possible.
    if (mode != QLatin1String("OFF") && !perApp().value(QStringLiteral("supported")).toBool()) {
        if (m_controller->settings()->text(SettingsKey::DesktopTunProvider) != QLatin1String("TUN2PROXY"))
            return error(t(QStringLiteral("Недоступно при пользовательской конфигурации TUN: правила по программам "
                                          "задаёт она сама"),
                           QStringLiteral("Unavailable with a custom TUN configuration: it sets the per-program "
                                          "rules itself")));
        return error(
            t(QStringLiteral("Для приложений выберите в настройках TUN собственный TUN движка или sing-box"),
              QStringLiteral("For per-app routing choose the engine's own TUN or sing-box in the TUN settings")));
    }
    QStringList list;
    for (const QJsonValue &value : apps.toArray()) {
        // Trimming comes before the checks: "\nfoo" is stored as "foo", while "fo\no" is refused
        // for the line feed inside it. One bad entry rejects the whole request.
        const QString name = value.toString().trimmed();
        if (!value.isString() || name.isEmpty() || name.size() > MaxAppLength || name.contains(QChar(0))
            || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))) {
            return error(QStringLiteral("invalid app name or path"));
        }
        // Compared after trimming and with case: " a" and "a" become one entry, "A" stays another.
        // The first occurrence keeps its place.
        if (!list.contains(name))
            list << name;
    }
    Settings &settings = *m_controller->settings();
    // The list goes in before the mode, so the new list is already stored at the moment the mode
    // changes.
    settings.set(SettingsKey::PerAppPackages, list);
    settings.set(SettingsKey::PerAppMode, mode);
    return state();
}

QJsonObject ControlServer::setTelemetry(const QString &errors)
{
    // A missing or non-string value is no change, answered with the state; only a non-empty
    // unknown word is an error.
    if (errors.isEmpty())
        return state();
    if (errors != QLatin1String("ASK") && errors != QLatin1String("ALWAYS") && errors != QLatin1String("NEVER"))
        return error(QStringLiteral("invalid error reports setting"));
    m_controller->settings()->set(SettingsKey::TelemetryErrors, errors);
    return state();
}

QJsonObject ControlServer::sendLogs(const QJsonObject &request)
{
    if (!m_controller->telemetryEnabled())
        return error(QStringLiteral("telemetry is not configured in this build"));
    // A second request while one is running starts nothing and gets the current state, whose
    // "logs" part says "sending".
    if (m_logsStatus.value(QStringLiteral("state")).toString() == QLatin1String("sending"))
        return state();
    // Set before the call: the logsSent handler drops a result that finds any other status, so one
    // delivered during the call would be lost and the status would stay at "sending".
    m_logsStatus = {{QStringLiteral("state"), QStringLiteral("sending")}};
    m_controller->sendLogs(field(request, QStringLiteral("note")).left(2000),
                           field(request, QStringLiteral("extra")).right(131072));
    return state();
}

QJsonObject ControlServer::crashReport(const QString &action)
{
    // Checked before the action, so a repeated answer to a report already dealt with returns the
    // state, even if its action is unknown.
    if (!m_controller->crashPending())
        return state();
    if (action == QLatin1String("send"))
        m_controller->sendCrashReport(false);
    else if (action == QLatin1String("always"))
        m_controller->sendCrashReport(true);
    else if (action == QLatin1String("decline"))
        m_controller->declineCrashReport();
    else
        return error(QStringLiteral("invalid crash report action"));
    return state();
}

QJsonObject ControlServer::installUpdate()
{
    // In Game Mode a packaged program stops here, before the updater's state is looked at.
    if (!WindowsSystem::systemPackage().isEmpty() && WindowsSystem::gameMode()) {
        return error(t(QStringLiteral("Обновите системный пакет в режиме рабочего стола: нужен пароль"),
                       QStringLiteral("Update the system package in Desktop Mode: a password is required")));
    }
    // Other states, such as no check made yet, are refused, so install() is called only for an
    // update the updater reports as available.
    if (m_controller->updater()->state() != QLatin1String("available"))
        return error(QStringLiteral("check for an available update first"));
    m_controller->updater()->install();
    return state();
}

QJsonObject ControlServer::updateService()
{
    if (WindowsSystem::gameMode()) {
        return error(t(QStringLiteral("Обновите службу в режиме рабочего стола: в игровом режиме нет запроса пароля"),
                       QStringLiteral("Update the service in Desktop Mode: Game Mode cannot ask for a password")));
    }
    m_controller->installService(false);
    return state();
}

// Makes an instance without a window give up its place. One with a window refuses and keeps
// running.
QJsonObject ControlServer::handover()
{
    if (!m_controller->headless())
        return error(QStringLiteral("not headless"));
    // Must be stored before quitting, as it records whether the connection was up at the time of
    // the request.
    m_controller->settings()->set(SettingsKey::ResumeAfterUpdate, m_controller->connection()->up());
    // Queued so that quit() runs from the event loop, after this reply has been returned and the
    // pump has written and flushed it. Called directly, it would come before the client's answer.
    QMetaObject::invokeMethod(m_controller, &AppController::quit, Qt::QueuedConnection);
    return {{QStringLiteral("ok"), true}};
}

} // namespace tavrine
