// The desktop's system proxy: GNOME's proxy schemas through gsettings and
// KDE's "Proxy Settings" of kioslaverc through its config tools, pointed at
// this program's local HTTP inbound while a connection needs it and given
// back afterwards. The user's own values wait in proxy-backup.json in the
// data folder; the file outlives a crash, so its presence means a restore
// is due. No state in memory: the backup file and the desktops' settings
// are the state.
#pragma once

#include <QString>
#include <QStringList>

namespace tavrine {

class SystemProxy {
public:
    SystemProxy() = delete;

    // Saves the settings of every desktop found, unless a backup exists
    // already (the first one is never lost), then points their HTTP and
    // HTTPS proxy at 127.0.0.1:port with the bypass list. False when nothing
    // was changed because no backup could be saved: the user's proxy is
    // never changed without a way back.
    static bool enable(int port, bool bypassLocal, const QString &exceptions);
    // Writes the backup back to the desktops found and deletes it; nothing
    // without a backup.
    static void restore();
    // A backup that no restore has consumed yet.
    static bool hasStaleBackup();
    // At the program's start: writes back what a run that ended without
    // restoring (a crash, a kill) left set. True when there was a backup.
    static bool restoreStaleBackup();

    // The bypass entries, the built-in local ones first when bypassLocal,
    // then each distinct exception (split at ";", "," and line feeds),
    // joined with ";".
    static QString bypassList(bool bypassLocal, const QString &exceptions);
    // That list as the hosts both desktops take: "N.*" and "A.B.*" become
    // networks, "<local>" becomes ::1 at the end, repeats go.
    static QStringList hostsOf(const QString &text);

    // proxy-backup.json in the data folder.
    static QString backupFile();

    // How long one desktop tool may run; tests shorten it.
    static int toolTimeoutMs();
    static void setToolTimeoutMs(int ms);
};

} // namespace tavrine
