/*
 * Sets the program's names, icon and fonts, and decides whether Qt Quick draws in software. That
 * decision starts from the current graphics API, takes a remembered or freshly probed result, and
 * weighs it together with g_openGlChosen. describeApp() builds on nameApp(), which uses only
 * QCoreApplication and so needs no GUI.
 */
#include "startup/AppIdentity.h"

#include "AppController.h"
#include "AppFonts.h"
#include "log/AppLog.h"
#include "startup/GraphicsVerdict.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tavrine {

bool g_openGlChosen = false;

void useSoftwareWhenOpenGlIsSlow(OpenGlProbe &probe, const std::optional<OpenGlProbe::Result> &remembered)
{
    // The probe's answer matters only for OpenGL; with another API it is cancelled and nothing is
    // remembered.
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) {
        probe.cancel();
        return;
    }
    OpenGlProbe::Result result;
    if (remembered) {
        result = *remembered;
    } else {
        result = probe.result();
        GraphicsVerdict::remember(GraphicsVerdict::path(), GraphicsVerdict::environment(), result);
    }
    if (OpenGlProbe::useSoftware(result, g_openGlChosen)) {
        AppLog::instance().add(
            AppLog::Ui, false,
            QStringLiteral("OpenGL isn't available or is done by the CPU: drawing without acceleration"));
        qWarning("OpenGL isn't available or is done by the CPU: drawing without acceleration");
        // Qt Quick takes the API when a window's scene graph starts, so a later call would not
        // change that window.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

void nameApp()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavrine"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrine"));
    QCoreApplication::setApplicationVersion(AppController::Version);
}

void describeApp(AppFonts::Emoji emoji)
{
    nameApp();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Tavrine/resources/tavrine.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrine"));

    AppFonts::load(emoji);
}

} // namespace tavrine
