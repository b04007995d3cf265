// The interactive start: normal, self-test and screenshot tour. One
// instance per user, the graphics back end, the objects in their fixed
// order, the interface module's Main with its root-context objects, and
// the links of the command line.
#include "AppController.h"
#include "settings/SettingsKeys.h"
#include "ControlServer.h"
#include "platform/WindowsSystem.h"
#include "shell/SingleInstance.h"
#include "AppIconProvider.h"
#include "TextMenuFilter.h"
#include "Tray.h"
#include "WindowChrome.h"
#include "selftest/InterfaceMessages.h"
#include "selftest/SelfTest.h"
#include "startup/AppIdentity.h"
#include "startup/CommandLine.h"
#include "startup/DataFolderGuard.h"
#include "startup/DisplayPlatform.h"
#include "startup/FirstFrame.h"
#include "startup/GraphicsVerdict.h"
#include "startup/Modes.h"
#include "startup/OpenGlProbe.h"
#include "startup/ScratchData.h"
#include "startup/UnseenMessages.h"
#include "startup/ZoomWheel.h"

#include <QApplication>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <csignal>

namespace tavrine {

namespace {

const QUrl MainUrl(QStringLiteral("qrc:/qt/qml/Tavrine/Main.qml"));

// False when the scene graph is told to draw in software.
bool chooseRenderBackEnd()
{
    const QString api = DisplayPlatform::setting(SettingsKey::DesktopRenderApi);
    if (api == QLatin1String("OPENGL")) {
        g_openGlChosen = true;
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    } else if (api == QLatin1String("SOFTWARE")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return false;
    }
    return qgetenv("QT_QUICK_BACKEND") != "software";
}

// Each line with its own open, so a line written before a crash stays.
void appendExitMarker(const QString &reportPath, const char *line)
{
    QFile marker(reportPath + QStringLiteral(".exit"));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Append))
        marker.write(QByteArray(line) + '\n');
}

void onForwarded(AppController &controller, const QList<QString> &args)
{
    if (args.contains(QStringLiteral("--quit"))) {
        controller.quit();
        return;
    }
    bool handled = false;
    for (const QString &link : CommandLine::links(args))
        handled = controller.handleDeepLink(link) || handled;
    if (!handled)
        emit controller.showRequested();
}

} // namespace

bool waitForProcessEnd(qint64 pid, int tries, int intervalMs)
{
    for (int i = 0; i < tries; ++i) {
        if (::kill(pid_t(pid), 0) != 0)
            return true;
        QThread::msleep(intervalMs);
    }
    return false;
}

void takeOverFromHeadless()
{
    QJsonObject reply;
    qint64 pid = -1;
    if (!ControlServer::ask({{QStringLiteral("method"), QStringLiteral("handover")}}, &reply, 1000, &pid)
        || !reply.value(QStringLiteral("ok")).toBool()) {
        return;
    }
    // It stops answering long before it ends (its core may take seconds to
    // stop): the socket and the data folder are ours once it is gone.
    if (pid > 0)
        waitForProcessEnd(pid);
}

int runInteractive(int argc, char **argv, const QStringList &args)
{
    const QString reportPath = qEnvironmentVariable("TAVRINE_SELFTEST");
    const QString grabDir = qEnvironmentVariable("TAVRINE_GRAB");
    const bool selfTest = !reportPath.isEmpty();
    const bool tour = !grabDir.isEmpty();
    const bool scratch = selfTest || tour;

    // The scratch data of the self-test and the tour is this run's alone.
    std::unique_ptr<DataFolderLock> folder;
    if (scratch) {
        useScratchData();
    } else {
        if (SingleInstance::forwardToRunning(CommandLine::forwardList(args)))
            return 0;
        takeOverFromHeadless();
        folder = holdDataFolder(HolderExitWaitMs);
        if (folder->state() == DataFolderLock::State::Taken) {
            // Its channel may have come up while we waited.
            if (SingleInstance::forwardToRunning(CommandLine::forwardList(args)))
                return 0;
            sayDataFolderTaken(*folder);
            return 1;
        }
    }
    if (selfTest)
        g_previousHandler = qInstallMessageHandler(selfTestMessages);
    const bool mayUseOpenGl = chooseRenderBackEnd();
    // While the program starts, a child tests OpenGL; with an answer kept
    // from an earlier start it waits and checks that answer once the window
    // is on the screen.
    OpenGlProbe probe;
    std::optional<OpenGlProbe::Result> remembered;
    if (mayUseOpenGl) {
        remembered = GraphicsVerdict::remembered(GraphicsVerdict::path(), GraphicsVerdict::environment());
        probe.start(argc, argv, remembered.has_value());
    }

    QApplication app(argc, argv);
    // Reading the emoji font out of the resources would hold the first frame.
    describeApp(AppFonts::Emoji::OnDisk);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const bool autostart = args.contains(WindowsSystem::AutostartArg);
    auto controller = std::make_unique<AppController>(autostart);
    auto tray = std::make_unique<Tray>();
    controller->setTestMode(selfTest);
    auto single = std::make_unique<SingleInstance>();
    if (!scratch)
        single->listen();
    auto control = std::make_unique<ControlServer>(controller.get());
    if (!scratch)
        control->listen();

    AppController *app_ = controller.get();
    QObject::connect(single.get(), &SingleInstance::received, app_,
                     [app_](const QList<QString> &forwarded) { onForwarded(*app_, forwarded); });
    QObject::connect(tray.get(), &Tray::openRequested, app_, &AppController::requestShow);
    QObject::connect(app_, &AppController::notificationRequested, tray.get(), &Tray::notify);
    QObject::connect(app_, &AppController::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, app_, &AppController::shutdown);

    WindowsSystem::registerUrlScheme();

    auto chrome = std::make_unique<WindowChrome>();
    Settings *settings = controller->settings();
    chrome->setSystemFrame(settings->flag(SettingsKey::DesktopSystemFrame));
    QObject::connect(settings, &Settings::changed, chrome.get(), [settings, chrome = chrome.get()](const QString &key) {
        if (key == SettingsKey::DesktopSystemFrame)
            chrome->setSystemFrame(settings->flag(SettingsKey::DesktopSystemFrame));
    });

    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlContext *context = engine->rootContext();
    context->setContextProperty(QStringLiteral("App"), app_);
    engine->addImageProvider(QStringLiteral("appicon"), new AppIconProvider);
    context->setContextProperty(QStringLiteral("Chrome"), chrome.get());
    context->setContextProperty(QStringLiteral("Tray"), tray.get());
    auto *textMenu = new TextMenuFilter(&app);
    app.installEventFilter(textMenu);
    context->setContextProperty(QStringLiteral("TextMenu"), textMenu);
    context->setContextProperty(QStringLiteral("grabDir"), grabDir);
    // The interface kit's gallery is for looking at the controls, not for
    // everyday use: only on scratch data or when asked for explicitly.
    context->setContextProperty(QStringLiteral("kitGallery"),
                                scratch || !qEnvironmentVariableIsEmpty("TAVRINE_KIT_GALLERY"));
    // Hidden only where the tray can bring the window back.
    context->setContextProperty(QStringLiteral("startHidden"),
                                autostart && settings->flag(SettingsKey::DesktopStartMinimized) && tray->present());
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);

    // The test of OpenGL ran while the rest started; its answer is needed
    // before the window exists.
    useSoftwareWhenOpenGlIsSlow(probe, remembered);
    engine->load(MainUrl);
    if (engine->rootObjects().isEmpty())
        return 1;
    QObject *root = engine->rootObjects().first();
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (window) {
        app.installNativeEventFilter(chrome.get());
        chrome->attach(window, true);
        window->installEventFilter(new ZoomWheel(app_));
    }

    afterFirstFrame(window, &AppFonts::addEmoji);
    new UnseenMessages(app_, window, tray.get());

    if (selfTest) {
        auto test = std::make_unique<SelfTest>(window, app_, reportPath, &app);
        test->start();
        const int code = QCoreApplication::exec();
        appendExitMarker(reportPath, "exec returned");
        test.reset();
        appendExitMarker(reportPath, "test deleted");
        engine->clearComponentCache();
        delete root;
        appendExitMarker(reportPath, "window deleted");
        return code;
    }

    // The core, its engine and the checks of the start would compete with
    // the first frame; a connection to make at once doesn't wait for it.
    const auto startServices = [app_, &args] {
        app_->start();
        for (const QString &link : CommandLine::links(args))
            app_->handleDeepLink(link);
    };
    if (controller->connectsOnStart())
        startServices();
    else
        afterFirstFrame(window, startServices);
    bool quitAfterOk = false;
    const int quitAfter = qEnvironmentVariableIntValue("TAVRINE_QUIT_AFTER", &quitAfterOk);
    if (quitAfterOk && quitAfter > 0) {
        QTimer::singleShot(quitAfter, quitAfter >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer, &app,
                           &QCoreApplication::quit);
    }
    if (remembered && probe.started()) {
        afterFirstFrame(window, [&probe, kept = *remembered] {
            probe.release();
            probe.whenAnswered([kept](const OpenGlProbe::Result &now) {
                if (now.usable != kept.usable || now.renderer != kept.renderer || now.libraries != kept.libraries)
                    GraphicsVerdict::remember(GraphicsVerdict::path(), GraphicsVerdict::environment(), now);
            });
        });
    }
    const int code = QCoreApplication::exec();
    // Its pipe watcher belongs to this application.
    probe.cancel();
    return code;
}

} // namespace tavrine
