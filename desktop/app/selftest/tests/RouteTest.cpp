// The routes the self-test builds read back, part for part, through the
// interface's own route grammar, and the routing flow starts on its own
// route only.
#include "selftest/Harness.h"
#include "selftest/RoutingFlow.h"
#include "selftest/SettingsRoute.h"
#include "selftest/SettingsStage.h"

#include <QFile>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tavrine;

namespace {

// The interface's route grammar, run in a real QML engine.
class InterfaceRoutes {
public:
    // Wraps two functions of Routing in an object of its own, so that C++ can call them by name. A
    // failed load leaves the object null and the reason in error; check ready() before calling
    // parts() or route().
    InterfaceRoutes()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tavrine\nQtObject {"
                          " function parts(a) { return Routing.parts(a) }"
                          " function route(p, list) { return Routing.route(p, list) } }",
                          QUrl(QStringLiteral("qrc:/routes.qml")));
        m_object.reset(component.create());
        error = component.errorString();
    }

    QStringList parts(const QString &argument)
    {
        QVariant answer;
        // Untyped QML functions take and return QVariant, hence the wrapped argument and answer.
        QMetaObject::invokeMethod(m_object.get(), "parts", Q_RETURN_ARG(QVariant, answer),
                                  Q_ARG(QVariant, argument));
        // The JavaScript array arrives as a QJSValue inside the variant; toVariant() turns it into
        // a list that can be read as strings.
        return answer.value<QJSValue>().toVariant().toStringList();
    }

    QString route(const QString &page, const QStringList &list)
    {
        QVariant answer;
        QMetaObject::invokeMethod(m_object.get(), "route", Q_RETURN_ARG(QVariant, answer), Q_ARG(QVariant, page),
                                  Q_ARG(QVariant, list));
        return answer.toString();
    }

    bool ready() const { return m_object != nullptr; }
    QString error;

private:
    // Declared before the object, so that the object is destroyed while its engine still exists.
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_object;
};

std::vector<std::string> readable(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

struct RouteCase {
    const char *page;
    // The parts as plain text, before any encoding; expected is the whole route with the page in
    // front.
    QStringList parts;
    const char *expected;
};

TEST(SelfTestRoute, EncodesAllButUnreservedCharactersAndReadsBackThroughTheInterface)
{
    const RouteCase cases[] = {
        {"routingProfile", {"owner", "0", "SelfTest 2"}, "routingProfile:owner/0/SelfTest%202"},
        // The interface's builder keeps these five; this one must not.
        {"routingOwner", {"a(b)!"}, "routingOwner:a%28b%29%21"},
        {"routingOwner", {"*'"}, "routingOwner:%2A%27"},
        {"routingOwner", {"Я"}, "routingOwner:%D0%AF"},
        {"routingOwner", {}, "routingOwner:"},
        // A slash or a percent sign inside a part must not split or decode.
        {"routingList", {"a/b", "100%", "-._~Az09"}, "routingList:a%2Fb/100%25/-._~Az09"},
    };
    InterfaceRoutes interface;
    ASSERT_TRUE(interface.ready()) << interface.error.toStdString();
    for (const RouteCase &c : cases) {
        // Each case goes both ways: the built text must match exactly, and the interface must read
        // it back to the original parts. «SelfTest 2» becomes SelfTest%202 and returns with its
        // space; the empty list must come back empty, not as one empty part.
        const QString built = route(QString::fromLatin1(c.page), c.parts);
        EXPECT_EQ(built.toStdString(), c.expected);
        // The argument is whatever follows the first colon, the mark between page and parts.
        const QString argument = built.mid(built.indexOf(QLatin1Char(':')) + 1);
        EXPECT_EQ(readable(interface.parts(argument)), readable(c.parts)) << c.expected;
    }
    // Both builders' text opens the same page with the same part.
    const QString theirs = interface.route(QStringLiteral("routingOwner"), {QStringLiteral("a(b)!")});
    EXPECT_EQ(theirs.toStdString(), "routingOwner:a(b)!");
    // 13 is the length of routingOwner, 12 letters, plus its colon.
    EXPECT_EQ(readable(interface.parts(theirs.mid(13))), std::vector<std::string>{"a(b)!"});
}

// The order counts too, not only the set. None of these names needs encoding, so the routes read
// as plain text.
TEST(SelfTestRoute, RoutingRoutesAreTheSixPagesOfTheFirstProfile)
{
    const std::vector<std::string> expected = {
        "routingOwner:0",
        "routingOwner:ui-subscription",
        "routingProfile:lib/0/SelfTest",
        "routingRules:lib/0/SelfTest",
        "routingList:lib/0/SelfTest/proxy",
        "routingTags:lib/0/SelfTest/proxy/geosite",
    };
    EXPECT_EQ(readable(RoutingFlow::routes()), expected);
}

// A window with the main window's navigation but none of the routing pages.
class RoutingFlowFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nWindow { width: 400; height: 300; visible: true;"
                          " property string section: \"servers\"; property string settingsRoute: \"main\";"
                          " function go(next) { section = next } }",
                          QUrl());
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        reportPath = dir.filePath(QStringLiteral("report.txt"));
    }

    // Destroyed in reverse order: the window goes before the engine it was created by, and the
    // directory goes last.
    QTemporaryDir dir;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QString reportPath;
};

// The name must match exactly: another case, a trailing blank or a longer page name does not start
// the flow. The missing progress file shows that not even a click was tried.
TEST_F(RoutingFlowFixture, OtherRoutesLeaveTheWindowAndReportAlone)
{
    // No controller: a flow that started would have to reach it.
    Harness test(window.get(), reportPath);
    for (const char *other : {"routingOwner:0", "Routing", "routing ", "", "routingProfile:lib/0/SelfTest"})
        SettingsStage(test, nullptr).flows(QString::fromLatin1(other));
    EXPECT_TRUE(test.lines().isEmpty());
    EXPECT_EQ(window->property("settingsRoute").toString(), QStringLiteral("main"));
    EXPECT_FALSE(QFile::exists(reportPath + QStringLiteral(".progress")));
}

// The exact name routing does start the flow: it goes to settings, sets the route and then finds
// no owner picker. It has to stop there with one FAIL; the null controller shows that it gives up
// before it needs one.
TEST_F(RoutingFlowFixture, ALibraryWithoutOwnerPickerStopsWithOneLine)
{
    Harness test(window.get(), reportPath);
    SettingsStage(test, nullptr).flows(QStringLiteral("routing"));
    EXPECT_EQ(window->property("section").toString(), QStringLiteral("settings"));
    EXPECT_EQ(window->property("settingsRoute").toString(), QStringLiteral("routing"));
    EXPECT_EQ(readable(test.lines()),
              std::vector<std::string>{"FAIL  Маршрутизация — «Добавить профиль маршрутизации» opens no owner picker"});
    EXPECT_EQ(test.failed(), 1);
    EXPECT_EQ(test.passed(), 0);
}

} // namespace
