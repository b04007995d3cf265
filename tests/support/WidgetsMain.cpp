// main() for the suites that need a widgets application: the plain tray
// icon, and the self-test, whose Qt Test input takes the application for
// one as the program has. Windows go to the off-screen platform unless the
// environment names another.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
