// The installer suites' main(): private /tmp and /run/user before any
// thread starts, so the single-instance socket the installer talks to is
// the test's own and never a running program's.
#include "Isolation.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace tavrine::test {
QString g_setupIsolationProblem;
QString g_setupProgramPath;
}

int main(int argc, char **argv)
{
    char self[PATH_MAX] {};
    if (::realpath("/proc/self/exe", self))
        tavrine::test::g_setupProgramPath = QString::fromLocal8Bit(self);
    if (!tavrine::test::isolateSystemFolders(&tavrine::test::g_setupIsolationProblem))
        qWarning("%s", qPrintable(tavrine::test::g_setupIsolationProblem));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
