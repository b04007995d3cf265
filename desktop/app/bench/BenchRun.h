// What the benchmarks that run the real program share: their own X server,
// a data folder of their own, and the program's end.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "Isolation.h"

#include <cstdio>
#include <csignal>
#include <sys/prctl.h>

namespace tavrine::bench {

// Starts Xvfb and gives its display (":N"), empty when it did not start.
inline QString startXvfb(QProcess &xvfb)
{
    // Ends with the bench, even one killed before it stopped the server.
    xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-noreset")});
    if (!xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return {};
    }
    return QLatin1Char(':') + QString::fromLatin1(xvfb.readAllStandardOutput().trimmed());
}

// This process's environment with the program's data and settings under root.
inline QProcessEnvironment privateDataEnvironment(const QTemporaryDir &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), root.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("share")));
    return env;
}

// Private mount and network namespaces where this process may make them, so
// the benchmark's display, sockets and ports never meet anyone else's.
inline void isolate()
{
    QString why;
    if (!test::isolateSystemFolders(&why))
        std::fprintf(stderr, "note: running without private namespaces (%s)\n", qPrintable(why));
}

// Ends the program, killing it when it does not end on its own in time.
inline void endProgram(QProcess &program)
{
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

} // namespace tavrine::bench
