#include "startup/AppIdentity.h"

#include "AppController.h"
#include "log/AppLog.h"

#include <QFontDatabase>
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

    const int inter = QFontDatabase::addApplicationFont(QStringLiteral(":/linux/fonts/InterVariable.ttf"));
    const QStringList interFamilies = QFontDatabase::applicationFontFamilies(inter);
    const int emoji = QFontDatabase::addApplicationFont(QStringLiteral(":/linux/fonts/NotoColorEmoji.ttf"));
    const QStringList emojiFamilies = QFontDatabase::applicationFontFamilies(emoji);
    if (!interFamilies.isEmpty() || !emojiFamilies.isEmpty()) {
        // Qt 6.4 has no per-script fall-back families: the emoji family
        // follows the interface family in the default font's list.
        QFont font = QGuiApplication::font();
        QStringList families;
        families << (interFamilies.isEmpty() ? font.family() : interFamilies.first());
        if (!emojiFamilies.isEmpty())
            families << emojiFamilies.first();
        font.setFamilies(families);
        QGuiApplication::setFont(font);
    }
    useSoftwareWhenOpenGlIsSlow();
}

} // namespace tavrine
