// The service manager with a fake pkexec first on the search path, a
// scripted service on a real socket, and (once) a fake pkexec that runs the
// real core's -install into a temporary root, after which the real service
// is started there and found running.
#include "EngineCheck.h"
#include "connection/CoreClient.h"
#include "connection/CoreStaging.h"
#include "connection/ServiceManager.h"

#include "SocketPeer.h"
#include "TestSupport.h"
#include "lang/Lang.h"
#include "log/AppLog.h"
#include "model/AppPaths.h"
#include "Prerequisite.h"
#include "RootOnly.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

QString lastLogLine()
{
    const auto &lines = AppLog::instance().lines();
    return lines.isEmpty() ? QString() : lines.last().text;
}

// Searches the whole log, for checks where the wanted line need not be the last one.
bool logHas(const QString &part)
{
    for (const AppLog::Line &line : AppLog::instance().lines())
        if (line.text.contains(part))
            return true;
    return false;
}

// Gives each test its own data folder, shipped files, search path and unit file, so nothing of the
// real system is touched. The members are built from top to bottom and destroyed in reverse: the
// folders come first, then the environment that points into them, then the client, the manager
// that holds a pointer to it, and last the spies on the manager. Keep this order when adding
// members.
class ServiceManagerTest : public testing::Test {
protected:
    TempDataDir data;
    QString ship = data.file("ship");
    QString bin = data.file("bin");
    EnvOverride coreDir {"TAVRINE_CORE_DIR", ship.toUtf8()};
    // The fake programs come first, but the old path stays behind them because the scripts need
    // sh, ls, cat and sleep.
    EnvOverride path {"PATH", (bin + ":" + qgetenv("PATH")).toUtf8()};
    // Declared before the client so that the socket outlives it.
    std::unique_ptr<SocketPeer> peer;
    CoreClient core;
    ServiceManager manager {&core};
    QSignalSpy finished {&manager, &ServiceManager::finished};
    QSignalSpy resets {&manager, &ServiceManager::resetFinished};

    void SetUp() override
    {
        Lang::setRussian(false);
        // The content of each file includes its name, so a test can tell the files apart and make
        // a core that differs by one byte.
        for (const char *name : {"tavrine-core", "tavrine-engine", "geoip.dat", "geosite.dat"})
            ASSERT_TRUE(writeFile(ship + "/" + name, QByteArray("shipped ") + name));
        QDir().mkpath(bin);
        // pkexec records its arguments and answers as the test says.
        ASSERT_TRUE(writeFile(bin + "/pkexec",
                              "#!/bin/sh\n"
                              "d=$(dirname \"$0\")\n"
                              "printf '%s\\n' \"$@\" > \"$d/pkexec.args\"\n"
                              "ls \"$3\" > \"$d/pkexec.staged\" 2>/dev/null\n"
                              "[ -f \"$d/sleep\" ] && sleep \"$(cat \"$d/sleep\")\"\n"
                              "[ -f \"$d/say\" ] && cat \"$d/say\"\n"
                              "[ -f \"$d/run\" ] && exec \"$@\"\n"
                              "exit \"$(cat \"$d/code\" 2>/dev/null || echo 0)\"\n"));
        // Files beside the script steer it: sleep delays it, say holds its output, code its exit
        // code, and run makes it execute the command for real. The arguments and the listing of
        // the third one, which is the stage for -install, are written before the delay, so a test
        // can look at the stage while the script still runs.
        QFile::setPermissions(bin + "/pkexec", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        manager.unitFile = data.file("etc/tavrine.service");
        // Staged, wherever the temporary folders are.
        manager.rootOwnedCore = [](const QString &) { return false; };
        // Nothing listens at this path, so the service counts as silent until a test changes it.
        core.setSocketPath(data.file("absent.sock"));
    }

    // Sets the outcome of the next runs. The old output is removed first, or a silent case would
    // repeat the message of the case before it.
    void pkexecAnswers(int code, const QByteArray &say = {})
    {
        writeFile(bin + "/code", QByteArray::number(code));
        QFile::remove(bin + "/say");
        if (!say.isEmpty())
            writeFile(bin + "/say", say);
    }
    // One argument per line, starting with the program that pkexec was told to run.
    QStringList pkexecArgs() const
    {
        return QString::fromUtf8(readFile(bin + "/pkexec.args")).split('\n', Qt::SkipEmptyParts);
    }
    // Makes the service look installed: the manager learns the folder from the ExecStart line. A
    // null core writes no program, but one already lying in the folder stays.
    void installedIn(const QString &dir, const QByteArray &core = "shipped tavrine-core")
    {
        writeFile(manager.unitFile, "[Service]\nExecStart=" + dir.toUtf8() + "/tavrine-core -service\n");
        if (!core.isNull())
            writeFile(dir + "/tavrine-core", core);
    }
    // Puts up a peer that answers every request with an engine version under the id of that
    // request. A second call replaces the first peer.
    void serviceAnswers()
    {
        peer = std::make_unique<SocketPeer>([](const QJsonObject &r) {
            return PeerAnswer::result({{"engine", "4.34.0"}}, r.value("id").toInteger());
        });
        core.setSocketPath(peer->path());
    }
    // The state depends on an answer over the socket, so it has to be waited for rather than read
    // right after refresh.
    bool stateBecomes(ServiceManager::State state)
    {
        return waitUntil([&] { return manager.state() == state; }, 10000);
    }
};

// The state comes from three facts: whether there is a unit file, whether the service answers, and
// whether the installed core equals the shipped one.
TEST_F(ServiceManagerTest, RefreshFindsWhatIsInstalledAndChoosesTheTransport)
{
    QSignalSpy changed(&manager, &ServiceManager::stateChanged);
    manager.refresh();
    EXPECT_EQ(manager.state(), ServiceManager::NotInstalled) << "no unit file: known at once";
    EXPECT_FALSE(core.viaService());
    EXPECT_EQ(changed.size(), 1);
    manager.refresh();
    EXPECT_EQ(changed.size(), 1) << "the same state is no change";

    // The differing core has the same length as the shipped one, so comparing sizes would not find
    // it. Without an installed core there is no difference to report, and the answering service
    // counts as running.
    const struct {
        const char *what;
        QByteArray installedCore; // null: no core in the install folder
        bool answers;
        ServiceManager::State state;
    } cases[] = {
        {"the shipped core, answering", "shipped tavrine-core", true, ServiceManager::Running},
        {"one byte differs", "shipped tavrine-corf", true, ServiceManager::NeedsUpdate},
        {"no core to compare", QByteArray(), true, ServiceManager::Running},
        {"installed but silent", "shipped tavrine-core", false, ServiceManager::Stopped},
    };
    for (const auto &c : cases) {
        // Clears the core of the case before, or the case without a core would still find one.
        QDir(data.file("opt")).removeRecursively();
        installedIn(data.file("opt"), c.installedCore);
        if (c.answers)
            serviceAnswers();
        else
            core.setSocketPath(data.file("absent.sock"));
        manager.refresh();
        ASSERT_TRUE(stateBecomes(c.state)) << c.what << ": " << int(manager.state());
        // An outdated service is still used as the transport: only whether it answers matters
        // here.
        EXPECT_EQ(core.viaService(), c.answers) << c.what;
        // This check takes nothing but the unit file's path, and it must agree with the state the
        // manager reached.
        EXPECT_EQ(ServiceManager::isOutdatedAt(manager.unitFile), c.state == ServiceManager::NeedsUpdate) << c.what;
    }
}

// Runs a whole install with a pkexec that only records, so the arguments, the content of the stage
// and the clean-up can be checked without changing a system.
TEST_F(ServiceManagerTest, InstallRunsTheStagedCoreThroughPkexec)
{
    // A TUN provider goes along when the folder has it, and only then.
    ASSERT_TRUE(writeFile(ship + "/sing-box", "shipped sing-box"));
    pkexecAnswers(0);
    QSignalSpy busy(&manager, &ServiceManager::busyChanged);
    manager.install();
    EXPECT_TRUE(manager.busy());
    manager.install(); // nothing while one runs
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    // The condition is never true, so this just runs the event loop for 300 ms. A second run
    // started by mistake would have time to report itself.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_FALSE(manager.busy());
    // One change to busy and one back; the ignored second install adds none.
    EXPECT_EQ(busy.size(), 2);
    const QString staging = data.dataDir() + "/service-setup";
    // The core is run from the stage, not from the shipped folder, and is told the folder to
    // install from and the user id of the caller.
    EXPECT_EQ(pkexecArgs(), QStringList({staging + "/tavrine-core", "-install", staging, QString::number(::getuid())}));
    EXPECT_EQ(QString::fromUtf8(readFile(bin + "/pkexec.staged")).split('\n', Qt::SkipEmptyParts),
              QStringList({"geoip.dat", "geosite.dat", "sing-box", "tavrine-core", "tavrine-engine"}));
    EXPECT_FALSE(QFileInfo::exists(staging)) << "removed after the run";
    EXPECT_TRUE(lastLogLine().endsWith("[SERVICE]: -install: exit code 0")) << lastLogLine().toStdString();
    // The exit code was 0, but the fake installed nothing, so the refresh finds no unit file.
    // Success of the run and the state are separate facts.
    EXPECT_EQ(manager.state(), ServiceManager::NotInstalled) << "the refresh after it";
    EXPECT_TRUE(manager.lastError.isEmpty());
}

TEST_F(ServiceManagerTest, ARootOwnedCoreInstallsItselfFromWhereItLies)
{
    // Says yes for the shipped folder only, which replaces the answer set in SetUp and sends the
    // install down the path without a stage.
    manager.rootOwnedCore = [this](const QString &dir) { return dir == ship; };
    pkexecAnswers(0);
    manager.install();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_FALSE(manager.busy());
    EXPECT_EQ(pkexecArgs(), QStringList({ship + "/tavrine-core", "-install", ship, QString::number(::getuid())}));
    EXPECT_FALSE(QFileInfo::exists(data.dataDir() + "/service-setup")) << "no stage is made";

    // Its failure is reported as a staged one's is.
    pkexecAnswers(1, "systemctl restart tavrine.service: exit status 1 Job for tavrine.service failed.\n");
    // The spy still holds the first run. Without clearing it the wait below would end before the
    // second run is done.
    finished.clear();
    manager.install();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][0].toBool());
    // The message is the program's output without its line break.
    EXPECT_EQ(manager.lastError, "systemctl restart tavrine.service: exit status 1 Job for tavrine.service failed.");
}

// Only programs that root alone could have put there are run as they lie.
TEST(RootOwnedCore, OnlyRootMayHaveWrittenTheProgramsAndEveryFolderAbove)
{
    // The cases give files to another user, which takes root, and every folder above the test
    // folder must already pass, or even the first case would be refused.
    TAVRINE_REQUIRE(::geteuid() == 0 && tavrine::test::onlyRootMayWrite(binaryDir()),
                    "root, in a build folder only root may write");
    // Each case starts from a good folder and spoils one thing, so a refusal can only come from
    // that change.
    const struct {
        const char *what;
        std::function<void(const QString &dir)> change;
        bool rootOwned;
    } cases[] = {
        {"as a package installs them", [](const QString &) {}, true},
        {"the engine writable by its group",
         [](const QString &dir) { ::chmod(QFile::encodeName(dir + "/tavrine-engine").constData(), 0775); }, false},
        {"the core another user's",
         [](const QString &dir) { ASSERT_EQ(::chown(QFile::encodeName(dir + "/tavrine-core").constData(), 1000, 0), 0); },
         false},
        {"the folder another user's",
         [](const QString &dir) { ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 1000, 0), 0); }, false},
        {"the engine a link",
         [](const QString &dir) {
             // The target of the link is still a proper file of root's, so the link itself must be
             // the reason for the refusal.
             QFile::rename(dir + "/tavrine-engine", dir + "/real-engine");
             QFile::link(dir + "/real-engine", dir + "/tavrine-engine");
         },
         false},
        {"no engine", [](const QString &dir) { QFile::remove(dir + "/tavrine-engine"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, below the build folder and not in the usual temporary place,
        // whose world-writable parent would make every case fail.
        QTemporaryDir dir(binaryDir() + "/root-owned-core-XXXXXX");
        ASSERT_TRUE(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        for (const char *name : {"tavrine-core", "tavrine-engine"}) {
            ASSERT_TRUE(writeFile(dir.filePath(name), "program"));
            ::chmod(QFile::encodeName(dir.filePath(name)).constData(), 0755);
        }
        c.change(dir.path());
        EXPECT_EQ(rootOwnedCore(dir.path()), c.rootOwned);
    }

    // A world-writable folder above, as /tmp is.
    TempDataDir temp;
    for (const char *name : {"tavrine-core", "tavrine-engine"})
        ASSERT_TRUE(writeFile(temp.file(QString("ship/") + name), "program"));
    // The files belong to root just as in the good case; the folder above them is what makes the
    // answer no.
    EXPECT_FALSE(rootOwnedCore(temp.file("ship")));
}

// Maps exit code, output, Game Mode and language to the text the user sees.
TEST_F(ServiceManagerTest, ElevatedRunFailuresAreWorded)
{
    // pkexec itself ends with 126 when the password dialog is dismissed and with 127 when it can't
    // get an authorization, so these two have their own texts. Any other code comes from the core,
    // whose last line of output is shown: of "copying..." and "copy geoip.dat: no space left" only
    // the second remains. Game Mode overrides both kinds, and a silent failure leaves the text
    // empty.
    const struct {
        const char *what;
        int code;
        QByteArray say;
        bool gameMode;
        bool russian;
        QString error;
    } cases[] = {
        {"password dialog dismissed", 126, "", false, false,
         "No password given. On a Steam Deck set one first: Konsole → passwd"},
        {"no polkit agent", 127, "", false, false, "Couldn't ask for the password (no polkit agent)"},
        {"no polkit agent, in Russian", 127, "", false, true, "Не удалось запросить пароль (нет агента polkit)"},
        {"in Game Mode", 126, "", true, false,
         "Game Mode can't ask for a password: install the service in Desktop Mode"},
        {"the core's own error", 1, "copying...\ncopy geoip.dat: no space left\n", false, false,
         "copy geoip.dat: no space left"},
        {"the core's error in Game Mode", 1, "x\n", true, false,
         "Game Mode can't ask for a password: install the service in Desktop Mode"},
        {"silent failure", 4, "", false, false, ""},
    };
    for (const auto &c : cases) {
        Lang::setRussian(c.russian);
        manager.gameMode = [&] { return c.gameMode; };
        pkexecAnswers(c.code, c.say);
        finished.clear();
        manager.install();
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; })) << c.what;
        EXPECT_FALSE(finished[0][0].toBool()) << c.what;
        EXPECT_EQ(manager.lastError, c.error) << c.what;
        // The stage has to go after a failed run as well as after a good one.
        EXPECT_FALSE(QFileInfo::exists(data.dataDir() + "/service-setup")) << c.what;
    }
    Lang::setRussian(false);
    // The log keeps the full output, including the line that the error text leaves out.
    EXPECT_TRUE(logHas("-install: exit code 1, copying...\ncopy geoip.dat: no space left"));
}

TEST_F(ServiceManagerTest, WithoutPkexecTheCommandIsNamed)
{
    // The search path now has a single folder without programs, so not even the fake pkexec is
    // found.
    EnvOverride noPkexec("PATH", data.file("empty").toUtf8());
    manager.install();
    EXPECT_TRUE(finished.isEmpty()) << "reported on a later turn of the event loop";
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][0].toBool());
    const QString staging = data.dataDir() + "/service-setup";
    EXPECT_EQ(
        manager.lastError,
        QString("No pkexec (polkit): install the service from a terminal: sudo \"%1/tavrine-core\" -install %1 %2")
            .arg(staging)
            .arg(::getuid()));
    EXPECT_FALSE(QFileInfo::exists(staging));

    // A reset needs to know the installed core, so the unit file is made first. The refusal then
    // comes from the missing pkexec and not from a missing folder.
    installedIn(data.file("opt"));
    resets.clear();
    manager.reset();
    ASSERT_TRUE(waitUntil([&] { return resets.size() == 1; }));
    EXPECT_EQ(resets[0][0].value<ServiceManager::ResetOutcome>(), ServiceManager::Refused);
}

// The files are checked before anything is copied or asked, and the message names all that are
// missing, not just the first.
TEST_F(ServiceManagerTest, AShippedFileThatIsMissingEndsTheInstallAtOnceNamingIt)
{
    // The last case puts a folder in place of the core: something of that name exists, but it
    // doesn't count as the file.
    const struct {
        const char *what;
        QStringList missing;
        bool russian;
        QString error;
    } cases[] = {
        {"no geosite.dat", {"geosite.dat"}, false, "The service can't be installed without geosite.dat in " + ship},
        {"no geo files, as the Debian package ships it", {"geoip.dat", "geosite.dat"}, false,
         "The service can't be installed without geoip.dat and geosite.dat in " + ship},
        {"no geo files, in Russian", {"geoip.dat", "geosite.dat"}, true,
         "Службу не установить без geoip.dat и geosite.dat в " + ship},
        {"a folder where the core should be, and no geoip.dat", {"tavrine-core", "geoip.dat"}, false,
         "The service can't be installed without tavrine-core and geoip.dat in " + ship},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"tavrine-core", "tavrine-engine", "geoip.dat", "geosite.dat"}) {
            // Removes a folder that a case may have left under this name; a plain file is left
            // alone here and written anew on the next line.
            QDir(ship + "/" + name).removeRecursively();
            ASSERT_TRUE(writeFile(ship + "/" + name, QByteArray("shipped ") + name));
        }
        for (const QString &name : c.missing)
            QFile::remove(ship + "/" + name);
        if (c.missing.contains("tavrine-core"))
            QDir().mkpath(ship + "/tavrine-core");
        Lang::setRussian(c.russian);
        finished.clear();
        manager.install();
        // No waiting here: the signal must have been sent before install returns.
        ASSERT_EQ(finished.size(), 1);
        EXPECT_FALSE(finished[0][0].toBool());
        EXPECT_EQ(manager.lastError, c.error);
        EXPECT_FALSE(manager.busy());
        // The fake writes this file on each run, so its absence proves that pkexec was never
        // started.
        EXPECT_FALSE(QFileInfo::exists(bin + "/pkexec.args")) << "no password asked";
        EXPECT_FALSE(QFileInfo::exists(data.dataDir() + "/service-setup")) << "no stage made";
    }
    Lang::setRussian(false);
    EXPECT_TRUE(logHas("[SERVICE] ERROR: service install: geoip.dat, geosite.dat missing in " + ship));
}

TEST_F(ServiceManagerTest, AStageThatCannotBeMadeEndsTheInstallAtOnce)
{
    // The data folder is a file: the stage inside it can't be made.
    QDir(data.dataDir()).removeRecursively();
    // With a file in the place of the data folder, no folder can be created below it, whatever
    // rights the test runs with.
    ASSERT_TRUE(writeFile(data.dataDir(), "not a folder"));
    manager.install();
    // As with a missing file, the failure is reported before install returns.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(manager.lastError, "can't copy " + data.dataDir() + "/service-setup");
    EXPECT_FALSE(manager.busy());
    EXPECT_FALSE(QFileInfo::exists(bin + "/pkexec.args")) << "no password asked";
    EXPECT_TRUE(logHas("[SERVICE] ERROR: service install: can't copy "));
}

TEST_F(ServiceManagerTest, ResetOutcomesFollowTheExitCode)
{
    installedIn(data.file("opt"));
    // Code 2 is a result of its own, a forced reset, and not a failure. The two codes of pkexec
    // itself mean that the reset never ran, so they count as refused.
    const struct {
        int code;
        ServiceManager::ResetOutcome outcome;
    } cases[] = {{0, ServiceManager::Done},
                 {2, ServiceManager::Forced},
                 {1, ServiceManager::Failed},
                 {126, ServiceManager::Refused},
                 {127, ServiceManager::Refused}};
    for (const auto &c : cases) {
        pkexecAnswers(c.code);
        resets.clear();
        manager.reset();
        ASSERT_TRUE(waitUntil([&] { return resets.size() == 1; })) << c.code;
        EXPECT_EQ(resets[0][0].value<ServiceManager::ResetOutcome>(), c.outcome) << c.code;
        EXPECT_FALSE(manager.busy());
    }
    // The core that is run is the installed one, found through the unit file, and no stage is
    // involved.
    EXPECT_EQ(pkexecArgs(), QStringList({data.file("opt") + "/tavrine-core", "-reset"}));

    // Without an install folder nothing runs and nothing is refreshed.
    QFile::remove(bin + "/pkexec.args");
    // The unit file exists but names no program. The outcome is a failure, reported before reset
    // returns.
    writeFile(manager.unitFile, "[Service]\n");
    resets.clear();
    manager.reset();
    ASSERT_EQ(resets.size(), 1);
    EXPECT_EQ(resets[0][0].value<ServiceManager::ResetOutcome>(), ServiceManager::Failed);
    EXPECT_FALSE(QFileInfo::exists(bin + "/pkexec.args"));
}

TEST_F(ServiceManagerTest, UninstallRunsTheInstalledCore)
{
    // An uninstall with no program to run counts as done, unlike a reset in the same situation,
    // which fails.
    writeFile(manager.unitFile, "[Service]\n");
    manager.uninstall();
    ASSERT_EQ(finished.size(), 1) << "no program named: nothing to run";
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_FALSE(QFileInfo::exists(bin + "/pkexec.args"));

    installedIn(data.file("opt"));
    pkexecAnswers(0);
    finished.clear();
    manager.uninstall();
    EXPECT_TRUE(manager.busy());
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool());
    // As with a reset, the installed core does the work. It needs neither a folder nor a user id.
    EXPECT_EQ(pkexecArgs(), QStringList({data.file("opt") + "/tavrine-core", "-uninstall"}));
}

// The whole road with the real core: pkexec runs it, it installs itself
// under a temporary root (systemctl faked), and the service it installed,
// started there, is found running the shipped core.
TEST_F(ServiceManagerTest, RealCoreInstallsItselfAndIsFoundRunning)
{
    // The core built in this tree takes the place of the text file that SetUp wrote.
    const QString real = binaryDir() + "/native/libcore/cmd/tavrine-core/tavrine-core";
    TAVRINE_REQUIRE(QFile::exists(real), "tavrine-core built in this tree");
    QFile::remove(ship + "/tavrine-core");
    // QFile::copy does not overwrite, so the placeholder has to be removed first.
    ASSERT_TRUE(QFile::copy(real, ship + "/tavrine-core"));
    // The service runs the engine installed beside it.
    QFile::remove(ship + "/tavrine-engine");
    ASSERT_TRUE(QFile::copy(tavrine::test::enginePath(), ship + "/tavrine-engine"));
    const QString root = data.file("root");
    // Child processes inherit this variable, so both the installing core and the service started
    // below keep to the temporary root.
    EnvOverride coreRoot("TAVRINE_CORE_ROOT", root.toUtf8());
    // Lies in the folder that comes first on the search path, so the install calls this and not
    // the system's own systemctl.
    writeFile(bin + "/systemctl", "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(bin + "/systemctl", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Makes the fake pkexec execute the command it was given instead of ending with a set code.
    writeFile(bin + "/run", "");
    // The manager has to look where the core writes its unit file under the temporary root.
    manager.unitFile = root + "/etc/systemd/system/tavrine.service";

    manager.install();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 30000));
    ASSERT_TRUE(finished[0][0].toBool()) << manager.lastError.toStdString();
    const QString installed = AppPaths::serviceInstallDirFrom(manager.unitFile);
    // The folder is read back from the unit file the core wrote, which shows that the manager can
    // follow it.
    EXPECT_EQ(installed, root + "/usr/local/lib/tavrine");
    EXPECT_EQ(readFile(installed + "/tavrine-core"), readFile(real));
    EXPECT_EQ(readFile(root + "/var/lib/tavrine/users"), "") << "root needs no line";
    // The socket path still leads nowhere, so the finished install is seen as stopped.
    ASSERT_TRUE(stateBecomes(ServiceManager::Stopped)) << "installed, but nothing answers yet";

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    // The faked systemctl starts nothing, so the test starts the installed program itself.
    service.start(installed + "/tavrine-core", {"-service"});
    ASSERT_TRUE(service.waitForStarted());
    core.setSocketPath(root + "/run/tavrine/core.sock");
    // A started process may not listen yet. Refreshing before the socket exists could find the
    // service silent.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root + "/run/tavrine/core.sock"); }, 20000));
    manager.refresh();
    // Running, and not in need of an update, since the installed core is a copy of the shipped
    // one.
    ASSERT_TRUE(stateBecomes(ServiceManager::Running));
    EXPECT_TRUE(core.viaService());
    service.terminate();
    EXPECT_TRUE(service.waitForFinished(10000));
    // The service must handle SIGTERM and leave by itself; a death by the signal would not be a
    // normal exit with code 0.
    EXPECT_EQ(service.exitCode(), 0);
}

} // namespace

TEST_F(ServiceManagerTest, TheStageIsMadeFreshAndPrivateEvenOverALink)
{
    // Someone planted a link where the stage goes: the install must neither
    // empty its target nor copy into it.
    const QString victim = data.file("victim");
    ASSERT_TRUE(writeFile(victim + "/keep", "mine"));
    const QString staging = data.dataDir() + "/service-setup";
    ASSERT_TRUE(QDir().mkpath(data.dataDir()));
    ASSERT_TRUE(QFile::link(victim, staging));
    // Keeps the fake pkexec busy for a second, so that the stage can be examined before it is
    // removed.
    writeFile(bin + "/sleep", "1");
    manager.install();
    // The script writes its arguments before it sleeps, so this file means that the stage is
    // complete and in use.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(bin + "/pkexec.args"); }));
    const QFileInfo stage(staging);
    EXPECT_FALSE(stage.isSymLink());
    // The mask picks the rights of the group and of others, and none may be left: nobody else can
    // read the stage or put files in it.
    EXPECT_EQ(QFile::permissions(staging) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup
                                             | QFileDevice::ExeOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    // The core keeps its execute rights in the copy, or it couldn't be run from the stage.
    EXPECT_EQ(QFile::permissions(staging + "/tavrine-core") & (QFileDevice::ExeOwner | QFileDevice::ExeOther),
              QFileDevice::ExeOwner | QFileDevice::ExeOther);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 10000));
    EXPECT_EQ(readFile(victim + "/keep"), QByteArray("mine"));
    // Only the file from before is there: nothing was copied through the link, and the check above
    // shows that nothing was emptied.
    EXPECT_EQ(QDir(victim).entryList(QDir::Files), QStringList {"keep"});
    // exists follows links and says no for one that dangles, so the link itself is asked about
    // too.
    EXPECT_FALSE(QFileInfo::exists(staging) || QFileInfo(staging).isSymLink());
}
