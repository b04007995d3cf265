// The Qt Quick Test runner of the interface module: one process per
// tst_*.qml file (ctest passes -input). Before each file's engine loads it
// puts the root-context objects in place: the real window chrome and
// text-field menu filter, stand-ins for the controller and the tray, and
// a private settings file.
#include "AppFonts.h"
#include "TextMenuFilter.h"
#include "WindowChrome.h"
#include "support/FakeApp.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

using namespace tavrine;

// What a test may change about the process it runs in.
class QmlTestHelper : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void setLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    Q_INVOKABLE QString platform() const { return QGuiApplication::platformName(); }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { AppFonts::load(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *app = new test::FakeApp(m_data.filePath(QStringLiteral("settings.json")), engine);
        auto *chrome = new WindowChrome();
        chrome->setParent(engine);
        auto *textMenu = new TextMenuFilter(qApp);
        qApp->installEventFilter(textMenu);

        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("App"), app);
        context->setContextProperty(QStringLiteral("Chrome"), chrome);
        context->setContextProperty(QStringLiteral("Tray"), new test::FakeTray(engine));
        context->setContextProperty(QStringLiteral("TextMenu"), textMenu);
        context->setContextProperty(QStringLiteral("grabDir"), QString());
        context->setContextProperty(QStringLiteral("startHidden"), false);
        context->setContextProperty(QStringLiteral("TestSupport"), new QmlTestHelper(engine));
    }

private:
    QTemporaryDir m_data;
};

QUICK_TEST_MAIN_WITH_SETUP(tavrine_qml, Setup)

#include "QmlTestMain.moc"
