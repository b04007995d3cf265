// The installation side of the platform layer: where the program lives and
// the entries it writes into the user's desktop.
#include "platform/WindowsSystem.h"

#include "log/AppLog.h"
#include "platform/CleanEnvironment.h"
#include "util/ReplaceFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace tavrine::WindowsSystem {

namespace {

// Path inside the Qt resources compiled into the program; writeDesktopEntry() copies the picture
// from there to iconPath().
const QString ResourceIcon = QStringLiteral(":/qt/qml/Tavrine/resources/tavrine.png");
const QString SchemeMime = QStringLiteral("x-scheme-handler/tavrine");
// Shared by the menu entry, the autostart entry and the xdg-mime call, which knows an entry by its
// file name, so these have to change together.
const QString EntryFileName = QStringLiteral("tavrine.desktop");
// The proxy engine the program runs, as the entries name it.
const QString EngineName = QStringLiteral("Xray");

// An empty variable counts as unset. belowHome carries its own leading slash: with the home folder
// /home/u and no XDG_DATA_HOME, "/.local/share" gives /home/u/.local/share.
QString homeOr(const char *variable, const QString &belowHome)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QDir::homePath() + belowHome : value;
}

QString programDir()
{
    // applicationDirPath() needs the application object. Before one exists the folder comes from
    // the /proc/self/exe link, whose last path section is cut off: /usr/bin/tavrine gives
    // /usr/bin.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

// Detached, found on PATH, its outcome ignored; without the variables of
// an AppImage the program may run from.
void startTool(const QString &name, const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return;
    QProcess tool;
    tool.setProgram(program);
    tool.setArguments(arguments);
    tool.setProcessEnvironment(cleanEnvironment());
    // A detached process outlives the local QProcess, so nothing here waits for the tool.
    tool.startDetached();
}

} // namespace

QString appImage()
{
    return qEnvironmentVariable("APPIMAGE");
}

bool isAdmin()
{
    static const bool admin = geteuid() == 0;
    return admin;
}

QString dataHome()
{
    return homeOr("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString configHome()
{
    return homeOr("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString installedAppImage()
{
    return dataHome() + QStringLiteral("/Tavrine/Tavrine.AppImage");
}

QString desktopEntryPath()
{
    return dataHome() + QStringLiteral("/applications/") + EntryFileName;
}

QString iconPath()
{
    return dataHome() + QStringLiteral("/icons/hicolor/256x256/apps/tavrine.png");
}

QString autostartPath()
{
    return configHome() + QStringLiteral("/autostart/") + EntryFileName;
}

QString systemPackageFor(const QString &appImagePath, const QString &programDir)
{
    // Inside an AppImage the marker is not looked at. Otherwise /usr/bin leads to
    // /usr/bin/../share/tavrine/package, and a missing marker reads as empty, meaning no package.
    if (!appImagePath.isEmpty())
        return QString();
    return readTrimmed(programDir + QStringLiteral("/../share/tavrine/package"));
}

QString systemPackage()
{
    // The first call fixes the answer for the life of the process; a later change of APPIMAGE is
    // seen by isPackaged() through appImage(), but not here.
    static const QString package = systemPackageFor(appImage(), programDir());
    return package;
}

bool isPackagedFor(const QString &package, const QString &appImagePath, const QString &installedPath)
{
    if (!package.isEmpty())
        return true;
    if (appImagePath.isEmpty())
        return false;
    // Canonical paths resolve links, so starting the installed AppImage through a link still
    // counts, while a copy elsewhere does not. The path is empty for a missing file, and the check
    // for that keeps two missing files from comparing as equal.
    const QString installed = QFileInfo(installedPath).canonicalFilePath();
    return !installed.isEmpty() && installed == QFileInfo(appImagePath).canonicalFilePath();
}

bool isPackaged()
{
    return isPackagedFor(systemPackage(), appImage(), installedAppImage());
}

QString launcher()
{
    return systemPackage().isEmpty() ? installedAppImage() : QStringLiteral("/usr/bin/tavrine");
}

QString iconFor(const QString &package)
{
    return package.isEmpty() ? iconPath() : QStringLiteral("/usr/share/icons/hicolor/256x256/apps/tavrine.png");
}

// Works in three passes whose order matters: backslashes for the four characters special inside
// quotes, then "%" doubled, then every backslash doubled, those of the first pass included. So
// /a$b% becomes "/a\\$b%%", and a single backslash in the path ends up as four.
QString execQuoted(const QString &path)
{
    // A line break would end the Exec line and start a key of its own.
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')) || path.contains(QChar(0)))
        return QString();
    QString quoted;
    // The extra 8 is only a guess at the escapes; the string grows when there are more.
    quoted.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A bare "%" is a field code, so a literal one is doubled; and the
    // format reads its own string escapes before the quoting, so every
    // backslash is written twice.
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

QString entry(const QString &program, const QString &arguments, bool withScheme)
{
    // Quoted once and used for both Exec lines, so the uninstall action names the same program as
    // the entry itself. An empty result means the path was refused, and then no text is built at
    // all.
    const QString quoted = execQuoted(program);
    if (quoted.isEmpty())
        return QString();
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Tavrine\n"
                                  "GenericName=VPN\n"
                                  "GenericName[ru]=VPN\n");
    text += QStringLiteral("Comment=") + EngineName + QStringLiteral(" VPN client\n");
    text += QStringLiteral("Comment[ru]=VPN-клиент на ") + EngineName + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + quoted + QLatin1Char(' ') + arguments + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + iconFor(systemPackage()) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n"
                           "Categories=Network;\n");
    text += QStringLiteral("Keywords=vpn;proxy;") + EngineName.toLower() + QStringLiteral(";vless;\n");
    text += QStringLiteral("StartupWMClass=tavrine\n");
    // This part has to stay last: keys after the [Desktop Action Uninstall] header belong to that
    // group, so a main key added below it would be lost to the entry. The Actions value must match
    // the name in that header.
    if (withScheme) {
        text += QStringLiteral("MimeType=") + SchemeMime + QStringLiteral(";\n");
        text += QStringLiteral("Actions=Uninstall;\n"
                               "\n"
                               "[Desktop Action Uninstall]\n"
                               "Name=Uninstall Tavrine\n"
                               "Name[ru]=Удалить Tavrine\n");
        text += QStringLiteral("Exec=") + quoted + QStringLiteral(" --uninstall\n");
    }
    return text;
}

bool writeText(const QString &path, const QString &text, bool executable)
{
    return replaceFile(path, text.toUtf8(), executable ? 0755 : 0644);
}

QString readTrimmed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // An unreadable file and an empty one give the same result; a marker holding "deb" and a line
    // feed gives "deb".
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool writeDesktopEntry(const QString &program)
{
    // The icon is written first, and its outcome does not change the return value, which speaks
    // for the entry alone.
    QFile resource(ResourceIcon);
    if (resource.open(QIODevice::ReadOnly))
        replaceFile(iconPath(), resource.readAll(), 0644);

    // %u is a field code that the desktop replaces with the opened URL, so it goes in as an
    // argument and not through execQuoted(), which would double the "%".
    const QString text = entry(program, QStringLiteral("%u"), true);
    if (text.isEmpty() || !writeText(desktopEntryPath(), text, true))
        return false;
    // Only our own MIME type is named: the user's other associations stay.
    startTool(QStringLiteral("xdg-mime"), {QStringLiteral("default"), EntryFileName, SchemeMime});
    startTool(QStringLiteral("update-desktop-database"), {QFileInfo(desktopEntryPath()).absolutePath()});
    return true;
}

void registerUrlScheme()
{
    // isPackaged() is also true for a distribution package, so the second test leaves just the
    // installed AppImage.
    if (!isPackaged() || !systemPackage().isEmpty())
        return;
    const QString installed = installedAppImage();
    QFile current(desktopEntryPath());
    if (current.open(QIODevice::ReadOnly)) {
        const QString quoted = execQuoted(installed);
        // Looks for the path in its quoted form, as entry() writes it, so a later start finds it
        // and runs no tools. The rest of the text is not compared. A missing or unreadable entry
        // falls through to the write.
        if (!quoted.isEmpty() && QString::fromUtf8(current.readAll()).contains(quoted))
            return;
    }
    if (!writeDesktopEntry(installed))
        AppLog::instance().add(AppLog::Init, true, QStringLiteral("url scheme: can't write ") + desktopEntryPath());
}

bool launchAtLogin()
{
    // The content is not read, so a file of any origin counts; a link that leads nowhere does not.
    return QFileInfo::exists(autostartPath());
}

void setLaunchAtLogin(bool on)
{
    // Removal comes before the isPackaged() check, so a program run from elsewhere can still
    // switch autostart off.
    if (!on) {
        QFile::remove(autostartPath());
        return;
    }
    if (!isPackaged())
        return;
    const QString text = entry(launcher(), AutostartArg, false);
    if (text.isEmpty() || !writeText(autostartPath(), text, false))
        AppLog::instance().add(AppLog::Init, true, QStringLiteral("autostart: can't write ") + autostartPath());
}

} // namespace tavrine::WindowsSystem
