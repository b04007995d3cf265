// The Qt Quick Test runner of the interface module: one process per
// tst_*.qml file (ctest passes -input). Before each file's engine loads it
// puts the root-context objects in place: the real window chrome and
// text-field menu filter, stand-ins for the controller and the tray, and
// a private settings file. A script error of the engine fails the test
// that is running.
#include "AppFonts.h"
#include "AppIconProvider.h"
#include "TextMenuFilter.h"
#include "WindowChrome.h"
#include "support/FakeApp.h"
#include "support/RenderLoop.h"
#include "support/TestWaits.h"
#include "support/ScriptErrorGuard.h"

#include <QGuiApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <QtQuickTest>

using namespace tavrine;

// What a test may change about the process it runs in: the locale, the
// root-context values and the window chrome's state.
class QmlTestHelper : public QObject {
    Q_OBJECT

public:
    QmlTestHelper(QQmlEngine *engine, WindowChrome *chrome)
        : QObject(engine)
        , m_engine(engine)
        , m_chrome(chrome)
    { }

    Q_INVOKABLE void setLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    Q_INVOKABLE QString platform() const { return QGuiApplication::platformName(); }
    Q_INVOKABLE void setStartHidden(bool hidden)
    {
        m_engine->rootContext()->setContextProperty(QStringLiteral("startHidden"), hidden);
    }
    Q_INVOKABLE void setKitGallery(bool allowed)
    {
        m_engine->rootContext()->setContextProperty(QStringLiteral("kitGallery"), allowed);
    }
    Q_INVOKABLE void setSystemFrame(bool on) { m_chrome->setSystemFrame(on); }
    Q_INVOKABLE void attachChrome(QWindow *window) { m_chrome->attach(window, true); }
    // Where a test keeps the pictures it takes (empty when not asked to).
    Q_INVOKABLE QString pictureDir() const { return qEnvironmentVariable("TAVRINE_PICTURE_DIR"); }

    // Qt Quick Test spaces its clicks a double-click interval apart, so
    // these send their own events with close timestamps.
    Q_INVOKABLE void doubleClick(QQuickItem *item, qreal x, qreal y)
    {
        const QPointF at = item->mapToScene(QPointF(x, y));
        send(item->window(), QEvent::MouseButtonPress, at, 10);
        send(item->window(), QEvent::MouseButtonRelease, at, 20);
        send(item->window(), QEvent::MouseButtonPress, at, 60);
        send(item->window(), QEvent::MouseButtonRelease, at, 70);
    }

    Q_INVOKABLE void dragThenClick(QQuickItem *item, qreal x, qreal y, qreal toX, qreal toY)
    {
        const QPointF from = item->mapToScene(QPointF(x, y));
        const QPointF to = item->mapToScene(QPointF(toX, toY));
        send(item->window(), QEvent::MouseButtonPress, from, 10);
        send(item->window(), QEvent::MouseMove, (from + to) / 2, 20);
        send(item->window(), QEvent::MouseMove, to, 30);
        send(item->window(), QEvent::MouseButtonRelease, to, 40);
        send(item->window(), QEvent::MouseButtonPress, from, 60);
        send(item->window(), QEvent::MouseButtonRelease, from, 70);
    }

    // A touchpad movement: the pixel delta and an angle delta that does
    // not match it, so that reading the wrong one shows.
    Q_INVOKABLE void touchpadScroll(QQuickItem *item, qreal x, qreal y, int pixelDy)
    {
        const QPointF at = item->mapToScene(QPointF(x, y));
        QWheelEvent event(at, item->window()->mapToGlobal(at), QPoint(0, pixelDy), QPoint(0, pixelDy * 8), Qt::NoButton,
                          Qt::NoModifier, Qt::ScrollUpdate, false);
        QCoreApplication::sendEvent(item->window(), &event);
    }

private:
    void send(QWindow *window, QEvent::Type type, QPointF at, ulong offset)
    {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, at, window->mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        event.setTimestamp(m_clock + offset);
        QCoreApplication::sendEvent(window, &event);
        if (type == QEvent::MouseButtonRelease && offset >= 70)
            m_clock += 10000;
    }

    ulong m_clock = 100000;
    QQmlEngine *m_engine;
    WindowChrome *m_chrome;
};

class Setup : public QObject {
    Q_OBJECT

public:
    Setup() { test::renderOnGuiThread(); }

public slots:
    void applicationAvailable() { AppFonts::load(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        test::failOnScriptErrors(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QStringLiteral("appicon"), new AppIconProvider());
        auto *app = new test::FakeApp(m_data.filePath(QStringLiteral("settings.json")), engine);
        auto *chrome = new WindowChrome();
        chrome->setParent(engine);
        auto *textMenu = new TextMenuFilter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(textMenu);

        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("App"), app);
        context->setContextProperty(QStringLiteral("Chrome"), chrome);
        context->setContextProperty(QStringLiteral("TestWaits"), new test::TestWaits(engine));
        context->setContextProperty(QStringLiteral("Tray"), new test::FakeTray(engine));
        context->setContextProperty(QStringLiteral("TextMenu"), textMenu);
        context->setContextProperty(QStringLiteral("grabDir"), QString());
        context->setContextProperty(QStringLiteral("kitGallery"), false);
        context->setContextProperty(QStringLiteral("startHidden"), false);
        context->setContextProperty(QStringLiteral("TestSupport"), new QmlTestHelper(engine, chrome));
    }

private:
    QTemporaryDir m_data;
};

QUICK_TEST_MAIN_WITH_SETUP(tavrine_qml, Setup)

#include "QmlTestMain.moc"
