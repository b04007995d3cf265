// main() of the self-test's suite: the harness is built with widgets, so
// Qt Test's input functions take the application for a widgets one, as the
// program's own is. Windows go to the off-screen platform unless the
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
