// -install, -uninstall and -reset of the real program under a temporary
// root, with fake systemctl and chcon first on the search path.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "cmd/tavrine-core/service/Install.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "ServiceTestKit.h"
#include "base/Text.h"
#include "Prerequisite.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// Drives the real core binary as a child process against a temporary root and judges it from
// outside, by exit code, output, files left behind and the tool calls it made. SetUp prepares the
// fake tools and a staging folder, run() starts one command there and returns a Result, and the
// tests then look at the disk through paths and at the recorded calls through tools. Within a test
// the root and the call records carry over from one run to the next, so a test that compares the
// calls of a later run deletes systemctl.calls first. The tests must run as root themselves, since
// the program refuses these modes to others.
struct Result {
    int code = -1;
    std::string output;
};

// GoogleTest builds a new fixture for each test, so no test sees another's root. The members below
// root are initialized from it and must stay declared after it.
class Commands : public testing::Test {
protected:
    TempDir root;
    ServicePaths paths = ServicePaths::under(root.path());
    FakeTools tools {root.file("fakebin")};
    std::string source = root.file("staging");

    // A file named fail- plus a verb, in the tools folder, makes the fake systemctl exit 1 on that
    // verb. Its text is printed if it has any; an empty fail-enable prints "Failed to enable unit"
    // instead. With no state file, is-active answers "inactive".
    void SetUp() override
    {
        // systemctl answers is-active from a state file that its other
        // commands change, as the real service would.
        tools.add("systemctl",
                  "state=\"" + tools.folder()
                      + "/state\"\n"
                        "case \"$1\" in\n"
                        "  is-active) cat \"$state\" 2>/dev/null || echo inactive ;;\n"
                        "esac\n"
                        "f=\""
                      + tools.folder()
                      + "/fail-$1\"\n"
                        "[ -s \"$f\" ] && { cat \"$f\"; exit 1; }\n"
                        "[ -f \"$f\" ] && { echo \"Failed to $1 unit\"; exit 1; }\n"
                        "exit 0");
        tools.add("chcon", "exit 0");
        // The engine's system user is the machine's own: made for real when
        // missing, never removed under a test.
        tools.add("useradd", "exec /usr/sbin/useradd \"$@\"");
        tools.add("userdel", "exit 0");
        fs::create_directories(source);
        // Each file's text names the file, so a copy that lands under the wrong name fails the
        // comparison.
        for (const char *name : {"tavrine-core", "tavrine-engine", "geoip.dat", "geosite.dat"})
            writeText(source + "/" + name, std::string("contents of ") + name);
        ::chmod((source + "/tavrine-core").c_str(), 0700);
        fs::create_directories(root.file("etc"));
        // An ordinary distribution by default; the folder test rewrites this file to get the
        // fallback folder.
        writeText(root.file("etc/os-release"), "ID=debian\n");
    }

    // With a uid in as, setpriv drops to that user and group, without supplementary groups, before
    // the core starts; the test process itself stays root.
    Result run(const std::vector<std::string> &args, std::map<std::string, std::string> env = {},
               const std::string &as = "")
    {
        std::vector<std::string> argv;
        if (!as.empty())
            argv = {"/usr/bin/setpriv", "--reuid=" + as, "--regid=" + as, "--clear-groups"};
        argv.push_back(TAVRINE_CORE_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        // Assigned, so a caller can't point the program outside the temporary root or past the
        // fake tools.
        env["TAVRINE_CORE_ROOT"] = root.path();
        env["PATH"] = tools.path();
        // emplace keeps a value the caller gave: with PKEXEC_UID set to 1001, only SUDO_UID is
        // blanked here. The blanks keep a uid out of the result when the tests themselves were
        // started through sudo or pkexec.
        env.emplace("PKEXEC_UID", "");
        env.emplace("SUDO_UID", "");
        Program program(argv, environmentWith(env));
        Result r;
        // The output is taken after the wait, so it holds what the program printed up to its end.
        r.code = program.waitExit(30s);
        r.output = program.output();
        return r;
    }

    std::string log() const { return readText(paths.logsDir + "/service.log"); }
    std::string usersText() const { return readText(paths.usersFile); }
};

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 becomes
// 0644. A missing path gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::string &path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A missing path must not give 0, which is root's uid and would pass the ownership check.
uid_t ownerOf(const std::string &path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : 12345;
}

} // namespace

TEST_F(Commands, InstallCopiesAllowsAndStartsTheService)
{
    // An optional program: the staging folder lacks it by default, and it must be copied once it
    // is there.
    writeText(source + "/sing-box", "provider");
    const std::string dir = paths.installDirs[0];
    fs::create_directories(dir);
    // The source has no such file, so the install must clear it out of the folder.
    writeText(dir + "/ciadpi", "left by an earlier version");

    const Result r = run({"-install", source, "1000"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    const struct {
        const char *name;
        mode_t mode;
    } files[] = {{"tavrine-core", 0755}, {"tavrine-engine", 0755}, {"geoip.dat", 0644}, {"geosite.dat", 0644}, {"sing-box", 0755}};
    for (const auto &f : files) {
        EXPECT_EQ(readText(dir + "/" + f.name), readText(source + "/" + f.name)) << f.name;
        EXPECT_EQ(modeOf(dir + "/" + f.name), f.mode) << f.name;
        EXPECT_EQ(ownerOf(dir + "/" + f.name), 0u) << f.name;
        // No half-finished copy may stay beside the final file.
        EXPECT_FALSE(fs::exists(dir + "/" + f.name + ".new"));
    }
    EXPECT_FALSE(fs::exists(dir + "/tun2proxy-bin")) << "only what the source has";
    EXPECT_FALSE(fs::exists(dir + "/ciadpi"));
    EXPECT_EQ(modeOf(dir), 0755u);
    EXPECT_EQ(usersText(), "1000\n");
    EXPECT_EQ(modeOf(paths.usersFile), 0644u);
    // Compared with the core's own unitText, so this proves which program path went into the unit,
    // not the wording of the unit.
    EXPECT_EQ(readText(paths.unitFile), unitText(dir + "/tavrine-core"));
    EXPECT_EQ(modeOf(paths.unitFile), 0644u);
    EXPECT_EQ(installedDir(paths.unitFile), dir);
    // The whole list in order: the stop is sent even on a first install, and the unit is enabled
    // only after systemd has reloaded.
    EXPECT_EQ(tools.calls("systemctl"),
              (std::vector<std::string> {"stop tavrine.service", "daemon-reload", "enable tavrine.service",
                                         "restart tavrine.service"}));
    EXPECT_TRUE(tools.calls("chcon").empty()) << "no SELinux here";
    EXPECT_NE(::getpwnam("tavrine-engine"), nullptr) << "the engine's own user";
    EXPECT_NE(log().find("] installed from " + source + " into " + dir + "\n"), std::string::npos) << log();

    // A second install through pkexec keeps the first user; with SELinux
    // enforcing the core and its engine are labelled.
    fs::create_directories(root.file("sys/fs/selinux"));
    writeText(paths.selinuxEnforce, "1");
    // No uid argument this time, so the user comes from PKEXEC_UID and is added after the one
    // already in the file.
    ASSERT_EQ(run({"-install", source}, {{"PKEXEC_UID", "1001"}}).code, 0);
    EXPECT_EQ(usersText(), "1000\n1001\n");
    // Only the two programs named here are labelled, not the geo files or sing-box. This has to be
    // checked before the next install, which would add calls of its own while SELinux still reads
    // as enforcing.
    EXPECT_EQ(tools.calls("chcon"),
              (std::vector<std::string> {"-t bin_t " + dir + "/tavrine-core", "-t bin_t " + dir + "/tavrine-engine"}));
    ASSERT_EQ(run({"-install", source}, {{"SUDO_UID", "1002"}}).code, 0);
    EXPECT_EQ(usersText(), "1000\n1001\n1002\n");
    // Uids named on the command line win over the environment: 1003 and 1004 are added, 1005 is
    // not. Spaces around a number are dropped.
    ASSERT_EQ(run({"-install", source, " 1003 ,1004"}, {{"PKEXEC_UID", "1005"}}).code, 0);
    EXPECT_EQ(usersText(), "1000\n1001\n1002\n1003\n1004\n");
}

TEST_F(Commands, InstallWithoutAUsableUserInstallsNothing)
{
    // One bad item refuses the whole list, so "1000,x" doesn't allow 1000. 4294967296 is 2 to the
    // 32nd, one past the largest 32-bit uid; cut to 32 bits it would become 0, which is root.
    for (const char *uids : {"", "1000,x", "1000,", ",1000", "-1", "4294967296"}) {
        const Result r = run({"-install", source, uids});
        EXPECT_EQ(r.code, 1) << uids;
        EXPECT_EQ(r.output, "no user to allow (run through pkexec or sudo, or name the uid)\n") << uids;
    }
    // Checked once after the loop, since anything left by one of the runs would still be there.
    EXPECT_FALSE(fs::exists(paths.unitFile));
    EXPECT_FALSE(fs::exists(paths.usersFile));
    EXPECT_FALSE(fs::exists(paths.installDirs[0] + "/tavrine-core"));
    EXPECT_TRUE(tools.calls("systemctl").empty());
    EXPECT_NE(log().find("] install from " + source + " failed: no user to allow"), std::string::npos);
}

TEST_F(Commands, InstallFailuresNameTheirStep)
{
    fs::remove(source + "/geosite.dat");
    Result r = run({"-install", source, "1000"});
    EXPECT_EQ(r.code, 1);
    // Only the start is compared, because the rest is the system's own error text.
    EXPECT_TRUE(startsWith(r.output, "copy geosite.dat: open " + source + "/geosite.dat: ")) << r.output;
    EXPECT_FALSE(fs::exists(paths.unitFile));

    writeText(source + "/geosite.dat", "x");
    // An empty file picks the fake's standard failure text, which the core must join to the exit
    // status on one line.
    writeText(tools.folder() + "/fail-enable", "");
    r = run({"-install", source, "1000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output, "systemctl enable tavrine.service: exit status 1 Failed to enable unit\n");
    // The list covers both runs: the first ended while copying, the second at enable.
    const auto calls = tools.calls("systemctl");
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "restart tavrine.service") == calls.end())
        << "restart is never reached";
}

TEST_F(Commands, AFailedInstallTakesAwayWhatItWroteAndSaysWhyInOneLine)
{
    const std::string dir = paths.installDirs[0];
    const std::string why = "Job for tavrine.service failed because the control process exited with error code.";
    const struct {
        const char *what;
        bool installedBefore;
        std::string users; // the users file after the failure; empty: none
    } cases[] = {
        {"a first install", false, ""},
        {"over an installed service, whose users stay", true, "1000\n"},
    };
    // Both cases share one root, so each begins by removing what the one before left. fs::remove
    // returns false for a missing file instead of throwing, which lets the first round pass
    // through.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root.file("usr"));
        fs::remove_all(paths.stateDir);
        fs::remove(paths.unitFile);
        // Must go before the preparing install below, which would otherwise fail at its restart.
        fs::remove(tools.folder() + "/fail-restart");
        if (c.installedBefore)
            ASSERT_EQ(run({"-install", source, "1000"}).code, 0);
        // Two lines of failure text, of which only the first may reach the core's output.
        writeText(tools.folder() + "/fail-restart",
                  why + "\nSee \"systemctl status tavrine.service\" and \"journalctl -xeu tavrine.service\" for details.\n");
        // Drops the calls of the preparing install, so that the list below belongs to the failing
        // one alone.
        fs::remove(tools.folder() + "/systemctl.calls");

        // A different uid from the installed one: over an existing service the users file must end
        // as "1000" again, without 1001.
        const Result r = run({"-install", source, "1001"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.output, "systemctl restart tavrine.service: exit status 1 " + why + "\n")
            << "systemctl's first line, on the only line";
        EXPECT_FALSE(fs::exists(paths.unitFile));
        EXPECT_FALSE(fs::exists(dir));
        // A missing users file counts as empty text, which is what the first case expects.
        EXPECT_EQ(fs::exists(paths.usersFile) ? readText(paths.usersFile) : "", c.users);
        // The first four calls are the normal install; the last two undo it, disabling the unit
        // and making systemd forget it.
        EXPECT_EQ(tools.calls("systemctl"),
                  (std::vector<std::string> {"stop tavrine.service", "daemon-reload", "enable tavrine.service",
                                             "restart tavrine.service", "disable --now tavrine.service",
                                             "daemon-reload"}));
        EXPECT_NE(log().find("] install from " + source + " failed: systemctl restart"), std::string::npos) << log();
    }

    // A source without its geo files, over an installed service: no unit
    // is left naming a folder that is gone.
    fs::remove(tools.folder() + "/fail-restart");
    ASSERT_EQ(run({"-install", source, "1000"}).code, 0);
    fs::remove(source + "/geoip.dat");
    EXPECT_EQ(run({"-install", source, "1000"}).code, 1);
    EXPECT_FALSE(fs::exists(paths.unitFile));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Commands, HelpAndVersionAnswerForAnyUser)
{
    const std::string version = "tavrine-core " TAVRINE_VERSION "\n";
    // The empty string runs the program as the test's own user, 65534 through setpriv.
    for (const std::string &as : {std::string(), std::string("65534")}) {
        SCOPED_TRACE(as.empty() ? "root" : "nobody");
        Result r = run({"--version"}, {}, as);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.output, version);
        r = run({"--help"}, {}, as);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(startsWith(r.output, "Usage: tavrine-core [MODE]\n")) << r.output;
        // The newline and two spaces tie each mode to the start of its own line in the help, so a
        // mention inside other text doesn't count.
        for (const char *mode : {"-service", "-install FOLDER", "-uninstall", "-reset"})
            EXPECT_NE(r.output.find("\n  " + std::string(mode)), std::string::npos) << mode;
    }
    EXPECT_FALSE(fs::exists(paths.stateDir)) << "nothing written";
}

TEST_F(Commands, AnInstallMovesToTheFirstWritableFolder)
{
    // /usr/local can't hold the folder: the install goes to /opt.
    fs::create_directories(root.file("usr"));
    // A plain file where a folder is needed stops root too, whom permission bits would not.
    writeText(root.file("usr/local"), "");
    ASSERT_EQ(run({"-install", source, "1000"}).code, 0);
    EXPECT_EQ(installedDir(paths.unitFile), paths.installDirs[1]);

    // With the obstacle gone the first folder is preferred again, and the install has to move back
    // and clean up behind itself.
    fs::remove(root.file("usr/local"));
    ASSERT_EQ(run({"-install", source, "1000"}).code, 0);
    EXPECT_EQ(installedDir(paths.unitFile), paths.installDirs[0]);
    EXPECT_FALSE(fs::exists(paths.installDirs[1])) << "the old folder goes";

    // The quoted ID must be understood as well as a bare one. The fallback folder is chosen
    // although the first folder still works, as the install just before shows.
    writeText(root.file("etc/os-release"), "ID=\"steamos\"\n");
    ASSERT_EQ(run({"-install", source, "1000"}).code, 0);
    EXPECT_EQ(installedDir(paths.unitFile), paths.fallbackInstallDir);
    EXPECT_FALSE(fs::exists(paths.installDirs[0]));
}

TEST_F(Commands, AnInstallLeavesFoldersThatAreNotItsOwn)
{
    // A damaged unit pointing at a folder of the system.
    const std::string foreign = root.file("usr/bin");
    fs::create_directories(foreign);
    writeText(foreign + "/tool", "keep me");
    fs::create_directories(root.file("etc/systemd/system"));
    // An install removes the folder the old unit names once it moves elsewhere. This one is not
    // among the service's own folders, so it must survive.
    writeText(paths.unitFile, "[Service]\nExecStart=" + foreign + "/tavrine-core -service\n");
    ASSERT_EQ(run({"-install", source, "1000"}).code, 0);
    EXPECT_EQ(readText(foreign + "/tool"), "keep me");
}

TEST_F(Commands, UninstallRemovesOnlyTheServicesOwnFolders)
{
    ASSERT_EQ(run({"-install", source, "1000"}).code, 0);
    // Read before the uninstall, which deletes the unit that holds the answer.
    const std::string dir = installedDir(paths.unitFile);
    fs::remove(tools.folder() + "/systemctl.calls");
    Result r = run({"-uninstall"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(paths.unitFile));
    EXPECT_FALSE(fs::exists(paths.stateDir));
    EXPECT_EQ(tools.calls("systemctl"), (std::vector<std::string> {"disable --now tavrine.service", "daemon-reload"}));
    EXPECT_EQ(tools.calls("userdel"), std::vector<std::string> {"tavrine-engine"}) << "the install made it";

    // A unit naming "/" or any other folder: that folder stays, the state
    // folder still goes.
    for (const std::string &named : {std::string("/"), root.file("usr/bin")}) {
        fs::create_directories(root.file("usr/bin"));
        writeText(root.file("usr/bin/tool"), "keep me");
        fs::create_directories(paths.logsDir);
        fs::create_directories(root.file("etc/systemd/system"));
        // The root case is spelled out because joining "/" and "/tavrine-core" would give a double
        // slash.
        writeText(paths.unitFile,
                  "ExecStart=" + (named == "/" ? std::string("/tavrine-core") : named + "/tavrine-core")
                      + " -service\n");
        r = run({"-uninstall"});
        EXPECT_EQ(r.code, 0) << named << ": " << r.output;
        EXPECT_EQ(readText(root.file("usr/bin/tool")), "keep me") << named;
        EXPECT_FALSE(fs::exists(paths.stateDir)) << named;
    }
}

TEST_F(Commands, ResetStopsAndStartsKillingWhenItMust)
{
    // The limits are in milliseconds: 1000 shows up in the log below as "1s". They are kept short
    // because two of the cases wait them out.
    const std::string times = "resetStopLimit=1000,resetKillLimit=300,resetPoll=50";
    const std::string state = tools.folder() + "/state";
    const struct {
        const char *what;
        std::string onStop, onKill; // what the state file says after stop and kill
        // 0 when the service stopped by itself, 2 when it had to be killed, 1 when even that
        // didn't help.
        int code;
        std::string output;
        // Only the end of the list is fixed, as the number of is-active polls before it depends on
        // timing.
        std::vector<std::string> tail; // the last calls
    } cases[] = {
        {"stops at once", "inactive", "inactive", 0, "", {"start tavrine.service"}},
        {"killed",
         "deactivating",
         "failed",
         2,
         "",
         {"kill --signal=SIGKILL tavrine.service", "is-active tavrine.service", "start tavrine.service"}},
        {"never goes",
         "active",
         "active",
         1,
         "the service didn't stop even when killed\n",
         {"is-active tavrine.service"}},
    };
    // No install has run in this test, so the log folder is made by hand.
    fs::create_directories(paths.logsDir);
    for (const auto &c : cases) {
        fs::remove(tools.folder() + "/systemctl.calls");
        writeText(state, "active\n");
        // Replaces the fake from SetUp with one whose stop and kill write the case's answer to the
        // state file, where the next is-active poll finds it.
        tools.add("systemctl",
                  "state=\"" + state
                      + "\"\n"
                        "case \"$1\" in\n"
                        "  is-active) cat \"$state\" ;;\n"
                        "  stop) echo "
                      + c.onStop
                      + " > \"$state\" ;;\n"
                        "  kill) echo "
                      + c.onKill
                      + " > \"$state\" ;;\n"
                        "esac\n"
                        "exit 0");
        const Result r = run({"-reset"}, {{"TAVRINE_SERVICE_TIMES", times}});
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.output;
        EXPECT_EQ(r.output, c.output) << c.what;
        const auto calls = tools.calls("systemctl");
        // Room for the tail and the stop call before it; with fewer calls the iterator arithmetic
        // below would step in front of the list.
        ASSERT_GE(calls.size(), c.tail.size() + 1) << c.what;
        // With --no-block systemctl returns at once, which leaves the waiting to the core and its
        // own limits.
        EXPECT_EQ(calls.front(), "stop --no-block tavrine.service") << c.what;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "kill --signal=SIGKILL tavrine.service"), c.code == 0 ? 0 : 1)
            << c.what;
        // In the case that never goes, the list ends with a poll: no start is sent while the old
        // service still runs.
        EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(c.tail.size()), calls.end()), c.tail)
            << c.what;
    }
    // The log gathers the lines of all three rounds; these two come from the rounds that needed
    // the kill.
    EXPECT_NE(log().find("] reset: the service didn't stop in 1s; killing it\n"), std::string::npos) << log();
    EXPECT_NE(log().find("] reset: done (exit 2)\n"), std::string::npos);
}

TEST_F(Commands, RootModesRefuseOtherUsers)
{
    const struct {
        // The install names a folder that doesn't exist, yet the message must be about root: the
        // user is checked before the source.
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-install", "/nonexistent", "1000"}, "installing the service needs root\n"},
        {{"-uninstall"}, "removing the service needs root\n"},
        {{"-reset"}, "resetting the service needs root\n"},
    };
    ::chmod(root.path().c_str(), 0755);
    for (const auto &c : cases) {
        const Result r = run(c.args, {}, "65534");
        EXPECT_EQ(r.code, 1) << c.args[0];
        EXPECT_EQ(r.output, c.message);
    }
    EXPECT_TRUE(tools.calls("systemctl").empty());
}

TEST_F(Commands, TheUnitPassesSystemdsOwnCheck)
{
    TAVRINE_REQUIRE(::access("/usr/bin/systemd-analyze", X_OK) == 0, "systemd-analyze");
    const std::string dir = root.file("unit");
    fs::create_directories(dir);
    // systemd-analyze verify also checks that the program in ExecStart exists and can be executed,
    // so the real binary is put there.
    fs::copy_file(TAVRINE_CORE_PATH, dir + "/tavrine-core");
    writeText(dir + "/tavrine.service", unitText(dir + "/tavrine-core"));
    SpawnSpec job;
    job.argv = {"/usr/bin/systemd-analyze", "verify", dir + "/tavrine.service"};
    // The real environment, not the fake tools: this test asks the machine's own systemd.
    job.env = processEnvironment();
    const RunResult r = runToEnd(job, {}, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // verify can warn about a unit and still exit 0, so its output is searched too. Only lines
    // naming this unit count, as it may also report on other units it loads.
    EXPECT_EQ(r.output.find("tavrine.service:"), std::string::npos) << r.output;
}
