// The Qt Quick Test runner of the installer window: `App` and `Setup` are
// one stand-in of the installer (as the installer mode makes them one real
// object), `Chrome` the real window chrome. A script error fails the test
// that is running.
#include "AppFonts.h"
#include "WindowChrome.h"
#include "support/FakeSetup.h"
#include "support/RenderLoop.h"
#include "support/TestWaits.h"
#include "support/ScriptErrorGuard.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

using namespace tavrine;

class SetupRunner : public QObject {
    Q_OBJECT

public:
    SetupRunner() { test::renderOnGuiThread(); }

public slots:
    void applicationAvailable() { AppFonts::load(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        test::failOnScriptErrors(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *setup = new test::FakeSetup(m_data.filePath(QStringLiteral("settings.json")), engine);
        auto *chrome = new WindowChrome();
        chrome->setParent(engine);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("App"), setup);
        context->setContextProperty(QStringLiteral("Setup"), setup);
        context->setContextProperty(QStringLiteral("Chrome"), chrome);
        context->setContextProperty(QStringLiteral("TestWaits"), new test::TestWaits(engine));
    }

private:
    QTemporaryDir m_data;
};

QUICK_TEST_MAIN_WITH_SETUP(tavrine_setup_window, SetupRunner)

#include "SetupTestMain.moc"
