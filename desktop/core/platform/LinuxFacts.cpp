// The facts half of the platform layer: the operating system, the device,
// Game Mode, memory and the desktop's colours.
#include "platform/WindowsSystem.h"

#include "identity/DeviceIdentity.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <unistd.h>

namespace tavrine::WindowsSystem {

namespace {

QString kernelRelease()
{
    return QSysInfo::kernelVersion();
}

// A missing file, group or key gives empty text, which rgb() rejects for having fewer than three
// parts, so nullopt covers all these cases.
std::optional<Rgb> kdeColour(const QString &path, const QString &group, const QString &key)
{
    return rgb(kdeGlobalIn(path, group, key));
}

QString kdeglobalsPath()
{
    return configHome() + QStringLiteral("/kdeglobals");
}

// Pads to two digits, so 10 becomes "0A" and 174 becomes "AE". The value must be within 0 to 255,
// which rgb() ensures.
QString hex2(int value)
{
    return QString::number(value, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

} // namespace

OsRelease parseOsRelease(const QString &text)
{
    OsRelease map;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no equals sign and lines with nothing before it.
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Takes off the surrounding quotes: VERSION_ID="12" is stored as 12.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        map.insert(line.left(eq).trimmed(), value);
    }
    return map;
}

OsRelease osRelease()
{
    QString text = readTrimmed(QStringLiteral("/etc/os-release"));
    // /etc/os-release comes first. If both files give no text, the map is empty and the functions
    // below use their fallbacks.
    if (text.isEmpty())
        text = readTrimmed(QStringLiteral("/usr/lib/os-release"));
    return parseOsRelease(text);
}

// Joins the distribution's id and a version with an underscore. With ID=arch, no VERSION_ID and
// BUILD_ID=rolling, the result is arch_rolling.
QString osVersionFrom(const OsRelease &release, const QString &kernel)
{
    const QString id =
        release.contains(QStringLiteral("ID")) ? release.value(QStringLiteral("ID")) : QStringLiteral("linux");
    QString version = release.value(QStringLiteral("VERSION_ID"));
    if (version.isEmpty())
        version = release.value(QStringLiteral("BUILD_ID"));
    // The last resort is the kernel version up to its first hyphen, so 6.1.52-generic gives
    // 6.1.52.
    if (version.isEmpty())
        version = kernel.section(QLatin1Char('-'), 0, 0);
    return id + QLatin1Char('_') + version;
}

QString prettyOsNameFrom(const OsRelease &release, const QString &kernel)
{
    QString name = QStringLiteral("Linux");
    if (release.contains(QStringLiteral("PRETTY_NAME")))
        name = release.value(QStringLiteral("PRETTY_NAME"));
    else if (release.contains(QStringLiteral("NAME")))
        name = release.value(QStringLiteral("NAME"));
    return name + QStringLiteral(", kernel ") + kernel;
}

// The comparison is exact, so both values must arrive without the line break that ends a sysfs
// file.
bool steamDeckBoard(const QString &vendor, const QString &boardName)
{
    return vendor == QLatin1String("Valve")
        && (boardName == QLatin1String("Jupiter") || boardName == QLatin1String("Galileo"));
}

QString modelFrom(bool deck, const QString &hostName, const QString &cpuArchitecture)
{
    QString name = deck ? QStringLiteral("Steam Deck") : hostName;
    if (name.isEmpty())
        name = QStringLiteral("PC");
    // Only arm64 is told apart; any other architecture is reported as x86_64.
    const QString arch = cpuArchitecture == QLatin1String("arm64") ? cpuArchitecture : QStringLiteral("x86_64");
    return name + QLatin1Char('_') + arch;
}

// One matching sign is enough. The desktop variable can hold several names separated by colons,
// hence the substring search. The forced value can only switch the mode on: "0" does not override
// the other signs.
bool gameModeFor(const GameModeEnvironment &environment)
{
    return environment.currentDesktop.contains(QLatin1String("gamescope"), Qt::CaseInsensitive)
        || !environment.gamescopeDisplay.isEmpty() || environment.steamGamepadUi == QLatin1String("1")
        || environment.forced == QLatin1String("1");
}

QString osName()
{
    return QStringLiteral("Linux");
}

QString osVersion()
{
    return osVersionFrom(osRelease(), kernelRelease());
}

QString prettyOsName()
{
    return prettyOsNameFrom(osRelease(), kernelRelease());
}

bool steamDeck()
{
    // Read once and kept for the life of the process, as the board cannot change while it runs.
    static const bool deck = steamDeckBoard(readTrimmed(QStringLiteral("/sys/class/dmi/id/board_vendor")),
                                            readTrimmed(QStringLiteral("/sys/class/dmi/id/board_name")));
    return deck;
}

QString model()
{
    return modelFrom(steamDeck(), QSysInfo::machineHostName(), QSysInfo::currentCpuArchitecture());
}

QString machineId()
{
    static const QString id = readMachineId();
    return id;
}

bool gameMode()
{
    // Evaluated at the first call; later changes to these variables have no effect.
    static const bool on =
        gameModeFor({qEnvironmentVariable("XDG_CURRENT_DESKTOP"), qEnvironmentVariable("GAMESCOPE_WAYLAND_DISPLAY"),
                     qEnvironmentVariable("SteamGamepadUI"), qEnvironmentVariable("TAVRINE_GAME_MODE")});
    return on;
}

// Does nothing outside Game Mode. Otherwise the link goes to the steam program if it is on the
// PATH, or else to xdg-open, and neither is waited for.
void showSteamKeyboard()
{
    if (!gameMode())
        return;
    const QString link = QStringLiteral("steam://open/keyboard");
    const QString steam = QStandardPaths::findExecutable(QStringLiteral("steam"));
    if (!steam.isEmpty()) {
        QProcess::startDetached(steam, {link});
        return;
    }
    const QString open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!open.isEmpty())
        QProcess::startDetached(open, {link});
}

qint64 processMemory()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    // The second field of statm is the resident size in pages, so 1200 pages of 4096 bytes give
    // 4915200. A result of 0 means the file could not be used.
    return fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Reads "61,174,233" into its three parts. Parts after the third, such as an alpha value, are
// ignored, and a value outside 0 to 255 rejects the whole colour.
std::optional<Rgb> rgb(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() < 3)
        return std::nullopt;
    Rgb colour {parts.at(0).trimmed().toInt(), parts.at(1).trimmed().toInt(), parts.at(2).trimmed().toInt()};
    for (const int part : {colour.red, colour.green, colour.blue}) {
        if (part < 0 || part > 255)
            return std::nullopt;
    }
    return colour;
}

// Returns the first match for the key within the named group. A missing file, group or key gives
// an empty string, the same as a key with no value.
QString kdeGlobalIn(const QString &path, const QString &group, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QString current;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Drops the outer brackets only: "[General]" has nine characters, and the seven from
            // index 1 are the group name.
            current = line.mid(1, line.size() - 2);
            continue;
        }
        if (current != group)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

QString kdeGlobal(const QString &group, const QString &key)
{
    return kdeGlobalIn(kdeglobalsPath(), group, key);
}

// Prefers the accent colour the user chose and falls back to the selection background. 61,174,233
// becomes #3DAEE9; with neither colour set, the result is empty.
QString accentFrom(const QString &path)
{
    std::optional<Rgb> colour = kdeColour(path, QStringLiteral("General"), QStringLiteral("AccentColor"));
    if (!colour)
        colour = kdeColour(path, QStringLiteral("Colors:Selection"), QStringLiteral("BackgroundNormal"));
    if (!colour)
        return QString();
    return QLatin1Char('#') + hex2(colour->red) + hex2(colour->green) + hex2(colour->blue);
}

QString systemAccent()
{
    return accentFrom(kdeglobalsPath());
}

// Asks gsettings and blocks while it runs. Dark is the answer whenever nothing clear comes back:
// no program, a timeout, a failed exit or a reply naming neither scheme, such as 'default'.
bool gnomeDark(int timeoutMs)
{
    QProcess gsettings;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return true;
    gsettings.start(
        program,
        {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
    if (!gsettings.waitForFinished(timeoutMs)) {
        gsettings.kill();
        // Gives the killed process up to a second to end before the QProcess object is destroyed.
        gsettings.waitForFinished(1000);
        return true;
    }
    if (gsettings.exitStatus() != QProcess::NormalExit || gsettings.exitCode() != 0)
        return true;
    const QString answer = QString::fromUtf8(gsettings.readAllStandardOutput());
    if (answer.contains(QLatin1String("dark")))
        return true;
    return !answer.contains(QLatin1String("light"));
}

// KDE's window background decides when it can be read; only without it is gsettings started, which
// is slower and may block.
bool systemDark()
{
    if (const std::optional<Rgb> window =
            kdeColour(kdeglobalsPath(), QStringLiteral("Colors:Window"), QStringLiteral("BackgroundNormal"))) {
        // HSL lightness on 0..255, rounded half up.
        const int high = std::max({window->red, window->green, window->blue});
        const int low = std::min({window->red, window->green, window->blue});
        // The added 1 does the rounding: 127 and 128 give 128, which is light, while 127 and 127
        // give 127, which is dark.
        return (high + low + 1) / 2 < 128;
    }
    return gnomeDark();
}

} // namespace tavrine::WindowsSystem
