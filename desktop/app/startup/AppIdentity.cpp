#include "startup/AppIdentity.h"

#include "AppController.h"
#include "AppFonts.h"
#include "log/AppLog.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLFunctions>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <GL/gl.h>

namespace tavrine {

bool g_openGlChosen = false;

namespace {

// Renderer strings of the CPU rasterisers.
bool softwareRenderer(const QByteArray &renderer)
{
    return renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("swrast");
}

void useSoftwareWhenOpenGlIsSlow()
{
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    bool usable = false;
    QByteArray renderer;
    {
        QOpenGLContext context;
        QOffscreenSurface surface;
        surface.create();
        if (context.create() && context.makeCurrent(&surface)) {
            usable = true;
            renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
            context.doneCurrent();
        }
    }
    if (!usable || (softwareRenderer(renderer) && !g_openGlChosen)) {
        AppLog::instance().add(
            AppLog::Ui, false,
            QStringLiteral("OpenGL isn't available or is done by the CPU: drawing without acceleration"));
        qWarning("OpenGL isn't available or is done by the CPU: drawing without acceleration");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

} // namespace

void nameApp()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavrine"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrine"));
    QCoreApplication::setApplicationVersion(AppController::Version);
}

void describeApp()
{
    nameApp();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Tavrine/resources/tavrine.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrine"));

    AppFonts::load();
    useSoftwareWhenOpenGlIsSlow();
}

} // namespace tavrine
