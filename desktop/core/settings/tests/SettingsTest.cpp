/*
 * Drives the settings store from outside: a test puts JSON bytes on disk or leaves the file out,
 * builds a Settings on that path, and compares what the store holds, what it signals and what it
 * wrote back. The file is parsed again independently of the store, so memory and disk are checked
 * separately. A second Settings on the same path stands for the next program start. Program writes
 * through set() save and signal at once, while writes from QML are announced only when the event
 * loop runs, so those tests must process events before they look at the file.
 */
#include "settings/Settings.h"
#include "settings/SettingsDefaults.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <algorithm>
#include <iterator>
#include <QQmlEngine>
#include <QQmlExpression>
#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::readFile;
using tavrine::test::TempDataDir;
using tavrine::test::writeFile;

namespace {

// A marker that is already true keeps its one-time migration from running. A test that lists
// expected values has to treat these keys apart, because loading sets them.
const QLatin1String Markers[] = {
    SettingsKey::AdvancedSettingsV1, SettingsKey::PingResultUserV1, SettingsKey::DnsThroughVpnOffV1,
    SettingsKey::PingFastV1,         SettingsKey::PingUrlV1,
};

bool isMarker(const QString &key)
{
    return std::find(std::begin(Markers), std::end(Markers), key) != std::end(Markers);
}

// Bytes that are not a JSON object give an empty object here, so a lookup yields an undefined
// value and the expectation fails in the ordinary way.
QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Collects the keys of changed() in order.
struct ChangeLog {
    // The lambda holds this and the connection has no context object, so destroying the log does
    // not cut it. Do not copy or move a log, and let no signal arrive after it is gone.
    explicit ChangeLog(Settings &s)
    {
        QObject::connect(&s, &Settings::changed, [this](const QString &key) { keys << key; });
    }
    QStringList keys;
};

class SettingsTest : public ::testing::Test {
protected:
    QString path() const { return dir.file(QStringLiteral("data/settings.json")); }
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    void writeSettings(const QByteArray &json) { ASSERT_TRUE(writeFile(path(), json)); }

    // GoogleTest builds a new fixture for each test, so tests share no file. Rounds of a loop
    // inside one test do share it and must rewrite or remove it themselves.
    TempDataDir dir;
};

} // namespace

TEST_F(SettingsTest, FreshStoreHoldsEveryKeyAndWritesNothingUntilAChange)
{
    Settings s(path());
    const QMap<QString, QVariant> &defaults = SettingsDefaults::table();
    // The key count is written out here, for the store and for the saved file, so adding or
    // removing a default means changing all three numbers.
    ASSERT_EQ(defaults.size(), 115);
    EXPECT_EQ(s.keys().size(), 115);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        // With no file there is nothing to migrate, and the markers must already read true so that
        // values chosen later are left alone.
        const QVariant expected = isMarker(it.key()) ? QVariant(true) : it.value();
        EXPECT_EQ(s.value(it.key()), expected) << it.key().toStdString();
        // QVariant can call an int and a double equal, so the type is compared as well as the
        // value.
        EXPECT_EQ(s.value(it.key()).metaType(), it.value().metaType()) << it.key().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path()));

    s.save();
    const QJsonObject json = fileObject(path());
    EXPECT_EQ(json.size(), 115);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QJsonValue v = json.value(it.key());
        // The default's type decides which JSON kind must be written. Integers appear as
        // isDouble() because JSON has a single number kind.
        switch (it.value().typeId()) {
        case QMetaType::QStringList:
            EXPECT_TRUE(v.isArray()) << it.key().toStdString();
            break;
        case QMetaType::Bool:
            EXPECT_TRUE(v.isBool()) << it.key().toStdString();
            break;
        case QMetaType::Int:
            EXPECT_TRUE(v.isDouble()) << it.key().toStdString();
            break;
        default:
            EXPECT_TRUE(v.isString()) << it.key().toStdString();
            break;
        }
    }
    // Compact, keys in plain character order (`_` before letters).
    const QByteArray text = readFile(path());
    EXPECT_FALSE(text.contains(' ') || text.contains('\n'));
    // The closing quote and colon belong to the search text, so the short key cannot match inside
    // the longer one that starts with it.
    EXPECT_LT(text.indexOf("\"mux\":"), text.indexOf("\"mux_concurrency\":"));
    EXPECT_LT(text.indexOf("\"ping_result\":"), text.indexOf("\"ping_result_user\":"));
}

TEST_F(SettingsTest, DefaultsToTheDataFolder)
{
    EXPECT_EQ(Settings().path(), dir.dataDir() + QStringLiteral("/settings.json"));
}

TEST_F(SettingsTest, WellKnownDefaults)
{
    Settings s(path());
    EXPECT_EQ(s.text(SettingsKey::DesktopTunProvider), QStringLiteral("ENGINE"));
    EXPECT_EQ(s.text(SettingsKey::DesktopTunnelMode), QStringLiteral("TUN"));
    EXPECT_EQ(s.number(SettingsKey::LocalSocksPort), 10808);
    EXPECT_EQ(s.number(SettingsKey::LocalHttpPort), 10809);
    EXPECT_EQ(s.number(SettingsKey::LocalDnsPort), 10853);
    EXPECT_EQ(s.text(SettingsKey::PingUrl), Settings::DefaultPingUrl);
    // The default-constructed records and the defaults table state the same values in two places;
    // these comparisons fail if only one of them is changed.
    EXPECT_EQ(s.fragment(), FragmentSettings {});
    EXPECT_EQ(s.mux(), MuxSettings {});
    EXPECT_EQ(s.routing(), RoutingState {});
    // Missing keys read as the empty value of each accessor.
    EXPECT_FALSE(s.flag(QLatin1String("no_such_key")));
    EXPECT_EQ(s.number(QLatin1String("no_such_key")), 0);
    EXPECT_TRUE(s.text(QLatin1String("no_such_key")).isEmpty());
}

TEST_F(SettingsTest, LoadingChecksEveryValueAgainstTheDefaultsType)
{
    struct Case {
        const char *json;
        const char *key;
        QVariant expected;
    };
    // Two fallbacks are told apart. A wrong JSON kind gives the key's default, so "125" as a
    // string reads as 100. A number that is no 32-bit integer gives 0, as 125.5 and 3000000000 do,
    // while -2147483648 still fits. Inside a list, an element that is not a string becomes an
    // empty string, so ["a",1,"b"] keeps its three entries.
    const Case cases[] = {
        {R"({"desktop_ui_scale":"125"})", "desktop_ui_scale", 100},
        {R"({"desktop_ui_scale":125.5})", "desktop_ui_scale", 0},
        {R"({"desktop_ui_scale":125})", "desktop_ui_scale", 125},
        {R"({"desktop_ui_scale":3000000000})", "desktop_ui_scale", 0},
        {R"({"desktop_ui_scale":-2147483648})", "desktop_ui_scale", int(-2147483648LL)},
        {R"({"desktop_ui_scale":null})", "desktop_ui_scale", 100},
        {R"({"desktop_ui_scale":true})", "desktop_ui_scale", 100},
        {R"({"per_app_packages":"org.example.app"})", "per_app_packages", QStringList()},
        {R"({"per_app_packages":["a",1,"b"]})", "per_app_packages",
         QStringList {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {R"({"collapsed_groups":{"a":1}})", "collapsed_groups", QStringList()},
        {R"({"autostart":1})", "autostart", false},
        {R"({"autostart":true})", "autostart", true},
        {R"({"desktop_close_to_tray":"false"})", "desktop_close_to_tray", true},
        {R"({"theme":5})", "theme", QStringLiteral("SYSTEM")},
        {R"({"theme":["DARK"]})", "theme", QStringLiteral("SYSTEM")},
        {R"({"theme":"DARK"})", "theme", QStringLiteral("DARK")},
        {R"(not json)", "theme", QStringLiteral("SYSTEM")},
        {R"(["theme","DARK"])", "theme", QStringLiteral("SYSTEM")},
        {"", "theme", QStringLiteral("SYSTEM")},
    };
    for (const Case &c : cases) {
        // Loading may save migrated values over the file, so every case writes its own bytes
        // first.
        writeSettings(c.json);
        Settings s(path());
        const QVariant v = s.value(QString::fromLatin1(c.key));
        EXPECT_EQ(v, c.expected) << c.json;
        EXPECT_EQ(v.metaType(), c.expected.metaType()) << c.json;
    }
}

// Loading filters by the known keys but set() does not: extra_key reaches memory and the file in
// the first run, and the second store drops it on reading that file.
TEST_F(SettingsTest, UnknownFileKeysAreDroppedAndUnknownSetKeysLastOneRun)
{
    writeSettings(R"({"legacy_key":1,"theme":"DARK"})");
    {
        Settings s(path());
        EXPECT_FALSE(s.contains(QStringLiteral("legacy_key")));
        EXPECT_FALSE(fileObject(path()).contains(QStringLiteral("legacy_key"))); // the migrations saved
        s.set(QLatin1String("extra_key"), QStringLiteral("x"));
        EXPECT_EQ(s.text(QLatin1String("extra_key")), QStringLiteral("x"));
        EXPECT_EQ(fileObject(path()).value(QStringLiteral("extra_key")).toString(), QStringLiteral("x"));
    }
    Settings again(path());
    EXPECT_FALSE(again.contains(QStringLiteral("extra_key")));
    EXPECT_EQ(again.text(SettingsKey::Theme), QStringLiteral("DARK"));
}

TEST_F(SettingsTest, Migrations)
{
    const QString former = SettingsDefaults::FormerPingUrl;
    struct Case {
        QByteArray json;
        QMap<QString, QVariant> expected;
    };
    // The cases come in pairs that show where a migration stops. A timeout of 10 becomes 7 but 12
    // stays, and 10 also stays once ping_fast_v1 is true. A device field turns advanced_settings
    // on only if something is left after trimming: " Deck " does, blanks and a tab do not. The
    // strings are raw, so \t reaches the JSON parser as an escape.
    const Case cases[] = {
        {R"({"device_model":" Deck "})", {{QStringLiteral("advanced_settings"), true}}},
        {R"({"device_hwid":"ab"})", {{QStringLiteral("advanced_settings"), true}}},
        {R"({"device_os":"  \t"})", {{QStringLiteral("advanced_settings"), false}}},
        {R"({"device_model":"Deck","advanced_settings_v1":true})", {{QStringLiteral("advanced_settings"), false}}},
        {R"({"ping_result":"ICON"})", {{QStringLiteral("ping_result_user"), QStringLiteral("ICON")}}},
        {R"({"ping_result":"TIME","ping_result_user":"TIME"})",
         {{QStringLiteral("ping_result_user"), QStringLiteral("TIME")}}},
        {R"({"ping_result":"ICON","ping_result_user_v1":true})",
         {{QStringLiteral("ping_result_user"), QStringLiteral("PROVIDER")}}},
        {R"({"dns_through_vpn":true})", {{QStringLiteral("dns_through_vpn"), false}}},
        {R"({"dns_through_vpn":true,"dns_through_vpn_off_v1":true})", {{QStringLiteral("dns_through_vpn"), true}}},
        {R"({"ping_timeout":10,"ping_mode":"DOUBLE"})",
         {{QStringLiteral("ping_timeout"), 7}, {QStringLiteral("ping_mode"), QStringLiteral("SINGLE")}}},
        {R"({"ping_timeout":12,"ping_mode":"KEEP_ALIVE"})",
         {{QStringLiteral("ping_timeout"), 12}, {QStringLiteral("ping_mode"), QStringLiteral("KEEP_ALIVE")}}},
        {R"({"ping_timeout":10,"ping_fast_v1":true})", {{QStringLiteral("ping_timeout"), 10}}},
        {"{\"ping_url\":\"" + former.toUtf8() + "\"}", {{QStringLiteral("ping_url"), Settings::DefaultPingUrl}}},
        {R"({"ping_url":"https://probe.example/204"})",
         {{QStringLiteral("ping_url"), QStringLiteral("https://probe.example/204")}}},
        {"{\"ping_url\":\"" + former.toUtf8() + "\",\"ping_url_v1\":true}", {{QStringLiteral("ping_url"), former}}},
    };
    for (const Case &c : cases) {
        writeSettings(c.json);
        Settings s(path());
        const QJsonObject saved = fileObject(path());
        // A JSON number does not come back as an int variant, so the file side is compared as
        // text: 7 gives "7" both ways.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
            EXPECT_EQ(s.value(it.key()), it.value()) << c.json.constData() << " " << it.key().toStdString();
            // A file with content is saved at once with the migrated values.
            EXPECT_EQ(saved.value(it.key()).toVariant().toString(), it.value().toString()) << c.json.constData();
        }
        // Even a migration that found nothing to change must leave its marker in the file, or it
        // would run at the next start and could rewrite a later choice.
        for (QLatin1String marker : Markers)
            EXPECT_TRUE(saved.value(marker).toBool()) << c.json.constData() << " " << marker.data();
    }
}

// The first load turns 10 into 7 and saves the marker. The 10 set afterwards is therefore a
// deliberate choice, and the second load must keep it.
TEST_F(SettingsTest, MigratedValueIsNotMigratedAgain)
{
    writeSettings(R"({"ping_timeout":10})");
    {
        Settings s(path());
        EXPECT_EQ(s.number(SettingsKey::PingTimeout), 7);
        s.set(SettingsKey::PingTimeout, 10);
    }
    Settings again(path());
    EXPECT_EQ(again.number(SettingsKey::PingTimeout), 10);
}

TEST_F(SettingsTest, SetSavesAndSignalsOnlyRealChanges)
{
    Settings s(path());
    ChangeLog log(s);
    s.set(SettingsKey::Mux, true);
    ASSERT_TRUE(QFileInfo::exists(path()));
    // With the file gone, a save made by the repeated set() would show itself by creating it
    // again.
    QFile::remove(path());
    s.set(SettingsKey::Mux, true);
    EXPECT_EQ(log.keys, QStringList {QStringLiteral("mux")});
    EXPECT_FALSE(QFileInfo::exists(path())) << "an unchanged value must not save";

    s.set(SettingsKey::Mux, false);
    // Comparing with a JSON false also proves that the key is there; toBool() would give false for
    // a missing key too.
    EXPECT_EQ(fileObject(path()).value(QStringLiteral("mux")), QJsonValue(false));
}

TEST_F(SettingsTest, FileIsOwnerOnly)
{
    Settings s(path());
    s.set(SettingsKey::LocalProxyPassword, QStringLiteral("hunter2"));
    // On Unix, Qt reports the current user's rights beside the owner's, so mode 0600 shows up as
    // four flags.
    EXPECT_EQ(QFileInfo(path()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Replacing an existing, wider file narrows it too.
    QFile::setPermissions(path(), QFileDevice::Permissions(0x6644));
    // In Qt's hex digits 0x6644 is read and write for owner and user, and read for group and
    // others. The next save has to take the last two away, since the file holds a password.
    s.set(SettingsKey::LocalProxyPassword, QStringLiteral("hunter3"));
    EXPECT_FALSE(QFileInfo(path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
}

TEST_F(SettingsTest, FailedSaveIsSilentAndKeepsTheValue)
{
    // A file where the data folder should be: nothing can be written below it.
    ASSERT_TRUE(writeFile(dir.file(QStringLiteral("blocked")), "x"));
    // The parent of this path is a regular file, so neither the folder nor the settings file can
    // be created. The change must still reach memory and be signalled.
    Settings s(dir.file(QStringLiteral("blocked/settings.json")));
    ChangeLog log(s);
    s.set(SettingsKey::Theme, QStringLiteral("DARK"));
    EXPECT_EQ(s.text(SettingsKey::Theme), QStringLiteral("DARK"));
    EXPECT_EQ(log.keys, QStringList {QStringLiteral("theme")});
}

TEST_F(SettingsTest, DamagedFileIsCopiedAsideBeforeTheFirstChangeSavesOverIt)
{
    // Valid JSON counts as damaged too if its top level is not an object, as with the array.
    const QByteArray damaged[] = {"{\"theme\": \"DARK\", ", "[1, 2]", "\x00\xff"};
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        writeSettings(bytes);
        // The copy from the round before is removed, so the one checked below must come from this
        // load.
        QFile::remove(path() + QStringLiteral(".damaged"));
        Settings s(path());
        EXPECT_EQ(s.text(SettingsKey::Theme), SettingsDefaults::table().value(QStringLiteral("theme")).toString());
        // Checked before set(), because the copy has to exist by the time loading ends; the first
        // save replaces the original bytes.
        EXPECT_EQ(readFile(path() + QStringLiteral(".damaged")), bytes);
        s.set(SettingsKey::Language, QStringLiteral("en"));
        EXPECT_EQ(fileObject(path()).value(QStringLiteral("language")).toString(), QStringLiteral("en"));
    }
}

TEST_F(SettingsTest, DamagedFileThatCannotBeCopiedAsideIsNeverSavedOver)
{
    writeSettings("{\"theme\": \"DARK\", ");
    // A folder in the copy's place: the copy fails.
    ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral(".damaged")));
    Settings s(path());
    // With no copy made, the file is the only place holding the user's old bytes, so the store
    // keeps this change in memory and leaves the file as it was.
    s.set(SettingsKey::Language, QStringLiteral("en"));
    EXPECT_EQ(s.text(SettingsKey::Language), QStringLiteral("en"));
    EXPECT_EQ(readFile(path()), QByteArray("{\"theme\": \"DARK\", "));
}

TEST_F(SettingsTest, InterfaceWritesAreConvertedAndAnnouncedOnTheNextTurn)
{
    Settings s(path());
    ChangeLog log(s);
    QQmlEngine engine;
    // The context property is a plain pointer. The store is declared before the engine and so
    // outlives it.
    engine.rootContext()->setContextProperty(QStringLiteral("settings"), &s);
    // As in any helper, ASSERT returns from the lambda alone, so a failing expression is reported
    // and the test goes on.
    const auto run = [&](const QString &code) {
        QQmlExpression expr(engine.rootContext(), nullptr, code);
        expr.evaluate();
        ASSERT_FALSE(expr.hasError()) << expr.error().toString().toStdString();
    };

    const quint64 before = s.revision();
    // JavaScript has no separate integer type for this literal; the store must turn the number
    // into the int that the key's default has.
    run(QStringLiteral("settings.desktop_ui_scale = 125.0"));
    EXPECT_EQ(s.value(SettingsKey::DesktopUiScale).metaType().id(), QMetaType::Int);
    EXPECT_EQ(s.number(SettingsKey::DesktopUiScale), 125);
    EXPECT_TRUE(log.keys.isEmpty()) << "the signal must not come inside the assignment";
    // The store is counted at once: a reader between the write and its
    // announcement can tell that it already holds the value.
    EXPECT_GT(s.revision(), before);
    // The key's own count equals the store's count because this was the latest write.
    EXPECT_EQ(s.storedAt(QStringLiteral("desktop_ui_scale")), s.revision());
    EXPECT_FALSE(QFileInfo::exists(path()));

    run(QStringLiteral("settings.per_app_packages = ['org.a', 'org.b']"));
    EXPECT_EQ(s.value(SettingsKey::PerAppPackages).metaType().id(), QMetaType::QStringList);
    EXPECT_EQ(s.value(SettingsKey::PerAppPackages).toStringList(),
              (QStringList {QStringLiteral("org.a"), QStringLiteral("org.b")}));

    run(QStringLiteral("settings.autostart = true"));
    // One pass of the event loop delivers the three waiting announcements in the order of the
    // writes and brings the file up to date.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.keys,
              (QStringList {QStringLiteral("desktop_ui_scale"), QStringLiteral("per_app_packages"),
                            QStringLiteral("autostart")}));
    const QJsonObject saved = fileObject(path());
    EXPECT_EQ(saved.value(QStringLiteral("desktop_ui_scale")), QJsonValue(125));
    EXPECT_EQ(saved.value(QStringLiteral("per_app_packages")).toArray().size(), 2);
    EXPECT_EQ(saved.value(QStringLiteral("autostart")), QJsonValue(true));

    // A value that cannot become the key's type leaves the type's empty
    // value; a number beyond 32 bits is no int either (not a wrapped one).
    struct Write {
        const char *value;
        int stored;
    };
    // Unlike a string in the file, '175' is converted here. Wrapping 3000000000 to 32 bits would
    // give -1294967296, so the expected 0 rules that out. The order matters: a bad value follows
    // 150 and another follows '175', which shows that the old number is replaced and not kept.
    const Write writes[] = {
        {"'big'", 0},
        {"3000000000", 0},
        {"150", 150},
        {"-3000000000", 0},
        {"'175'", 175},
        {"1e300", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648},
    };
    for (const Write &w : writes) {
        run(QStringLiteral("settings.desktop_ui_scale = ") + QString::fromLatin1(w.value));
        EXPECT_EQ(s.value(SettingsKey::DesktopUiScale), QVariant(w.stored)) << w.value;
    }
    // The loop's writes are still waiting to be announced; they are delivered while the log and
    // the engine exist.
    QCoreApplication::processEvents();
}

TEST_F(SettingsTest, InterfaceBindingsFollowProgramChanges)
{
    Settings s(path());
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("settings"), &s);
    // A binding expression, as a screen's property binding sees the key.
    QQmlExpression binding(engine.rootContext(), nullptr,
                           QStringLiteral("settings.desktop_tunnel_mode + '/' + settings.desktop_ui_scale"));
    // This has to come before the first evaluate(), which is when the expression records the
    // properties it reads and will be notified about.
    binding.setNotifyOnValueChanged(true);
    int notified = 0;
    QObject::connect(&binding, &QQmlExpression::valueChanged, [&] { ++notified; });
    EXPECT_EQ(binding.evaluate().toString(), QStringLiteral("TUN/100"));

    s.set(SettingsKey::DesktopTunnelMode, QStringLiteral("PROXY_ONLY"));
    // No event processing is needed here: set() signals inside the call, unlike an assignment from
    // QML.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(binding.evaluate().toString(), QStringLiteral("PROXY_ONLY/100"));
    s.set(SettingsKey::DesktopUiScale, 150);
    s.reset(true);
    // The count runs 1 for the mode, 2 for the scale, then 3 and 4 as reset restores the two keys
    // one by one.
    EXPECT_EQ(notified, 4); // the scale, then both keys put back by reset
    EXPECT_EQ(binding.evaluate().toString(), QStringLiteral("TUN/100"));
}

TEST_F(SettingsTest, ResetKeepsTheInstallIdAndOptionallyRouting)
{
    RoutingState state;
    state.profiles.append(RoutingProfile {});
    state.profiles[0].name = QStringLiteral("mine");

    for (const bool keepRouting : {true, false}) {
        Settings s(path());
        s.set(SettingsKey::TelemetryId, QStringLiteral("install-1"));
        s.set(SettingsKey::Theme, QStringLiteral("DARK"));
        s.set(SettingsKey::PerAppBlock, QStringList {QStringLiteral("x")});
        s.setRouting(state);
        // The log starts after the setup, so it holds only what reset() signals. The install id
        // must not be among those keys, as its value does not change.
        ChangeLog log(s);
        s.reset(keepRouting);

        // The migration markers stay set: the migrations are done.
        QStringList expected {QStringLiteral("per_app_block"), QStringLiteral("theme")};
        if (!keepRouting)
            expected << QStringLiteral("routing");
        // reset() signals in key order, so the appended routing key belongs between per_app_block
        // and theme.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(log.keys, expected) << keepRouting;
        EXPECT_EQ(s.text(SettingsKey::TelemetryId), QStringLiteral("install-1"));
        EXPECT_EQ(s.routing(), keepRouting ? state : RoutingState {});
        const QJsonObject saved = fileObject(path());
        EXPECT_EQ(saved.value(QStringLiteral("theme")).toString(), QStringLiteral("SYSTEM"));
        EXPECT_EQ(saved.value(QStringLiteral("telemetry_id")).toString(), QStringLiteral("install-1"));
        // Without the file the second round starts from the defaults and not from what the first
        // round saved.
        QFile::remove(path());
    }
}

TEST_F(SettingsTest, ValuesChosenAfterAResetSurviveTheNextStart)
{
    // Each value is one that a one-time migration would rewrite.
    const QMap<QLatin1String, QVariant> chosen {
        {SettingsKey::DnsThroughVpn, true},
        {SettingsKey::PingTimeout, 10},
        {SettingsKey::PingMode, QStringLiteral("DOUBLE")},
        {SettingsKey::PingUrl, SettingsDefaults::FormerPingUrl},
        {SettingsKey::PingResult, QStringLiteral("ICON")},
        {SettingsKey::DeviceModel, QStringLiteral("Deck")},
    };
    for (const bool keepRouting : {true, false}) {
        // A file with content makes the load run the migrations and save the markers, which is the
        // state that reset() must not undo.
        writeSettings(R"({"theme":"DARK"})");
        {
            Settings s(path());
            s.reset(keepRouting);
            // If reset() cleared the markers, the next load would migrate again and turn the
            // timeout 10 into 7 and DOUBLE into SINGLE.
            for (QLatin1String marker : Markers)
                EXPECT_TRUE(s.flag(marker)) << marker.data();
            for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
                s.set(it.key(), it.value());
        }
        Settings again(path());
        for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
            EXPECT_EQ(again.value(it.key()), it.value()) << it.key().data() << " " << keepRouting;
        // These two keys were not chosen, yet a repeated migration would change them: ping_result
        // ICON would be copied into ping_result_user, and the device model would switch
        // advanced_settings on.
        EXPECT_EQ(again.text(SettingsKey::PingResultUser), QStringLiteral("PROVIDER"));
        EXPECT_FALSE(again.flag(SettingsKey::AdvancedSettings));
    }
}

TEST_F(SettingsTest, RecordAccessorsRoundTrip)
{
    Settings s(path());
    ChangeLog log(s);
    FragmentSettings f;
    f.enabled = true;
    f.packets = QStringLiteral("1-3");
    f.noises = true;
    f.noisePacket = QStringLiteral("a\nb");
    f.noiseDelay = QStringLiteral("5-6");
    s.setFragment(f);
    EXPECT_EQ(s.fragment(), f);
    // A record is stored field by field, so the log shows one signal for each of the five fields
    // assigned above, in a fixed order. The line break in the noise packet must survive as well.
    EXPECT_EQ(log.keys,
              (QStringList {QStringLiteral("fragment_enabled"), QStringLiteral("fragment_packets"),
                            QStringLiteral("fragment_noises"), QStringLiteral("noise_packet"),
                            QStringLiteral("noise_delay")}));

    // Cleared so that the next list shows the mux keys alone.
    log.keys.clear();
    MuxSettings m {true, -1, 1024, QStringLiteral("skip")};
    s.setMux(m);
    EXPECT_EQ(s.mux(), m);
    EXPECT_EQ(log.keys,
              (QStringList {QStringLiteral("mux"), QStringLiteral("mux_concurrency"), QStringLiteral("mux_xudp"),
                            QStringLiteral("mux_quic")}));

    RoutingState state;
    state.activeId = QStringLiteral("p1");
    state.profiles.append(RoutingProfile {});
    state.profiles[0].id = QStringLiteral("p1");
    state.profiles[0].proxyDomains = {QStringLiteral("geosite:youtube")};
    s.setRouting(state);
    EXPECT_EQ(s.routing(), state);
    // The first store is still alive, so this passes only because the setters have already saved.
    Settings again(path());
    EXPECT_EQ(again.routing(), state);
    EXPECT_EQ(again.mux(), m);

    s.set(SettingsKey::DeviceOs, QStringLiteral(" Arch "));
    EXPECT_EQ(s.customDevice().os, QStringLiteral(" Arch ")); // as stored, not trimmed
}
