// The installer mode: the Setup object, and either the quiet run without a
// window (and without a display) or the installer window with Setup as both
// App and Setup.
#include "startup/SetupMode.h"

#include "WindowChrome.h"
#include "setup/Setup.h"
#include "startup/AppIdentity.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

#include <memory>
#include <utility>

namespace tavrine {

namespace {

const QUrl SetupWindowUrl(QStringLiteral("qrc:/qt/qml/Tavrine/setup/SetupWindow.qml"));

void centre(QQuickWindow *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->setPosition(area.left() + (area.width() - window->width()) / 2,
                        area.top() + (area.height() - window->height()) / 2);
}

// Shown transparent, opaque from the first frame drawn: no empty frame
// flashes on the screen. The value after --ready goes with the handler.
void showWhenDrawn(QQuickWindow *window, const QString &ready)
{
    window->setOpacity(0);
    window->show();
    auto shown = std::make_shared<bool>(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, shown, ready] {
        Q_UNUSED(ready);
        if (std::exchange(*shown, true))
            return;
        window->setOpacity(1);
    });
}

} // namespace

int runSetup(int argc, char **argv, const QStringList &args)
{
    // The quiet run shows nothing: it must work where there is no display
    // (a terminal, a script over ssh), which a widgets application aborts on.
    if (args.contains(Setup::QuietArg)) {
        QCoreApplication app(argc, argv);
        nameApp();
        Setup setup(args);
        return setup.runQuietly();
    }

    QApplication app(argc, argv);
    describeApp();
    Setup setup(args);

    WindowChrome chrome;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlContext *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("App"), &setup);
    context->setContextProperty(QStringLiteral("Setup"), &setup);
    context->setContextProperty(QStringLiteral("Chrome"), &chrome);
    engine.load(SetupWindowUrl);
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    centre(window);
    app.installNativeEventFilter(&chrome);
    chrome.attach(window, true);
    setup.prepareWindow(window);
    const qsizetype readyAt = args.indexOf(QStringLiteral("--ready"));
    showWhenDrawn(window, readyAt >= 0 ? args.value(readyAt + 1) : QString());
    return QApplication::exec();
}

} // namespace tavrine
