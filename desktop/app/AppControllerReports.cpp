// The controller's reports: reading, clearing and packing the logs, the
// crash report of the previous run and the high-CPU reports that wait for
// the user's answer, the diagnostics summary, sending logs and the
// telemetry ping.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "engine/steps/DesktopConfig.h"
#include "icons/IconPaths.h"
#include "lang/Lang.h"
#include "log/LogArchive.h"
#include "log/Scrubber.h"
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QStandardPaths>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QWindow>
#include <cmath>

namespace tavrine {

namespace {

// Gathers text from the log files, the settings and the live state, removes what identifies the
// device, and either writes it to an archive or hands it to telemetry. Logs come through one
// reader that returns the end of a file, and the summary is built once for both the saved report
// and the sent logs. Crash and CPU reports wait in pending members: sending ends by calling the
// matching decline method, which empties the member and tells the listeners. The stored choice for
// error reports decides whether a CPU report is sent at once, offered or dropped.
constexpr qint64 LogTailBytes = 262'144;

// The end of a text file, starting with a whole line when it was cut.
QString tail(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty text, so a caller needs no separate error
    // path for a log that was never written.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // For a file of 300000 bytes and a limit of 262144 the skip is 37856; a smaller file gives a
    // negative number and is read from its start.
    const qint64 skip = file.size() - maxBytes;
    file.seek(skip > 0 ? skip : 0);
    QByteArray bytes = file.readAll();
    if (skip > 0) {
        const qsizetype lineEnd = bytes.indexOf('\n');
        // What remains of the cut first line is dropped, and with it any UTF-8 character split by
        // the cut. If the tail holds no line end at all, the result is empty.
        bytes = lineEnd < 0 ? QByteArray() : bytes.mid(lineEnd + 1);
    }
    return QString::fromUtf8(bytes);
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString graphicsName(int api)
{
    // The order follows Qt's QSGRendererInterface::GraphicsApi values, which serve as the index.
    // The bound below is the number of entries and has to grow with the table.
    static const char *const names[] = {"unknown", "software", "openvg", "opengl",    "direct3d11",
                                        "vulkan",  "metal",    "null",   "direct3d12"};
    return api >= 0 && api < 9 ? QString::fromLatin1(names[api]) : QStringLiteral("other");
}

QString visibilityName(int visibility)
{
    // Indexed by QWindow::Visibility, so the names must stay in that enumeration's order.
    static const char *const names[] = {"hidden", "auto", "windowed", "minimized", "maximized", "fullscreen"};
    return visibility >= 0 && visibility < 6 ? QString::fromLatin1(names[visibility]) : QStringLiteral("?");
}

QString stateName(int state)
{
    static const char *const names[] = {"disconnected", "connecting", "connected", "disconnecting"};
    // The double remainder keeps the index within the four names for any number, negative ones
    // included: -1 becomes 3 and 5 becomes 1.
    return QString::fromLatin1(names[((state % 4) + 4) % 4]);
}

} // namespace

// The app log comes from the running logger, the others from the ends of files kept by the core,
// the service or this program. An unknown name gives an empty string, not an error.
QString AppController::readLog(const QString &which) const
{
    if (which == QLatin1String("app"))
        return AppLog::instance().text();
    if (which == QLatin1String("core"))
        return tail(m_core->logsDir() + QStringLiteral("/engine-error.log"), LogTailBytes);
    if (which == QLatin1String("access"))
        return tail(m_core->logsDir() + QStringLiteral("/engine-access.log"), LogTailBytes);
    if (which == QLatin1String("service"))
        return tail(serviceLogsDir + QStringLiteral("/service.log"), LogTailBytes);
    if (which == QLatin1String("console"))
        return tail(AppPaths::logsDir() + QStringLiteral("/core-console.log"), LogTailBytes);
    return QString();
}

QString AppController::iconSetNotice() const
{
    return Icons::iconSetLicence();
}

void AppController::clearLogs()
{
    AppLog::instance().clear();
    // The service's own log and the core's console stay: they are not ours
    // to empty, and they tell what happened before.
    for (const char *name : {"/engine-error.log", "/engine-access.log"}) {
        QFile file(m_core->logsDir() + QLatin1String(name));
        // The file is emptied in place and not deleted, so a process that has it open goes on
        // writing to the same file.
        if (file.exists())
            file.resize(0);
    }
}

void AppController::createReport()
{
    if (m_testMode) {
        showMessage(QStringLiteral("self-test: would create a report"));
        return;
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The downloads folder may be unknown or not exist; the report then goes to the program's own
    // data folder.
    const QString folder = !downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads : AppPaths::dataDir();
    // The time to the second is part of the name, which keeps reports made one after another
    // apart.
    const QString path = folder + QStringLiteral("/Tavrine-report-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".zip");
    QString error;
    // A report gets passed around: every text in it is scrubbed, and the
    // last engine configuration (every credential in the clear) stays out.
    const bool ok = writeLogArchive(
        path, reportSummary(),
        {{QStringLiteral("app"), AppPaths::logsDir()}, {QStringLiteral("service"), serviceLogsDir}}, &error,
        [this](const QString &text) { return scrub(withoutHwid(text)); });
    if (!ok) {
        // The writer's own error text is shown, and nothing is revealed, since there is no
        // finished archive to point at.
        showMessage(
            t(QStringLiteral("Отчёт не сохранён: %1"), QStringLiteral("The report wasn't saved: %1")).arg(error));
        return;
    }
    AppLog::instance().add(AppLog::Ui, false, QStringLiteral("report saved: ") + QDir::toNativeSeparators(path));
    showMessage(
        t(QStringLiteral("Отчёт сохранён: %1"), QStringLiteral("Report saved: %1")).arg(QFileInfo(path).fileName()));
    revealFile(path);
}

QStringList AppController::localAddresses() const
{
    QStringList addresses;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Leaves the addresses of real, active networks: interfaces that are down, loopback,
        // virtual ones and the program's own tunnel are passed over.
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)
            || interface.type() == QNetworkInterface::Virtual
            || interface.humanReadableName() == DesktopConfig::TunName)
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            // Only IPv4 is listed; an interface that has just IPv6 addresses adds nothing.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses << entry.ip().toString();
        }
    }
    return addresses;
}

// Replaces the device ids and the host name by fixed marks. Texts that go to telemetry or into the
// report archive are passed through here by the methods of this class that collect logs.
QString AppController::withoutHwid(const QString &text) const
{
    QString out = text;
    // Both ids are needed: the log may hold the real one and the one the user set in its place.
    for (const QString &id : {m_realDevice.hwid, m_settings->text(SettingsKey::DeviceHwid)}) {
        // An empty or very short id would match all over ordinary text and ruin the log, so ids of
        // five characters or fewer are left alone.
        if (id.size() > 5)
            out.replace(id, QStringLiteral("<hwid>"), Qt::CaseInsensitive);
    }
    // The device model line of app.log carries the host name, which names
    // the person as well as a HWID does.
    const QString host = QSysInfo::machineHostName();
    // A name of one letter, or the general "localhost", identifies nobody and would only damage
    // the text.
    if (host.size() > 1 && host != QLatin1String("localhost")) {
        // The name has to stand alone: for the host "deck", "deck.local" becomes "<host>.local"
        // while "decky" stays whole. The escape keeps dots and other signs in the name from acting
        // as pattern characters.
        const QRegularExpression word(QStringLiteral("(?<![A-Za-z0-9])%1(?![A-Za-z0-9])")
                                          .arg(QRegularExpression::escape(host)),
                                      QRegularExpression::CaseInsensitiveOption);
        out.replace(word, QStringLiteral("<host>"));
    }
    return out;
}

QString AppController::deviceWithoutHostName() const
{
    return WindowsSystem::modelFrom(WindowsSystem::steamDeck(), QString(), QSysInfo::currentCpuArchitecture());
}

void AppController::sendLogs(const QString &note, const QString &extra)
{
    if (m_testMode) {
        // The test answer is emitted within the call itself, while a real one arrives later from
        // the callback.
        emit logsSent(QStringLiteral("TEST-CODE"), QString());
        return;
    }
    QStringList summary = reportSummary().split(QLatin1Char('\n'));
    // Drops the lines with subscription titles, which reportSummary writes with this very prefix;
    // the total counts stay. Changing the prefix in one place without the other would let the
    // titles into the upload.
    summary.erase(std::remove_if(summary.begin(), summary.end(),
                                 [](const QString &line) { return line.startsWith(QLatin1String("  - ")); }),
                  summary.end());
    QString text = summary.join(QLatin1Char('\n'));
    // Each pair is the heading in the text and the name readLog understands; they differ for the
    // last one, where "connections" reads the "access" log.
    const QList<QPair<QString, QString>> sections = {{QStringLiteral("app"), QStringLiteral("app")},
                                                     {QStringLiteral("core"), QStringLiteral("core")},
                                                     {QStringLiteral("service"), QStringLiteral("service")},
                                                     {QStringLiteral("console"), QStringLiteral("console")},
                                                     {QStringLiteral("connections"), QStringLiteral("access")}};
    for (const auto &[title, source] : sections)
        text += QStringLiteral("\n== %1\n").arg(title) + readLog(source);
    if (!extra.isEmpty())
        text += QLatin1Char('\n') + extra;
    // The upload scrubs the whole text before it cuts it to size.
    m_telemetry->sendLogs(withoutHwid(text), note, [this](const QString &code, const QString &error) {
        // Success is judged by the code alone: an empty code means the logs did not go, and the
        // error explains why.
        if (!code.isEmpty())
            AppLog::instance().add(AppLog::Ui, false, QStringLiteral("logs sent to the developer, code ") + code);
        else
            AppLog::instance().add(AppLog::Ui, true, QStringLiteral("logs not sent: ") + error);
        emit logsSent(code, error);
    });
}

void AppController::sendCrashReport(bool always)
{
    // Without an address there is nothing to send, nor to promise later.
    if (!telemetryEnabled()) {
        // The pending report is dropped as well, so the question is closed and does not stay open.
        declineCrashReport();
        return;
    }
    // The stored choice reaches beyond this report: offerCpuReport reads the same setting and from
    // then on sends without asking.
    if (always)
        m_settings->set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    // Reads the end of the file on disk, up to 49152 bytes, and strips the device id and host name
    // before it leaves.
    const QString log = withoutHwid(tail(AppPaths::logsDir() + QStringLiteral("/app.log"), 49'152));
    m_telemetry->reportCrash(m_pendingCrashReport, log, QStringLiteral("native"), true);
    // Must follow the sending, since it empties the very text that was passed on.
    declineCrashReport();
}

void AppController::declineCrashReport()
{
    // Serves both as the user's refusal and as the last step after sending; either way nothing is
    // left pending.
    m_pendingCrashReport.clear();
    emit crashPendingChanged();
}

void AppController::offerCpuReport(const QString &report)
{
    if (m_testMode)
        return;
    const QString choice = m_settings->text(SettingsKey::TelemetryErrors);
    // A refusal given earlier holds: the report is neither kept nor shown.
    if (choice == QLatin1String("NEVER"))
        return;
    // The dialog of a build that sends nothing points at the log.
    if (!telemetryEnabled())
        AppLog::instance().add(AppLog::Ui, true, report);
    // Reports that arrive before the user answers are joined, so one answer covers them all and
    // none replaces another.
    m_pendingCpuReport = m_pendingCpuReport.isEmpty() ? report : m_pendingCpuReport + QLatin1Char('\n') + report;
    // With ALWAYS the report goes at once and the flag is false because the choice is already
    // stored. Any other value, an unset one included, leads to the question.
    if (choice == QLatin1String("ALWAYS"))
        sendCpuReport(false);
    else
        emit cpuReportPendingChanged();
}

void AppController::sendCpuReport(bool always)
{
    if (!telemetryEnabled()) {
        declineCpuReport();
        return;
    }
    if (always)
        m_settings->set(SettingsKey::TelemetryErrors, QStringLiteral("ALWAYS"));
    // Checked after the choice is stored: "always" is remembered even when no report is left to
    // send.
    if (m_pendingCpuReport.isEmpty())
        return;
    QString log;
    // The first line, written by appCpuReport, tells whose load it was: the program's own gets
    // 3000 characters of its log, otherwise the service and core logs share the space as 1000 and
    // 2000. With several reports joined, the first one decides.
    if (m_pendingCpuReport.startsWith(QLatin1String("high CPU in Tavrine\n"))) {
        log = QStringLiteral("== app\n") + readLog(QStringLiteral("app")).right(3000);
    } else {
        log = QStringLiteral("== service\n") + readLog(QStringLiteral("service")).right(1000)
            + QStringLiteral("\n== core\n") + readLog(QStringLiteral("core")).right(2000);
    }
    m_telemetry->reportCrash(m_pendingCpuReport, withoutHwid(log), QStringLiteral("high-cpu"), true);
    declineCpuReport();
}

void AppController::declineCpuReport()
{
    m_pendingCpuReport.clear();
    emit cpuReportPendingChanged();
}

// Builds the plain text that opens both the saved report and the sent logs. Local login modes are
// listed, but user names and passwords are not.
QString AppController::reportSummary() const
{
    const StoredData &data = m_repository->storedData();
    QStringList lines;
    lines << QStringLiteral("Tavrine %1, Xray %2, Qt %3")
                 .arg(Version, m_core->engineVersion(), QString::fromLatin1(qVersion()));
    lines << QStringLiteral("%1, %2, %3%4")
                 .arg(WindowsSystem::prettyOsName(), WindowsSystem::osVersion(), QSysInfo::currentCpuArchitecture(),
                      WindowsSystem::steamDeck() ? QStringLiteral(", Steam Deck") : QString())
            + (WindowsSystem::gameMode() ? QStringLiteral(", Game Mode") : QString());
    lines << QStringLiteral("Administrator: %1, installed build: %2").arg(flag(isAdmin()), flag(isPackaged()));
    lines << QStringLiteral("Service: %1, core via service: %2")
                 .arg(int(m_service->state()))
                 .arg(flag(m_core->viaService()));
    // The strings are given in one call, which fills the places in a single pass: a "%1" inside
    // the error text is then left as it is.
    lines << QStringLiteral("Connection: %1 %2 %3")
                 .arg(QString::number(m_connection->state()), m_connection->modeName(), m_connection->error());
    lines << QStringLiteral("Mode: %1, IP: %2, MTU: %3, DNS: %4")
                 .arg(m_settings->text(SettingsKey::DesktopTunnelMode), m_settings->text(SettingsKey::IpMode),
                      QString::number(m_settings->number(SettingsKey::VpnMtu)), m_settings->text(SettingsKey::VpnDns));
    lines << QStringLiteral("Sniffing: %1, local DNS: %2, fragmentation: %3, mux: %4")
                 .arg(flag(m_settings->flag(SettingsKey::Sniffing)), flag(m_settings->flag(SettingsKey::LocalDns)),
                      flag(m_settings->flag(SettingsKey::FragmentEnabled)), flag(m_settings->flag(SettingsKey::Mux)));
    lines << QStringLiteral("Local SOCKS: %1 :%2 %3, HTTP: %4 :%5 %6")
                 .arg(flag(m_settings->flag(SettingsKey::LocalProxy)),
                      QString::number(m_settings->number(SettingsKey::LocalSocksPort)),
                      m_settings->text(SettingsKey::SocksAuth), flag(m_settings->flag(SettingsKey::LocalHttp)),
                      QString::number(m_settings->number(SettingsKey::LocalHttpPort)),
                      m_settings->text(SettingsKey::HttpAuth));
    // Empty lines are not counted: two routes with a blank line between them count as two.
    const QStringList routes =
        m_settings->text(SettingsKey::ExcludedRoutes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const std::optional<ActiveRouting> routing = m_options->routingFor(data.profile(data.selectedProfileId));
    lines << QStringLiteral("Routing profile: %1, excluded routes: %2")
                 .arg(routing ? routing->entry.profile.name : QStringLiteral("none"))
                 .arg(routes.size());
    lines << QStringLiteral("Ping: %1 %2, timeout %3 s")
                 .arg(m_settings->text(SettingsKey::PingType), m_settings->text(SettingsKey::PingMode),
                      QString::number(m_settings->number(SettingsKey::PingTimeout)));
    lines << QStringLiteral("Subscriptions: %1, servers: %2").arg(data.subscriptions.size()).arg(data.profiles.size());
    for (const Subscription &subscription : data.subscriptions) {
        // Every subscription walks all the servers to count its own; servers belonging to no
        // subscription appear only in the total above.
        const qsizetype count = std::count_if(data.profiles.begin(), data.profiles.end(), [&](const Profile &profile) {
            return profile.subscriptionId == subscription.id;
        });
        // The time is kept in milliseconds since the epoch, and zero means no update has happened
        // yet.
        const QString updated = subscription.updatedAt > 0
            ? QDateTime::fromMSecsSinceEpoch(subscription.updatedAt).toString(QStringLiteral("dd.MM.yyyy HH:mm"))
            : QStringLiteral("never");
        lines << QStringLiteral("  - %1: %2 servers, updated %3").arg(subscription.title()).arg(count).arg(updated);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString AppController::appCpuReport(double cores) const
{
    // This is the general choice of graphics; a visible Quick window replaces it with what its
    // renderer really uses, and with several such windows the last one counts.
    int api = int(QQuickWindow::graphicsApi());
    QStringList windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        // The renderer interface can be null, so it is tested before it is asked.
        if (quick && quick->isVisible() && quick->rendererInterface())
            api = int(quick->rendererInterface()->graphicsApi());
        // Hidden windows are left out of the list, which is how the report can come to say that
        // only the tray is in use.
        if (!window->isVisible())
            continue;
        windows << QStringLiteral("%1 %2x%3 %4%5")
                       .arg(QString::fromLatin1(window->metaObject()->className()))
                       .arg(window->width())
                       .arg(window->height())
                       .arg(visibilityName(window->visibility()),
                            window == QGuiApplication::focusWindow() ? QStringLiteral(" active") : QString());
    }
    QStringList screens;
    for (QScreen *screen : QGuiApplication::screens()) {
        screens << QStringLiteral("%1x%2@%3 x%4")
                       .arg(screen->size().width())
                       .arg(screen->size().height())
                       .arg(qRound(screen->refreshRate()))
                       .arg(screen->devicePixelRatio());
    }
    QStringList lines;
    // sendCpuReport recognises the program's own reports by exactly this first line, so the two
    // texts must change together.
    lines << QStringLiteral("high CPU in Tavrine");
    lines << QStringLiteral("Tavrine used %1 cores (of %2) for a minute")
                 .arg(QString::number(cores, 'f', 2))
                 .arg(QThread::idealThreadCount());
    lines << QStringLiteral("Tavrine %1, Qt %2, %3, graphics %4, platform %5, UI scale %6")
                 .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()),
                      QSysInfo::prettyProductName(), graphicsName(api), QGuiApplication::platformName(),
                      m_settings->text(SettingsKey::DesktopUiScale));
    lines << QStringLiteral("visible windows: %1")
                 .arg(windows.isEmpty() ? QStringLiteral("none (tray only)") : windows.join(QStringLiteral(", ")));
    lines << QStringLiteral("screens: %1").arg(screens.join(QStringLiteral(", ")));
    // The running time is in whole minutes, rounded down: 150000 ms gives 2.
    lines << QStringLiteral("connection %1, mode %2, servers %3, running %4 min")
                 .arg(stateName(m_connection->state()), telemetryMode(), QString::number(m_servers->rowCount()),
                      QString::number((QDateTime::currentMSecsSinceEpoch() - m_startedAtMs) / 60000));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void AppController::reportPluginError(const QString &message, const QString &stack, const QString &log)
{
    if (m_testMode)
        return;
    // The message is cut to 500 characters and the stack follows on the next line in full; the log
    // loses the device id and host name first.
    m_telemetry->reportCrash(message.left(500) + QLatin1Char('\n') + stack, withoutHwid(log),
                             QStringLiteral("decky-plugin"), false);
}

QString AppController::telemetryMode() const
{
    // The same mode name goes into the regular ping and the CPU report, so both describe the mode
    // in the same words.
    return m_options->tunnelMode().name();
}

void AppController::pingTelemetry()
{
    m_telemetry->pingIfDue(telemetryMode());
}

} // namespace tavrine
