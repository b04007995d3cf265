// The QML tests' stand-ins and the interface's uses of the root-context
// objects against the real objects: first the checker on small classes that
// drift in each way, then the tree as it is.
#include "StandInParity.h"

#include "AppController.h"
#include "TestSupport.h"
#include "TextMenuFilter.h"
#include "Tray.h"
#include "WindowChrome.h"
#include "support/FakeApp.h"
#include "support/FakeSetup.h"
#include "setup/Setup.h"
#include "routingmanager/RoutingManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// RealDoor hands this out through its `lock` property. The usage tests list only "Door", so a use
// of Door.lock.turned can be judged only by following the property's class to this one.
class RealLock : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE bool locked() const { return false; }
};

// The reference the classes below are compared with. It has one member of each sort the checker
// tells apart: a writable property, a read-only one, one holding an object, methods and signals.
// Changing a signature here changes the texts the cases expect.
class RealDoor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(RealLock *lock READ lock CONSTANT)

public:
    QString name() const { return {}; }
    void setName(const QString &) { }
    int count() const { return 0; }
    RealLock *lock() const { return nullptr; }
    // The meta-object lists a method with a default argument twice, as open(QString,int) and
    // open(QString). That is why the expected texts name both forms and a call with one argument
    // is accepted.
    Q_INVOKABLE void open(const QString &id, int times = 1) { Q_UNUSED(id) Q_UNUSED(times) }
    Q_INVOKABLE void knock() { }

signals:
    void changed();
    // Takes one argument, so a handler onOpened(id) fits and onOpened(id, how) asks for more than
    // the signal sends.
    void opened(const QString &id);
};

// Offers what the real door offers (knock aside) and one test-only helper.
class HonestDoor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "press")
    Q_PROPERTY(QString name MEMBER m_name NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(RealLock *lock MEMBER m_lock CONSTANT)

public:
    int count() const { return m_count; }
    Q_INVOKABLE void open(const QString &id, int times = 1) { Q_UNUSED(id) Q_UNUSED(times) }
    // The class info names it test-only, so the drift check accepts it. An interface source
    // calling it is still reported, because the real door has no press().
    Q_INVOKABLE void press() { }

signals:
    void changed();
    void opened(const QString &id);

private:
    QString m_name;
    int m_count = 0;
    RealLock *m_lock = nullptr;
};

// close() is missing on RealDoor and no "TestOnly" entry excuses it, so it must be reported.
class DoorWithExtraMethod : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void close() { }
};

// The same fault as an extra method, but for a property, which the checker words differently.
class DoorWithExtraProperty : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ajar MEMBER m_ajar CONSTANT)
    bool m_ajar = false;
};

// Has the same name and number of arguments as the real open(), with bool where int belongs. A
// check that only counted arguments would let it through.
class DoorWithOtherArguments : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void open(const QString &id, bool wide) { Q_UNUSED(id) Q_UNUSED(wide) }
};

// The signature equals that of the real signal, but here it is an invokable method. The kind of
// member has to match too, or a handler would have nothing to connect to.
class DoorWithSignalAsMethod : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void opened(const QString &id) { Q_UNUSED(id) }
};

// Read-only like the real count, so the type is the one difference.
class DoorWithOtherType : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString count READ count CONSTANT)

public:
    QString count() const { return {}; }
};

// A MEMBER property that is not CONSTANT can be written without a WRITE function, so this count is
// writable while RealDoor's is not.
class DoorWithWritableCount : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count MEMBER m_count NOTIFY changed)

signals:
    void changed();

private:
    int m_count = 0;
};

// The opposite case: the real name has a WRITE function and this one has none, so a screen's
// assignment would work in the program and fail in its tests.
class DoorWithReadOnlyName : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)

public:
    QString name() const { return {}; }
};

// The property holds a base class pointer where the real door declares RealLock. Type names are
// compared as declared, so a wider type counts as drift.
class DoorWithPlainLock : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *lock READ lock CONSTANT)

public:
    QObject *lock() const { return nullptr; }
};

// Names press as test-only without having it. Reporting this keeps such lists from outliving the
// helpers they excuse.
class DoorWithStaleList : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TestOnly", "press")
};

QString joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

// None when `expected` is empty; else the first line starts with `prefix`
// and names it (a second line may name the stand-in's side of it).
void expectProblems(const QStringList &problems, const char *expected, const QString &prefix)
{
    // A const char * cannot be compared with "" by value, so it is wrapped first. An empty text
    // demands that there be no problem at all.
    if (QByteArray(expected).isEmpty()) {
        EXPECT_TRUE(problems.isEmpty()) << joined(problems).toStdString();
        return;
    }
    // The assertion leaves this helper when the list is empty, before first() would be called on
    // it.
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_TRUE(problems.first().startsWith(prefix)) << problems.first().toStdString();
    EXPECT_TRUE(problems.first().contains(QLatin1String(expected))) << joined(problems).toStdString();
}

struct DriftCase {
    const char *name;
    const QMetaObject *fake;
    const char *expected; // empty: no problem at all
};

class StandInDrift : public ::testing::TestWithParam<DriftCase> { };

TEST_P(StandInDrift, IsReportedByName)
{
    const DriftCase &c = GetParam();
    const QStringList problems = standInDrift({QStringLiteral("Door"), &RealDoor::staticMetaObject, c.fake});
    // Each class drifts in at most one way, so a second line would mean that the checker reports
    // one fault twice or invents another.
    EXPECT_LE(problems.size(), 1) << joined(problems).toStdString();
    expectProblems(problems, c.expected, QStringLiteral("Door."));
}

// The case names become part of the test names. GoogleTest accepts only letters, digits and
// underscores there and wants them unique, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandInDrift,
    ::testing::Values(DriftCase {"honest", &HonestDoor::staticMetaObject, ""},
                      DriftCase {"extraMethod", &DoorWithExtraMethod::staticMetaObject,
                                 "Door.close: the stand-in offers close()"},
                      DriftCase {"extraProperty", &DoorWithExtraProperty::staticMetaObject,
                                 "Door.ajar: a property of the stand-in"},
                      DriftCase {"otherArguments", &DoorWithOtherArguments::staticMetaObject,
                                 "open(QString,bool) differs from the real open(QString,int) / open(QString)"},
                      DriftCase {"signalAsMethod", &DoorWithSignalAsMethod::staticMetaObject,
                                 "the stand-in's method opened(QString) differs"},
                      DriftCase {"otherType", &DoorWithOtherType::staticMetaObject,
                                 "Door.count: the stand-in's property is QString where int belongs"},
                      DriftCase {"writableWhereReadOnly", &DoorWithWritableCount::staticMetaObject,
                                 "Door.count: writable on the stand-in, read-only on the real object"},
                      DriftCase {"readOnlyWhereWritable", &DoorWithReadOnlyName::staticMetaObject,
                                 "Door.name: read-only on the stand-in, writable on the real object"},
                      DriftCase {"plainObject", &DoorWithPlainLock::staticMetaObject,
                                 "Door.lock: the stand-in's property is QObject* where RealLock* belongs"},
                      DriftCase {"staleTestOnlyList", &DoorWithStaleList::staticMetaObject,
                                 "Door.press: named test-only"}),
    [](const ::testing::TestParamInfo<DriftCase> &info) { return std::string(info.param.name); });

// One piece of QML source using Door, with a part of the line the scan must report for it.
struct UseCase {
    const char *name;
    const char *source;
    const char *expected; // empty: no problem at all
};

class UsageDrift : public ::testing::TestWithParam<UseCase> { };

TEST_P(UsageDrift, IsReportedWithItsLine)
{
    const UseCase &c = GetParam();
    // "Door.lock" is not listed, so the case throughAProperty also covers the step from a listed
    // object to the class of its property.
    const QList<ParityObject> objects = {
        {QStringLiteral("Door"), &RealDoor::staticMetaObject, &HonestDoor::staticMetaObject}};
    const UsageScan scan =
        usageDrift(objects, QStringLiteral("Door.qml"), QStringLiteral("Item {\n") + QString::fromUtf8(c.source));
    expectProblems(scan.problems, c.expected, QStringLiteral("Door.qml:2: "));
}

// The cases without an expected text guard against false alarms. In nestedArguments, f(a, b) and
// [1, 2] must count as two arguments, not four. In readAndWrite, `===` must not pass for a write.
// In notAName, outer.Door is a member of something else and not the root object.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageDrift,
    ::testing::Values(
        UseCase {"callWithDefault", "onClicked: Door.open(row.id)", ""},
        UseCase {"nestedArguments", "onClicked: Door.open(f(a, b), [1, 2])", ""},
        UseCase {"readAndWrite", "x: Door.count; Component.onCompleted: Door.name = 'a'; y: Door.count === 2", ""},
        UseCase {"inTextsAndComments", "// Door.shut()\n text: \"Door.shut()\"", ""},
        UseCase {"notAName", "x: outer.Door.shut()", ""},
        UseCase {"missingMember", "onClicked: Door.shut()", "Door.shut: the real object has no such member"},
        UseCase {"testOnlyHelper", "onClicked: Door.press()", "Door.press: the real object has no such member"},
        UseCase {"tooManyArguments", "onClicked: Door.open(a, b, c)",
                 "Door.open: called with 3 arguments; the real object has open(QString,int) / open(QString)"},
        UseCase {"propertyCalled", "onClicked: Door.count()", "Door.count: called, but"},
        UseCase {"readOnlyWritten", "onClicked: Door.count = 3", "Door.count: written, but"},
        UseCase {"standInLacks", "onClicked: Door.knock()", "Door.knock: the stand-in has no such member"},
        UseCase {"throughAProperty", "x: Door.lock.turned", "Door.lock.turned: the real object has no such member"},
        UseCase {"handler", "Connections { target: Door\n function onOpened(id) {} }", ""},
        UseCase {"missingSignal", "Connections { target: Door; function onClosed() {} }",
                 "Door.closed: handled, but the real object has no such signal"},
        UseCase {"handlerWantsMore", "Connections { target: Door; function onOpened(id, how) {} }",
                 "Door.opened: handled, but the real object has no such signal (with 2 arguments)"},
        UseCase {"bindingToReadOnly", "Binding { target: Door; property: \"count\"; value: 2 }",
                 "Door.count: written, but"}),
    [](const ::testing::TestParamInfo<UseCase> &info) { return std::string(info.param.name); });

// The tree itself: the objects the real program puts in the root context
// and the stand-ins the QML test runners put there instead.
QList<ParityObject> rootObjects()
{
    return {
        {QStringLiteral("App"), &AppController::staticMetaObject, &FakeApp::staticMetaObject},
        {QStringLiteral("App.connection"), &ConnectionManager::staticMetaObject, &FakeConnection::staticMetaObject},
        {QStringLiteral("App.servers"), &ServerListModel::staticMetaObject, &FakeServers::staticMetaObject},
        {QStringLiteral("App.updater"), &Updater::staticMetaObject, &FakeUpdater::staticMetaObject},
        {QStringLiteral("App.promo"), &Promo::staticMetaObject, &FakePromo::staticMetaObject},
        {QStringLiteral("App.core"), &CoreClient::staticMetaObject, &FakeCore::staticMetaObject},
        {QStringLiteral("App.log"), &AppLog::staticMetaObject, &FakeLog::staticMetaObject},
        {QStringLiteral("Tray"), &Tray::staticMetaObject, &FakeTray::staticMetaObject},
        {QStringLiteral("Chrome"), &WindowChrome::staticMetaObject, nullptr},
        {QStringLiteral("TextMenu"), &TextMenuFilter::staticMetaObject, nullptr},
        {QStringLiteral("Setup"), &Setup::staticMetaObject, &FakeSetup::staticMetaObject},
    };
}

TEST(StandIns, OfferOnlyWhatTheRealObjectsOffer)
{
    for (const ParityObject &object : rootObjects()) {
        if (object.fake) {
            const QStringList problems = standInDrift(object, rootObjects());
            EXPECT_TRUE(problems.isEmpty()) << joined(problems).toStdString();
        }
    }
}

TEST(StandIns, InterfaceUsesOnlyWhatTheRealObjectsAndStandInsOffer)
{
    const QString qmlDir = sourceDir() + QStringLiteral("/qml");
    const QStringList files = interfaceSources(qmlDir);
    // A wrong directory would give no files, hence no problems, and the test would pass without
    // checking anything. These two known files, one at the top and one in a folder, rule that out.
    ASSERT_TRUE(files.contains(QStringLiteral("Main.qml")));
    ASSERT_TRUE(files.contains(QStringLiteral("screens/ServerRow.qml")));
    QStringList problems;
    QStringList used;
    for (const QString &file : files) {
        QFile source(qmlDir + QLatin1Char('/') + file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
        const UsageScan scan = usageDrift(rootObjects(), file, QString::fromUtf8(source.readAll()));
        // Problems are gathered over the files and judged after the loop, so one run shows the
        // faults of the whole interface.
        problems += scan.problems;
        used += scan.used;
    }
    EXPECT_TRUE(problems.isEmpty()) << joined(problems).toStdString();
    // The scan reaches calls, nested objects, handlers and binding targets.
    for (const char *name : {"App.editProfile", "App.openSubscription", "App.connection.state", "App.servers.filter",
                             "App.editRequested", "App.subscriptionRequested", "TextMenu.requested", "Tray.workArea",
                             "Tray.tooltip", "Chrome.systemFrame"})
        EXPECT_TRUE(used.contains(QLatin1String(name))) << name;
}

// The keys of a returned map, or of every map in a returned list.
QStringList keysOf(const QVariant &value)
{
    // For a list the keys of its maps are merged: {id, name} and {id, flag} give flag, id, name. A
    // key present in just one entry therefore counts.
    QStringList keys;
    if (value.typeId() == QMetaType::QVariantMap)
        keys = value.toMap().keys();
    for (const QVariant &item : value.toList())
        keys += item.toMap().keys();
    // Without duplicates and in sorted order, the result does not depend on how many entries each
    // side holds, so lists of different length can be compared.
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

// One call the screens make, on the real controller and on its stand-in.
struct MapCall {
    const char *name;
    std::function<QVariant(AppController &)> real;
    std::function<QVariant(FakeApp &)> fake;
};

// The same generic lambda is stored twice and compiled once for each class. A function missing on
// either side, or taking other arguments there, already stops the build.
template<typename Call>
MapCall mapCall(const char *name, Call call)
{
    return {name, call, call};
}

// Both sides hold one subscription with two servers, one hand-added server
// and a routing profile "Work" of the server list.
class StandInMaps : public ::testing::Test {
protected:
    // A failed assertion in here ends the set-up and skips the test body, but TearDown() still
    // runs.
    void SetUp() override
    {
        m_real = std::make_unique<AppController>(false);
        m_real->routing()->setTestMode(true);
        Subscription subscription;
        subscription.id = QStringLiteral("s1");
        subscription.name = QStringLiteral("Provider");
        subscription.url = QStringLiteral("http://127.0.0.1:9/s1");
        QList<Profile> profiles;
        for (const char *id : {"a", "b", "m"}) {
            Profile profile;
            profile.id = QString::fromLatin1(id);
            profile.name = QStringLiteral("🇩🇪 Server ") + profile.id;
            // "a" and "b" belong to subscription "s1". "m" gets an empty subscription id, which
            // makes it the hand-added server.
            profile.subscriptionId = profile.id == QLatin1String("m") ? QString() : subscription.id;
            Outbound outbound;
            outbound.protocol = Protocol::Vmess;
            outbound.address = QStringLiteral("127.0.0.1");
            outbound.port = 9;
            outbound.credential = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");
            profile.outbound = outbound;
            profiles.append(profile);
        }
        // Subscription and profiles are written in one change, so the controller does not see
        // servers whose subscription is missing. An empty text means success.
        ASSERT_EQ(m_real->repository()->mutate([&](StoredData &data) {
            data.subscriptions = {subscription};
            data.profiles = profiles;
        }),
                  QString());
        m_fake = std::make_unique<FakeApp>(m_data.file(QStringLiteral("fake-settings.json")));
        // sampleRows(4) gives four groups of one server each: 4 * 3 / 10 = 1 for the first three
        // and 4 - 3 = 1 for the last. The counts differ from the real side, which does no harm as
        // only keys are compared.
        m_fake->servers()->setRows(FakeServers::sampleRows(4));
        ASSERT_EQ(m_real->createRoutingProfile(QStringLiteral("0"), QStringLiteral("Work")), QString());
        ASSERT_EQ(m_fake->createRoutingProfile(QStringLiteral("0"), QStringLiteral("Work")), QString());
        // The stand-in files land after a moment; the keys of a profile
        // being fetched are those of one at rest.
        const QDeadlineTimer deadline(20000);
        // The loop runs the event loop rather than sleeping, so that the fetch can make progress.
        // After 20 seconds it gives up without failing, and the comparison then uses the map as it
        // stands.
        while (m_real->routingProfileInfo(QStringLiteral("0"), QStringLiteral("Work"))
                   .value(QStringLiteral("downloading"))
                   .toBool()
               && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // Also runs after a set-up that stopped halfway, when m_fake may still be null. The real
    // controller is shut down while it is alive and only then destroyed.
    void TearDown() override
    {
        m_fake.reset();
        if (m_real)
            m_real->shutdown();
        m_real.reset();
    }

    TempDataDir m_data;
    std::unique_ptr<AppController> m_real;
    std::unique_ptr<FakeApp> m_fake;
};

TEST_F(StandInMaps, HaveTheKeysOfTheRealControllersMaps)
{
    // Some lambdas below hold `owner` and `work` by reference, so the calls must be made before
    // this body ends.
    const QString owner = QStringLiteral("0");
    const QString work = QStringLiteral("Work");
    const QList<MapCall> calls = {
        mapCall("subscriptionInfo", [](auto &app) { return QVariant(app.subscriptionInfo(QStringLiteral("s1"))); }),
        mapCall("manualOptions", [](auto &app) { return QVariant(app.manualOptions()); }),
        mapCall("manualProblem", [](auto &app) { return QVariant(app.manualProblem({})); }),
        mapCall("serverGroups", [](auto &app) { return QVariant(app.serverGroups()); }),
        mapCall("serverEntries", [](auto &app) { return QVariant(app.serverEntries()); }),
        mapCall("routingLibrary", [](auto &app) { return QVariant(app.routingLibrary()); }),
        mapCall("routingOwner", [&](auto &app) { return QVariant(app.routingOwner(owner)); }),
        mapCall("routingProfileInfo", [&](auto &app) { return QVariant(app.routingProfileInfo(owner, work)); }),
        mapCall("routingTags",
                [&](auto &app) { return QVariant(app.routingTags(owner, work, QStringLiteral("geosite"))); }),
        mapCall("routingOwnerChoices", [](auto &app) { return QVariant(app.routingOwnerChoices()); }),
        mapCall("dnsPlaceholders", [](auto &app) { return QVariant(app.dnsPlaceholders()); }),
    };
    for (const MapCall &call : calls) {
        const QStringList real = keysOf(call.real(*m_real));
        const QStringList fake = keysOf(call.fake(*m_fake));
        // Two empty key sets would compare equal and prove nothing. If this fails, the data made
        // in SetUp() no longer gives the call anything to answer.
        EXPECT_FALSE(real.isEmpty()) << call.name << ": the real controller answered no map";
        EXPECT_EQ(fake.join(QLatin1Char(' ')).toStdString(), real.join(QLatin1Char(' ')).toStdString())
            << call.name << ": the stand-in's keys differ from the real controller's";
    }
}

} // namespace

#include "StandInParityTest.moc"
