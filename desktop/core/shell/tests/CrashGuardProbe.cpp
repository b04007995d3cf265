// A program that guards itself and then dies or ends as asked:
//   crash_guard_probe <dir> clean|fatal|twice-fatal|wait|clean-then-segv
// It prints the previous run's report between two marker lines first.
#include "shell/CrashGuard.h"

#include <QByteArray>
#include <QtGlobal>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QString report = tavrine::CrashGuard::install(QString::fromLocal8Bit(argv[1]), QStringLiteral("9.9.9"));
    std::printf("<report>\n%s\n</report>\n", report.toUtf8().constData());
    std::fflush(stdout);

    const QByteArray action = argv[2];
    if (action == "clean") {
        tavrine::CrashGuard::cleanExit();
        return 0;
    }
    if (action == "twice-fatal") // as when one process makes a second controller
        tavrine::CrashGuard::install(QString::fromLocal8Bit(argv[1]), QStringLiteral("9.9.9"));
    if (action == "fatal" || action == "twice-fatal")
        qFatal("probe gave up: %s", "boom");
    if (action == "clean-then-segv") {
        tavrine::CrashGuard::cleanExit();
        raise(SIGSEGV);
    }
    // "wait": until a signal from the test ends it.
    for (;;)
        pause();
}
