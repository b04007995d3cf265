// The platform layer: how the program is installed and what it writes into
// the user's desktop (the desktop entry with the tavrine:// URL scheme, its
// icon, the autostart entry), and the read-only facts of the system and the
// device (os-release, kernel, Steam Deck board, Game Mode, machine id,
// resident memory, the desktop's dark preference and accent colour).
// Free functions; a few answers are worked out once per process, everything
// else reads the environment and the files at each call. Desktop tools are
// found on PATH and started directly, never through a shell.
#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace tavrine::WindowsSystem {

// The option the autostart entry starts the program with.
inline const QString AutostartArg = QStringLiteral("--autostart");

// ---- Installation (LinuxSystem.cpp) ----

// The value of APPIMAGE; empty when the program does not run from an AppImage.
QString appImage();
// The effective user is root; worked out once.
bool isAdmin();
// The per-user data and configuration folders (XDG_DATA_HOME, XDG_CONFIG_HOME
// when set and not empty, else below the home folder); never created here.
QString dataHome();
QString configHome();
QString installedAppImage();
QString desktopEntryPath();
QString iconPath();
QString autostartPath();

// The kind of distribution package the program came from ("deb", "rpm"),
// empty for an AppImage or a program that no package installed; worked out
// once from the marker beside the program.
QString systemPackage();
// The same from explicit inputs: the AppImage path and the program's folder.
QString systemPackageFor(const QString &appImagePath, const QString &programDir);
// A distribution package, or the installed AppImage run from its place.
bool isPackaged();
bool isPackagedFor(const QString &package, const QString &appImagePath, const QString &installedPath);
// The program an autostart entry starts.
QString launcher();
// The icon the entries name: the one the distribution package installs
// for a package of that kind, else iconPath().
QString iconFor(const QString &package);

// The program path as one quoted argument of an Exec line, escaped for the
// desktop entry format (quoting, "%" doubled, then the string escapes).
// Empty for a path that holds a line break or a NUL, which no entry may carry.
QString execQuoted(const QString &path);
// The text of an entry that starts `program` with `arguments`; with the
// scheme it also registers x-scheme-handler/tavrine and the uninstall
// action. Empty when the program path cannot be quoted.
QString entry(const QString &program, const QString &arguments, bool withScheme);
// Writes the text by a new file renamed over the path (creating the folder),
// so a link there is replaced and never written through; mode 0644, or
// 0755 when `executable`. False when nothing was written.
bool writeText(const QString &path, const QString &text, bool executable);
// The whole file as UTF-8, trimmed; empty when it cannot be read.
QString readTrimmed(const QString &path);

// Writes the desktop entry and icon for `program`, then asks the desktop to
// make it the tavrine:// handler. False when the entry was not written.
bool writeDesktopEntry(const QString &program);
// For the installed AppImage: writes the desktop entry when it is missing or
// names another program; failures are only logged.
void registerUrlScheme();
// Whether a file lies at the autostart entry's path.
bool launchAtLogin();
// Off removes the autostart entry; on writes it, for a packaged program only.
void setLaunchAtLogin(bool on);

// ---- System and device facts (LinuxFacts.cpp) ----

using OsRelease = QHash<QString, QString>;

QString osName();
// The distribution's id, "_" and its version, such as debian_12.
QString osVersion();
// The distribution's readable name, ", kernel " and the kernel release.
QString prettyOsName();
// The device name, "_" and the architecture, such as PC_x86_64.
QString model();
// /etc/machine-id, else the D-Bus one, else USER and the host name; once.
QString machineId();
bool steamDeck();
bool gameMode();
// In Game Mode, asks Steam for its on-screen keyboard; nothing otherwise.
void showSteamKeyboard();
// The program's resident memory in bytes; 0 when unknown.
qint64 processMemory();
// The desktop prefers a dark appearance (KDE's window colour, else GNOME's
// colour scheme through gsettings, else dark).
bool systemDark();
// The desktop's accent colour as "#RRGGBB", or empty.
QString systemAccent();

// The pieces behind the facts, from explicit inputs.
OsRelease osRelease();
OsRelease parseOsRelease(const QString &text);
QString osVersionFrom(const OsRelease &release, const QString &kernelRelease);
QString prettyOsNameFrom(const OsRelease &release, const QString &kernelRelease);
bool steamDeckBoard(const QString &vendor, const QString &boardName);
QString modelFrom(bool deck, const QString &hostName, const QString &cpuArchitecture);
struct GameModeEnvironment {
    QString currentDesktop; // XDG_CURRENT_DESKTOP
    QString gamescopeDisplay; // GAMESCOPE_WAYLAND_DISPLAY
    QString steamGamepadUi; // SteamGamepadUI
    QString forced; // TAVRINE_GAME_MODE
};
bool gameModeFor(const GameModeEnvironment &environment);
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};
// "r,g,b" of a KDE colour value; nothing with fewer than three parts or a
// part outside 0..255.
std::optional<Rgb> rgb(const QString &text);
// The value of `key` in [group] of the kdeglobals file at `path`.
QString kdeGlobalIn(const QString &path, const QString &group, const QString &key);
QString kdeGlobal(const QString &group, const QString &key);
QString accentFrom(const QString &kdeglobalsPath);
// The answer of `gsettings get org.gnome.desktop.interface color-scheme`
// read as dark or light; dark when there is no usable answer.
bool gnomeDark(int timeoutMs = 2000);

} // namespace tavrine::WindowsSystem
