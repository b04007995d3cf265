// The system proxy against real desktop tools: gsettings with its keyfile
// back end in a private configuration folder, and KDE's config tools and
// dbus-send through a recording stand-in; PATH decides which desktops exist.
#include "Prerequisite.h"
#include "TestSupport.h"
#include "log/AppLog.h"
#include "systemproxy/SystemProxy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// The order matters to the tests: index 0 is the mode, index 1 the ignore list, and mid(2) the
// hosts and ports of HTTP and HTTPS. Each entry is a schema and a key with one space between them,
// where gnome() and setGnome() split it.
const QStringList kGnomeKeys = {"org.gnome.system.proxy mode",       "org.gnome.system.proxy ignore-hosts",
                                "org.gnome.system.proxy.http host",  "org.gnome.system.proxy.http port",
                                "org.gnome.system.proxy.https host", "org.gnome.system.proxy.https port"};

// One script plays each KDE tool and dbus-send: tools() links it under the name wanted, and
// kdeCalls() later picks the calls out by that name.
QString fakeKdeTool()
{
    return sourceDir() + QStringLiteral("/desktop/core/systemproxy/tests/fake_kde_tool.py");
}

// Runs the tool by its absolute path, so the checks keep working after tools() has narrowed PATH.
// The output is trimmed because the tool ends it with a line feed.
QString gsettings(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/gsettings"), arguments);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The answer is GVariant text, so a string keeps its quotes ('auto') while a port is bare (3128);
// expected values are written the same way.
QString gnome(const QString &schemaAndKey)
{
    return gsettings(QStringList {"get"} + schemaAndKey.split(' '));
}

// The value is GVariant text as well, so strings bring their own quotes. It is added after the
// split as one argument and may hold spaces.
void setGnome(const QString &schemaAndKey, const QString &value)
{
    gsettings(QStringList {"set"} + schemaAndKey.split(' ') + QStringList {value});
}

QStringList gnomeValues()
{
    QStringList values;
    for (const QString &key : kGnomeKeys)
        values << gnome(key);
    return values;
}

// Compares the end of each line, so whatever the log puts in front of the message doesn't matter.
int logLinesEndingWith(const QString &text)
{
    int n = 0;
    for (const AppLog::Line &line : AppLog::instance().lines())
        n += line.text.endsWith(text) ? 1 : 0;
    return n;
}

// Asks the predicate before the clock, so a condition that already holds succeeds at once;
// otherwise it asks again every 20 ms until ms have passed.
bool waitUntil(const std::function<bool()> &pred, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The member order counts: data comes first because both KDE overrides take their paths from it,
// and path comes after bin, so the PATH override is destroyed before the folder it names.
class SystemProxyTest : public testing::Test {
public:
    TempDataDir data;
    QTemporaryDir bin;
    // Empty until tools() runs, so PATH stays as it was until a test has chosen its desktops.
    std::unique_ptr<EnvOverride> path;
    EnvOverride kdeState {"FAKE_KDE_STATE", data.file("kde-state.json").toUtf8()};
    EnvOverride kdeLog {"FAKE_KDE_LOG", data.file("kde-calls.log").toUtf8()};

    void SetUp() override { TAVRINE_REQUIRE(::tavrine::test::hasProgram("/usr/bin/gsettings"), "gsettings (libglib2.0-bin)"); }

    // Only the named tools are on PATH.
    void tools(const QStringList &names)
    {
        for (const QString &name : names) {
            // Only gsettings is the real program; any other name leads to the recording script.
            const QString target = name == "gsettings" ? QStringLiteral("/usr/bin/gsettings") : fakeKdeTool();
            ASSERT_TRUE(QFile::link(target, bin.filePath(name))) << name.toStdString();
        }
        // Replaces PATH instead of adding to it, so desktop tools installed on the machine can't
        // be found through it. With an empty list it still points at bin, which a test may fill
        // itself.
        path = std::make_unique<EnvOverride>("PATH", QFile::encodeName(bin.path()));
    }

    // Keys in this object are the group and the key joined by a slash, such as "Proxy
    // Settings/ProxyType".
    QJsonObject kde() const { return QJsonDocument::fromJson(readFile(data.file("kde-state.json"))).object(); }
    // Replaces the whole state: a key left out of the object is gone afterwards.
    void setKde(const QJsonObject &state) { writeFile(data.file("kde-state.json"), QJsonDocument(state).toJson()); }

    // Each line of the call log is a JSON array, the tool's name first and then its arguments. The
    // empty piece after the last line feed parses to an empty array and is skipped.
    QList<QStringList> kdeCalls(const QString &tool) const
    {
        QList<QStringList> calls;
        for (const QByteArray &line : readFile(data.file("kde-calls.log")).split('\n')) {
            const QJsonArray call = QJsonDocument::fromJson(line).array();
            if (!call.isEmpty() && call.first().toString() == tool) {
                QStringList arguments;
                // Starts at 1 to leave out the tool's name, so callers compare arguments alone.
                for (int i = 1; i < call.size(); ++i)
                    arguments << call.at(i).toString();
                calls << arguments;
            }
        }
        return calls;
    }
};

TEST(SystemProxyLists, BypassList)
{
    // 21 entries: three up to "10.*", sixteen from 172.16 to 172.31, since a pattern can only
    // cover whole octets, then "192.168.*" and "<local>".
    const QString local = "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
                          "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;"
                          "192.168.*;<local>";
    const struct {
        bool bypassLocal;
        const char *exceptions;
        QString expected;
    } cases[] = {
        {true, "", local},
        {false, "", ""},
        {false, " a.test ; b.test,\n a.test,,c.test\nA.test", "a.test;b.test;c.test;A.test"},
        {true, "localhost, 10.0.0.0/8 ;x.test", local + ";10.0.0.0/8;x.test"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SystemProxy::bypassList(c.bypassLocal, c.exceptions), c.expected) << c.exceptions;
}

TEST(SystemProxyLists, HostsOf)
{
    const QStringList defaults = SystemProxy::hostsOf(SystemProxy::bypassList(true, ""));
    ASSERT_EQ(defaults.size(), 21);
    EXPECT_EQ(defaults.mid(0, 4), QStringList({"localhost", "127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/16"}));
    // Index 0 to 2 are localhost and two networks and 3 to 18 the sixteen 172 networks, so mid(18)
    // starts at 172.31 and runs to the end.
    EXPECT_EQ(defaults.mid(18), QStringList({"172.31.0.0/16", "192.168.0.0/16", "::1"}));

    const struct {
        const char *text;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"<local>", {"::1"}},
        {"10.*;10.0.0.0/8", {"10.0.0.0/8"}},
        {"192.168.1.*;*.corp;5.*", {"192.168.1.*", "*.corp", "5.0.0.0/8"}},
        {"::1;x<local>y", {"::1", "x<local>y"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SystemProxy::hostsOf(c.text), c.expected) << c.text;
}

// The HTTPS host and port are not set here, so the comparison at the end also covers values the
// user never touched.
TEST_F(SystemProxyTest, GnomeIsSetAndGivenBackExactly)
{
    tools({"gsettings"});
    setGnome("org.gnome.system.proxy mode", "'auto'");
    setGnome("org.gnome.system.proxy ignore-hosts", "['intranet.test']");
    setGnome("org.gnome.system.proxy.http host", "'proxy.lan'");
    setGnome("org.gnome.system.proxy.http port", "3128");
    const QStringList before = gnomeValues();
    // Without this check a private keyfile that stores nothing would leave the defaults in place,
    // and the comparison after restore() would prove little.
    ASSERT_EQ(before[0], "'auto'") << "gsettings keeps values in the private keyfile";

    // The apostrophe in the second exception would end a quoted string in the GVariant list; the
    // host arrives as 'its.test'.
    ASSERT_TRUE(SystemProxy::enable(10809, true, "corp.test; it's.test"));
    EXPECT_EQ(gnomeValues().mid(2), QStringList({"'127.0.0.1'", "10809", "'127.0.0.1'", "10809"}));
    EXPECT_EQ(gnome("org.gnome.system.proxy mode"), "'manual'");
    const QString hosts = gnome("org.gnome.system.proxy ignore-hosts");
    EXPECT_TRUE(hosts.startsWith("['localhost', '127.0.0.0/8', '10.0.0.0/8', '172.16.0.0/16'")) << hosts.toStdString();
    // "::1" stands after the user's own exceptions, because "<local>" is moved to the end of the
    // whole list.
    EXPECT_TRUE(hosts.endsWith("'192.168.0.0/16', 'corp.test', 'its.test', '::1']")) << hosts.toStdString();
    // 21 built-in entries and the two exceptions make 23.
    EXPECT_EQ(logLinesEndingWith("system proxy set to 127.0.0.1:10809 (GNOME), bypass: 23 entries"), 1);
    ASSERT_TRUE(SystemProxy::hasStaleBackup());
    const QByteArray backup = readFile(SystemProxy::backupFile());

    // A reconnection on another port keeps the first backup as it was.
    ASSERT_TRUE(SystemProxy::enable(20000, false, ""));
    EXPECT_EQ(gnome("org.gnome.system.proxy.http port"), "20000");
    // GVariant text names the type of an empty list, as no element shows it.
    EXPECT_EQ(gnome("org.gnome.system.proxy ignore-hosts"), "@as []");
    EXPECT_EQ(readFile(SystemProxy::backupFile()), backup);

    SystemProxy::restore();
    EXPECT_EQ(gnomeValues(), before);
    EXPECT_FALSE(SystemProxy::hasStaleBackup());
    EXPECT_EQ(logLinesEndingWith("system proxy restored"), 1);
    SystemProxy::restore();
    EXPECT_EQ(logLinesEndingWith("system proxy restored"), 1) << "nothing to restore twice";
    EXPECT_FALSE(SystemProxy::restoreStaleBackup());
}

TEST_F(SystemProxyTest, KdeAndGnomeTogether)
{
    tools({"gsettings", "kreadconfig5", "kwriteconfig5", "dbus-send"});
    const QJsonObject before {{"Proxy Settings/ProxyType", "2"},
                              {"Proxy Settings/Proxy Config Script", "http://wpad.test/wpad.dat"},
                              {"Proxy Settings/socksProxy", "socks://old.test 1080"}};
    setKde(before);
    const QStringList gnomeBefore = gnomeValues();

    ASSERT_TRUE(SystemProxy::enable(10809, false, "a.test,b.test"));
    const QString address = "http://127.0.0.1 10809";
    // The whole state is compared: the old socksProxy has to be gone while the proxy is on, and
    // the config script has to stay.
    EXPECT_EQ(kde(),
              QJsonObject({{"Proxy Settings/ProxyType", "1"},
                           {"Proxy Settings/httpProxy", address},
                           {"Proxy Settings/httpsProxy", address},
                           {"Proxy Settings/ftpProxy", address},
                           {"Proxy Settings/NoProxyFor", "a.test,b.test"},
                           {"Proxy Settings/Proxy Config Script", "http://wpad.test/wpad.dat"}}));
    EXPECT_EQ(gnome("org.gnome.system.proxy mode"), "'manual'");
    EXPECT_EQ(logLinesEndingWith("system proxy set to 127.0.0.1:10809 (KDE, GNOME), bypass: 2 entries"), 1);
    const QStringList reparse {"--type=signal", "/KIO/Scheduler", "org.kde.KIO.Scheduler.reparseSlaveConfiguration",
                               "string:"};
    // The signal may still be on its way when enable() returns, so the call log is polled.
    // Restoring sends a second one, hence the count of 2 further down.
    ASSERT_TRUE(waitUntil([&] { return kdeCalls("dbus-send").size() == 1; })) << "KDE programs are told";
    EXPECT_EQ(kdeCalls("dbus-send")[0], reparse);
    EXPECT_EQ(kdeCalls("kreadconfig5").size(), 7) << "all seven keys saved";

    SystemProxy::restore();
    EXPECT_EQ(kde(), before) << "the script KDE never saw changed comes back too";
    EXPECT_EQ(gnomeValues(), gnomeBefore);
    ASSERT_TRUE(waitUntil([&] { return kdeCalls("dbus-send").size() == 2; }));

    // No proxy type saved: KDE ends on "no proxy".
    setKde({});
    ASSERT_TRUE(SystemProxy::enable(10809, true, ""));
    // KDE's list is joined with commas, not with the ";" of bypassList().
    EXPECT_EQ(kde().value("Proxy Settings/NoProxyFor").toString().split(',').size(), 21);
    SystemProxy::restore();
    // The keys that enabling wrote are removed again because they had no value before; ProxyType
    // alone is written, as 0.
    EXPECT_EQ(kde(), QJsonObject({{"Proxy Settings/ProxyType", "0"}}));
}

TEST_F(SystemProxyTest, KdeWithoutItsReaderIsLeftAloneButABackupIsStillWrittenBack)
{
    tools({"kwriteconfig5"});
    setKde({{"Proxy Settings/ProxyType", "0"}});
    // Finding no desktop still counts as success: false is kept for a backup that can't be saved.
    ASSERT_TRUE(SystemProxy::enable(10809, true, ""));
    // The writer alone is not enough to change KDE, since the old values could not be read and
    // saved first.
    EXPECT_EQ(kde(), QJsonObject({{"Proxy Settings/ProxyType", "0"}}));
    EXPECT_EQ(logLinesEndingWith("neither KDE's nor GNOME's settings found; set 127.0.0.1:10809 in the apps"), 1);
    // No desktop means an empty object in the file, which restore() then reports as unreadable and
    // deletes.
    EXPECT_EQ(readFile(SystemProxy::backupFile()), "{}");
    SystemProxy::restore();
    EXPECT_EQ(logLinesEndingWith("restoring system proxy: unreadable backup"), 1);
    EXPECT_FALSE(SystemProxy::hasStaleBackup());

    // A backup made where KDE's reader existed goes back with the writer alone.
    writeFile(SystemProxy::backupFile(), R"({"kde":{"ProxyType":"1","httpProxy":"http://proxy.test 3128"}})");
    EXPECT_TRUE(SystemProxy::restoreStaleBackup());
    EXPECT_EQ(kde(),
              QJsonObject({{"Proxy Settings/ProxyType", "1"}, {"Proxy Settings/httpProxy", "http://proxy.test 3128"}}));
}

TEST_F(SystemProxyTest, UnreadableBackupChangesNothingAndGoes)
{
    tools({"gsettings", "kreadconfig5", "kwriteconfig5"});
    // Both desktops start from values other than the neutral "0" and 'none', so a restore that
    // wrote defaults would show up.
    setKde({{"Proxy Settings/ProxyType", "1"}});
    setGnome("org.gnome.system.proxy mode", "'manual'");
    // The program's log is one for the whole binary: count only this test's lines.
    const int before = logLinesEndingWith("restoring system proxy: unreadable backup");
    // Broken JSON, JSON of the wrong type and an object with nothing to restore all take the same
    // path, one log line each.
    for (const QByteArray &content : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("{}")}) {
        writeFile(SystemProxy::backupFile(), content);
        SystemProxy::restore();
        EXPECT_FALSE(SystemProxy::hasStaleBackup()) << content.constData();
        EXPECT_EQ(kde(), QJsonObject({{"Proxy Settings/ProxyType", "1"}})) << content.constData();
        EXPECT_EQ(gnome("org.gnome.system.proxy mode"), "'manual'") << content.constData();
    }
    EXPECT_EQ(logLinesEndingWith("restoring system proxy: unreadable backup") - before, 3);
}

TEST_F(SystemProxyTest, BackupThatCannotBeSavedStopsTheChange)
{
    tools({"gsettings", "kreadconfig5", "kwriteconfig5"});
    setKde({{"Proxy Settings/ProxyType", "0"}});
    // A file where the data folder should be: nothing can be saved in it.
    QDir(data.dataDir()).removeRecursively();
    writeFile(data.dataDir(), "in the way");

    EXPECT_FALSE(SystemProxy::enable(10809, true, ""));
    // 'none' is the schema's default, as this test sets no GNOME value itself.
    EXPECT_EQ(gnome("org.gnome.system.proxy mode"), "'none'");
    EXPECT_EQ(kde(), QJsonObject({{"Proxy Settings/ProxyType", "0"}}));
    EXPECT_FALSE(SystemProxy::hasStaleBackup());
    bool logged = false;
    for (const AppLog::Line &line : AppLog::instance().lines())
        logged = logged || (line.error && line.text.contains("system proxy left as it is"));
    EXPECT_TRUE(logged);
}

TEST_F(SystemProxyTest, ToolThatHangsIsCutOff)
{
    // A reader that never answers for one key: that value is saved empty
    // once its time is up, and the change goes on.
    const auto script = [&](const char *name, const QByteArray &body) {
        QFile file(bin.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    };
    script("kreadconfig5", "case \"$*\" in *ProxyType*) exec sleep 60;; *) echo saved;; esac\n");
    // Writes its arguments as plain text, not as a JSON array, so the log is read raw below
    // instead of through kdeCalls().
    script("kwriteconfig5", "echo \"$*\" >> \"$FAKE_KDE_LOG\"\n");
    // Links nothing and only points PATH at bin, where the two scripts already are.
    tools({});
    // The limit is static and outlasts the call, so it is raised again once enable() has returned.
    SystemProxy::setToolTimeoutMs(1500);
    ASSERT_TRUE(SystemProxy::enable(10809, true, ""));
    SystemProxy::setToolTimeoutMs(5000);
    const QJsonObject saved = QJsonDocument::fromJson(readFile(SystemProxy::backupFile())).object();
    // The key has to be there with an empty string; a missing key would give an undefined value,
    // which is not equal to it.
    EXPECT_EQ(saved.value("kde").toObject().value("ProxyType"), QJsonValue(""));
    EXPECT_EQ(saved.value("kde").toObject().value("httpProxy"), QJsonValue("saved"));
    // The proxy type is the first key written. "$*" joins the arguments with spaces, so the
    // group's name appears without quotes.
    EXPECT_TRUE(readFile(data.file("kde-calls.log"))
                    .startsWith("--file kioslaverc --group Proxy Settings --key ProxyType 1\n"));
}

} // namespace
