// The headless mode: the controller and the control socket only, off
// screen, for the Game Mode plugin. When standard input is a pipe, closing
// it ends the instance.
#include "AppController.h"
#include "ControlServer.h"
#include "startup/AppIdentity.h"
#include "startup/DataFolderGuard.h"
#include "startup/Modes.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

namespace {

bool inputIsPipe()
{
    struct stat info { };
    return fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode);
}

} // namespace

int runHeadless(int argc, char **argv)
{
    // Another instance is there, answering or with all its connections
    // taken: one instance per data folder.
    if (ControlServer::probe(500) != ControlServer::Peer::Nobody)
        return 0;
    // One without a reachable socket (on its way out, or unreachable) still
    // keeps the folder.
    const std::unique_ptr<DataFolderLock> folder = holdDataFolder(HolderExitWaitMs);
    if (folder->state() == DataFolderLock::State::Taken) {
        sayDataFolderTaken(*folder);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    nameApp();
    QGuiApplication::setQuitOnLastWindowClosed(false);

    auto controller = std::make_unique<AppController>(false);
    controller->setHeadless(true);
    auto control = std::make_unique<ControlServer>(controller.get());
    if (!control->listen())
        return 1;
    QObject::connect(controller.get(), &AppController::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, controller.get(), &AppController::shutdown);

    std::unique_ptr<QSocketNotifier> input;
    if (inputIsPipe()) {
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&input] {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }
    controller->start();
    const int code = QCoreApplication::exec();
    input.reset();
    control.reset();
    controller.reset();
    return code;
}

} // namespace tavrine
