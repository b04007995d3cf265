// The installer's helpers around the jobs: its fixed places, the processes
// it starts and waits for, ending the running copies of the program, and the
// notice for a service install that did not happen.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tavrine {

// <install folder>/version: the installed version.
QString versionFile();
// The desktop shortcut: <desktop folder>/Tavrine.desktop.
QString desktopShortcutPath();

// Runs `program` (found on PATH when it names no folder) without a shell,
// in the clean environment, its output and errors merged, and waits up to
// `timeoutMs`. Its exit code; -1 when it did not start, crashed or ran past
// the time-out (it is then killed).
int run(const QString &program, const QStringList &arguments, QString *output, int timeoutMs);

// The processes named exactly "tavrine" that belong to this user (real uid),
// but not this one, from the process table at `procRoot`.
QList<qint64> runningApps(const QString &procRoot = QStringLiteral("/proc"));
// Asks a running copy to quit, then ends what is left with SIGTERM and,
// about 3 s later, SIGKILL.
void stopApp(const QString &procRoot = QStringLiteral("/proc"));

// The notice for a service install that ended with `code` (-1: not run).
QString pkexecHint(int code, bool gameMode);

} // namespace tavrine
