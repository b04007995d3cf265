// What the controller asks of the core about the machine: programs that
// intercept traffic (a copy of sleep named like one of them, found and
// stopped by a real child tavrine-core; refusals from a scripted service),
// and the custom TUN provider configuration's template and check.
#include "ControllerFixture.h"

#include "SocketPeer.h"
#include "Prerequisite.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// The real core is taken from the build tree next to the test binary, so a test that uses this
// path has to check that the file exists before it starts anything.
QString realCore()
{
    return binaryDir() + QStringLiteral("/native/libcore/cmd/tavrine-core/tavrine-core");
}

class ControllerCoreTest : public ControllerFixture {
protected:
    // TearDown destroys the controller before the members of this class go, so the peer outlives
    // the client that is connected to it.
    std::unique_ptr<SocketPeer> service;

    // Points the controller's core client at the built program and at the folder that holds it. It
    // has to be called before the first request of the test, because that request is what needs a
    // core.
    AppController &withRealCore()
    {
        AppController &a = controller();
        a.core()->setExecutable(realCore(), QFileInfo(realCore()).path());
        return a;
    }
    // A scripted service on a real socket; each test gives its answers.
    AppController &withService()
    {
        AppController &a = controller();
        // Until a test sets a script, each request gets an empty result under its own id. The id
        // has to be echoed, since it is what ties an answer to its request.
        service = std::make_unique<SocketPeer>(
            [](const QJsonObject &r) { return PeerAnswer::result({}, r.value(QStringLiteral("id")).toInteger()); });
        // The path is set before service mode is turned on, so that the client has this test's
        // socket to go to and not the one of a service installed on the machine.
        a.core()->setSocketPath(service->path());
        a.core()->useService(true);
        return a;
    }
};

TEST_F(ControllerCoreTest, InterceptorIsFoundAndStoppedThroughARealCore)
{
    TAVRINE_REQUIRE(QFileInfo::exists(realCore()), "tavrine-core built in this tree");
    QTemporaryDir dir;
    // The file's name is what makes this copy of sleep an interceptor: the expected label "ByeDPI
    // (ciadpi)" is built from it.
    const QString program = dir.filePath(QStringLiteral("ciadpi"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess interceptor;
    // The sleep has to outlast the test up to the stop. A program that ended by itself would meet
    // the NotRunning check below without having been stopped.
    interceptor.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(interceptor.waitForStarted());

    AppController &a = withRealCore();
    // The spies are made before the check starts, since a signal sent earlier would not be
    // counted.
    QSignalSpy found(&a, &AppController::interceptorFound);
    QSignalSpy changed(&a, &AppController::interceptorChanged);
    a.checkInterceptors(AppController::Fresh);
    ASSERT_TRUE(waitFor([&] { return found.size() == 1; }));
    EXPECT_EQ(a.interceptor(), QStringLiteral("ByeDPI"));
    EXPECT_EQ(a.interceptorPrograms(), QStringList {QStringLiteral("ByeDPI (ciadpi)")});
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(
        a.readLog(QStringLiteral("app")).contains(QStringLiteral("ByeDPI (ciadpi) is running and may break the VPN")));

    // The same finding after a reconnect is no news; a fresh connection's is.
    a.checkInterceptors(AppController::Reconnect);
    // Both checks go out one after the other. Only the fresh one may announce, so the count goes
    // from 1 to 2; a reconnect that announced as well would make it 3.
    a.checkInterceptors(AppController::Fresh);
    ASSERT_TRUE(waitFor([&] { return found.size() == 2; }));
    // The wait above ends at the second signal. This pause gives a surplus third one time to
    // arrive before the count is final.
    settleFor(200);
    EXPECT_EQ(found.size(), 2);
    EXPECT_EQ(changed.size(), 1) << "the same finding changes nothing";

    a.stopInterceptors();
    // The stop is answered later, and its message marks the end. The message has to be empty up to
    // here, or the wait would pass at once.
    ASSERT_TRUE(waitFor([&] { return !a.message().isEmpty(); }, 20000));
    EXPECT_EQ(a.message(), QStringLiteral("Processes unloaded: ByeDPI"));
    // QProcess learns of the end of its child through events, so the state gets a wait of its own
    // after the message.
    EXPECT_TRUE(waitFor([&] { return interceptor.state() == QProcess::NotRunning; })) << "the program was ended";
    EXPECT_EQ(a.interceptor(), QString());
    EXPECT_TRUE(a.interceptorPrograms().isEmpty());
    // One change when the interceptor was found and one when it was cleared; the repeated findings
    // in between added none.
    EXPECT_EQ(changed.size(), 2);

    a.checkInterceptors(AppController::Fresh);
    settleFor(500);
    EXPECT_EQ(found.size(), 2) << "nothing found, nothing announced";
    // Ends the core inside the test body, while the local objects still exist. TearDown later
    // shuts down the controller as a whole.
    a.core()->shutdown();
}

// Plays four answers in a row to one controller. Each step is judged against what the step before
// left behind, so their order matters.
TEST_F(ControllerCoreTest, ReconnectAnnouncesOnlyNewPrograms)
{
    AppController &a = withService();
    const auto answerWith = [&](const QJsonArray &names, const QJsonArray &programs) {
        // The arrays are captured by value because the script runs later, when the request comes
        // in, and the parameters are gone by then.
        service->setScript([names, programs](const QJsonObject &r) {
            return PeerAnswer::result({{QStringLiteral("names"), names}, {QStringLiteral("labels"), programs}},
                                      r.value(QStringLiteral("id")).toInteger());
        });
    };
    QSignalSpy found(&a, &AppController::interceptorFound);
    const struct {
        QJsonArray names;
        QJsonArray labels;
        AppController::ConflictNotice reason;
        // A running total of announcements, not a count for the step. The first finding gives 1
        // and its repeat leaves 1. A second label under the same name gives 2, so labels are
        // compared and not names. An empty answer leaves 2, even for a fresh connection.
        int announced;
    } steps[] = {
        {{QStringLiteral("zapret")}, {QStringLiteral("zapret (nfqws)")}, AppController::Reconnect, 1},
        {{QStringLiteral("zapret")}, {QStringLiteral("zapret (nfqws)")}, AppController::Reconnect, 1},
        {{QStringLiteral("zapret")},
         {QStringLiteral("zapret (nfqws)"), QStringLiteral("zapret (tpws)")},
         AppController::Reconnect,
         2},
        {{}, {}, AppController::Fresh, 2},
    };
    for (const auto &step : steps) {
        answerWith(step.names, step.labels);
        // Taken before the check, so that the wait below ends with this step's request and not
        // with one of an earlier step.
        const int before = int(service->requests.size());
        a.checkInterceptors(step.reason);
        ASSERT_TRUE(waitFor([&] { return service->requests.size() > before; }));
        // A counted request only shows that the service was asked. The pause lets the answer
        // travel back and take effect before the signals are counted.
        settleFor(50);
        EXPECT_EQ(found.size(), step.announced);
    }
    // The last step's empty answer also clears what the controller remembered, although it
    // announced nothing.
    EXPECT_EQ(a.interceptor(), QString());
    EXPECT_TRUE(a.interceptorPrograms().isEmpty());
}

TEST_F(ControllerCoreTest, StopThatLeavesProgramsSaysWhy)
{
    const struct {
        // False switches the client to a child core after the finding and before the stop, which
        // changes the wording of the failure.
        bool viaService;
        QJsonObject result;
        QString error;
        QString text;
    } cases[] = {
        {true,
         {{QStringLiteral("left"), QJsonArray {QStringLiteral("zapret")}}},
         QString(),
         QStringLiteral("Couldn't stop zapret: ")},
        {true,
         {},
         QStringLiteral("systemctl stop zapret.service: exit status 5"),
         QStringLiteral("Couldn't stop zapret: systemctl stop zapret.service: exit status 5")},
        // A child core runs with the user's rights: the reason is always those.
        {false,
         {},
         QStringLiteral("kill zapret (12): Operation not permitted"),
         QStringLiteral("Couldn't stop zapret: it needs the Tavrine service or administrator rights")},
    };
    for (const auto &c : cases) {
        // Each case needs a controller with no message and no interceptor. A message kept from the
        // case before would end the wait for the new one at once.
        m_controller.reset();
        AppController &a = withService();
        service->setScript([&c](const QJsonObject &r) {
            const qint64 id = r.value(QStringLiteral("id")).toInteger();
            const QString method = r.value(QStringLiteral("method")).toString();
            if (method == QLatin1String("interceptors"))
                return PeerAnswer::result({{QStringLiteral("names"), QJsonArray {QStringLiteral("zapret")}},
                                           {QStringLiteral("labels"), QJsonArray {QStringLiteral("zapret (nfqws)")}}},
                                          id);
            // A stop can fail in two ways. It may succeed as a call but list programs in "left",
            // which carries no reason, so the text ends after the colon. Or it may return an
            // error, whose text becomes the reason.
            if (method == QLatin1String("stopInterceptors"))
                return c.error.isEmpty() ? PeerAnswer::result(c.result, id) : PeerAnswer::error(c.error, id);
            return PeerAnswer::result({}, id);
        });
        a.checkInterceptors(AppController::Fresh);
        // The finding has to be in place first, because the failure texts name the program and the
        // answer with an error doesn't.
        ASSERT_TRUE(waitFor([&] { return a.interceptor() == QStringLiteral("zapret"); }));
        if (!c.viaService) {
            // The answer is the same; only the client's idea of its core differs.
            a.core()->useService(false);
            a.core()->setExecutable(scriptedCore(), m_data.path());
        }
        a.stopInterceptors();
        ASSERT_TRUE(waitFor([&] { return !a.message().isEmpty(); }));
        EXPECT_EQ(a.message(), c.text);
        // A failed stop keeps the name, while a successful one clears it.
        EXPECT_EQ(a.interceptor(), QStringLiteral("zapret")) << "kept for the dialog";
        a.core()->shutdown();
    }
}

TEST_F(ControllerCoreTest, TunTemplateComesFromTheCore)
{
    TAVRINE_REQUIRE(QFileInfo::exists(realCore()), "tavrine-core built in this tree");
    AppController &a = withRealCore();
    // Set before the request, so that the template is built with an MTU of 0 and shows what the
    // core puts in its place.
    a.settings()->set(SettingsKey::VpnMtu, 0);
    QSignalSpy ready(&a, &AppController::tunTemplateReady);
    a.requestTunTemplate();
    ASSERT_TRUE(waitFor([&] { return ready.size() == 1; }));
    // The signal carries the template first and the problem second; an empty problem means
    // success.
    const QString config = ready[0][0].toString();
    EXPECT_EQ(ready[0][1].toString(), QString());
    // Each step of this chain turns a missing or wrong part into an empty value. A malformed
    // template therefore fails the type check below, which prints it, and doesn't crash the test.
    const QJsonObject tun = QJsonDocument::fromJson(config.toUtf8())
                                .object()
                                .value(QStringLiteral("inbounds"))
                                .toArray()
                                .first()
                                .toObject();
    EXPECT_EQ(tun.value(QStringLiteral("type")).toString(), QStringLiteral("tun")) << config.toStdString();
    EXPECT_EQ(tun.value(QStringLiteral("mtu")).toInt(), 1500) << "0 means the default";
    EXPECT_EQ(a.tunCustomProblem(config), QString()) << "the core's own template passes the check";
    a.core()->shutdown();
}

TEST_F(ControllerCoreTest, OlderServiceWithoutTheTemplateMethod)
{
    AppController &a = withService();
    service->setScript([](const QJsonObject &r) {
        const qint64 id = r.value(QStringLiteral("id")).toInteger();
        // Only this method is refused. The others succeed, so the service looks healthy apart from
        // the template.
        if (r.value(QStringLiteral("method")).toString() == QLatin1String("tunTemplate"))
            return PeerAnswer::error(QStringLiteral("unknown method tunTemplate"), id);
        return PeerAnswer::result({}, id);
    });
    QSignalSpy ready(&a, &AppController::tunTemplateReady);
    a.requestTunTemplate();
    ASSERT_TRUE(waitFor([&] { return ready.size() == 1; }));
    // The raw "unknown method" error is replaced by advice to the user. It arrives through the
    // same signal as a template would, so a caller has one answer to wait for.
    EXPECT_EQ(ready[0][1].toString(),
              QStringLiteral("Update the Tavrine service: it doesn't know custom TUN configurations"));
}

// The check answers directly from the text, so this test sets up neither a core nor a service.
TEST_F(ControllerCoreTest, CustomTunTextCheck)
{
    AppController &a = controller();
    const QString one = QStringLiteral("Exactly one inbound, of type tun");
    const struct {
        const char *text;
        // An empty problem means the text is accepted. "[]" is valid JSON but no object, hence the
        // parser's "no error occurred". The type is compared with case, so "TUN" fails, and an
        // object in place of the inbounds array fails too. "experimental" is refused by its
        // presence, even when null.
        QString problem;
    } cases[] = {
        {"[]", QStringLiteral("Not a JSON object: no error occurred")},
        {"{\"inbounds\":", QStringLiteral("Not a JSON object: unterminated object")},
        {"{}", one},
        {"{\"inbounds\":[{\"type\":\"tun\"},{\"type\":\"tun\"}]}", one},
        {"{\"inbounds\":[{\"type\":\"TUN\"}]}", one},
        {"{\"inbounds\":{\"type\":\"tun\"}}", one},
        {"{\"inbounds\":[{\"type\":\"tun\"}],\"experimental\":null}",
         QStringLiteral("The experimental section isn't supported")},
        {"{\"inbounds\":[{\"type\":\"tun\"}]}", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(a.tunCustomProblem(QString::fromUtf8(c.text)), c.problem) << c.text;
}

} // namespace
