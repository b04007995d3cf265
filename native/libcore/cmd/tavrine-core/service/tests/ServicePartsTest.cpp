// The system service's smaller parts, in-process: the users file, the
// watchdog's decisions, the service log and its rotation, the engine's log
// files handed to each user, the injectable paths and times, and the unit.
#include "testkit/EngineTestKit.h"
#include "cmd/tavrine-core/service/Install.h"
#include "cmd/tavrine-core/control/ServiceLog.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "cmd/tavrine-core/tests/ServiceTestKit.h"
#include "cmd/tavrine-core/service/ServiceWatchdog.h"
#include "cmd/tavrine-core/service/UsersFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

TEST(UsersFile, AllowsRootAndEveryWholeUidLine)
{
    TempDir dir;
    const std::string file = dir.file("users");
    EXPECT_EQ(allowedUids(file), (std::set<uid_t> {0})) << "missing file: root alone";
    // The two large numbers sit on either side of the 32-bit limit: 4294967295 passes, 4294967296
    // is dropped. The last line has no newline and still counts.
    writeText(file, "  1000 \t\nalice\n-5\n+7\n4294967295\n4294967296\n12abc\n\n65534");
    EXPECT_EQ(allowedUids(file), (std::set<uid_t> {0, 1000, 65534, 4294967295u}));
    EXPECT_EQ(usersFileText({0, 65534, 1000}), "1000\n65534\n");
}

// Feeds made-up times to the watchdog, so minutes of silence are checked without waiting. The
// ticks of a case run in order on one watchdog, because a later verdict can depend on an earlier
// tick.
TEST(ServiceWatchdog, StopsATunnelWhoseAppIsGone)
{
    using Clock = std::chrono::system_clock;
    const Clock::time_point t0 = Clock::time_point(std::chrono::hours(500000));
    struct Tick {
        std::chrono::seconds at; // since t0
        ServiceWatchdog::Facts facts;
        std::string stop;
        bool slept = false;
    };
    // Times are seconds after t0; an empty pulse stands for an app that has never sent a
    // heartbeat.
    const auto facts =
        [&](bool runs, std::chrono::seconds lastRequest, int holds, std::optional<std::chrono::seconds> pulse) {
        ServiceWatchdog::Facts f;
        f.engineRuns = runs;
        f.lastRequest = t0 + lastRequest;
        f.holdCount = holds;
        if (pulse)
            f.lastPulse = t0 + *pulse;
        return f;
    };
    // The expected ages are tick time minus last sign of life. A tick at 35 s with a heartbeat at
    // 4 s gives 31 s; one at 95 s with a heartbeat at 1 s gives 94 s, or 1m34s, although the last
    // request is only 5 s old. In the sleep cases the gap from 0 s to 600 s starts a grace of 15
    // s, so 605 s and 610 s pass and 615 s stops the tunnel with an age of 10m15s.
    const struct {
        const char *what;
        std::vector<Tick> ticks;
    } cases[] = {
        {"no heartbeat ever, a hold open: no request for a minute is fine",
         {{60s, facts(true, 0s, 1, {}), ""}, {65s, facts(true, 0s, 1, {}), ""}}},
        {"no heartbeat ever, no hold: 20 s without a request",
         {{20s, facts(true, 0s, 0, {}), ""}, {25s, facts(true, 0s, 0, {}), "no requests for 25s, the app is gone"}}},
        {"a heartbeat 30 s old is still fine, 31 s is not",
         {{30s, facts(true, 0s, 1, 0s), ""}, {35s, facts(true, 0s, 1, 4s), "no heartbeat from the app for 31s"}}},
        {"the heartbeat rule takes over for good once a client beat",
         {{95s, facts(true, 90s, 0, 1s), "no heartbeat from the app for 1m34s"}}},
        {"nothing runs: nothing to stop", {{100s, facts(false, 0s, 0, 0s), ""}}},
        {"after a 10-minute sleep the apps get 15 s",
         {{0s, facts(true, 0s, 1, 0s), ""},
          {600s, facts(true, 0s, 1, 0s), "", true},
          {605s, facts(true, 0s, 1, 0s), ""},
          {610s, facts(true, 0s, 1, 0s), ""},
          {615s, facts(true, 0s, 1, 0s), "no heartbeat from the app for 10m15s"}}},
        {"a heartbeat inside the grace keeps the tunnel",
         {{0s, facts(true, 0s, 1, 0s), ""},
          {600s, facts(true, 0s, 1, 0s), "", true},
          {605s, facts(true, 0s, 1, 603s), ""},
          {620s, facts(true, 0s, 1, 619s), ""}}},
    };
    for (const auto &c : cases) {
        // A new watchdog for each case keeps a grace or an earlier tick from leaking into the
        // next. The expected seconds rest on the default times.
        ServiceWatchdog watchdog {ServiceTimes {}};
        for (const Tick &tick : c.ticks) {
            const auto verdict = watchdog.tick(t0 + tick.at, tick.facts);
            EXPECT_EQ(verdict.stopReason, tick.stop) << c.what << " at " << tick.at.count();
            EXPECT_EQ(!verdict.sleptLine.empty(), tick.slept) << c.what << " at " << tick.at.count();
            if (tick.slept) {
                EXPECT_EQ(verdict.sleptLine,
                          "watchdog: the machine slept (10m0s without a tick); the apps get 15s to come back");
            }
        }
    }
}

TEST(ServiceLog, LinesAreStampedAndOneGenerationIsKept)
{
    TempDir dir;
    // Must leave no trace: the match below covers the whole file and would fail on a second line.
    serviceLog("dropped: no log named yet");
    openServiceLog(dir.path());
    serviceLog("service started: x");
    const std::string log = dir.file("service.log");
    EXPECT_TRUE(std::regex_match(readText(log), std::regex(R"(\[\d\d\.\d\d \d\d:\d\d:\d\d\] service started: x\n)")))
        << readText(log);
    struct stat st { };
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Rotation looks at the size before a line is written and needs more than the limit. At
    // exactly the limit the first line is still appended; the second finds the file too long and
    // moves it to .1.
    writeText(log, std::string(kServiceLogLimit, 'a'));
    serviceLog("at the limit: still appended");
    EXPECT_FALSE(std::filesystem::exists(log + ".1"));
    serviceLog("past the limit: a new file");
    // The 46 bytes are the appended line: 17 for the stamp with its space, 28 for the text and 1
    // for the newline.
    EXPECT_EQ(std::filesystem::file_size(log + ".1"), kServiceLogLimit + 46);
    EXPECT_NE(readText(log).find("] past the limit: a new file\n"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(log), 100u);
    // The log belongs to the whole program, so it is closed here to keep later tests from writing
    // into this test's folder.
    closeServiceLog();
}

// Gives files to two different uids, which on Linux takes root or the right to change owners; an
// ordinary user can't pass it.
TEST(ServiceLog, EngineLogsAreHandedToEachUserAfresh)
{
    TempDir dir;
    const std::string error = engineErrorLog(dir.path()), access = engineAccessLog(dir.path());
    prepareLogs(dir.path(), 1000);
    for (const auto &path : {error, access}) {
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, 1000u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    writeText(access, "1000 visited example.com\n");
    prepareLogs(dir.path(), 1000);
    EXPECT_EQ(readText(access), "1000 visited example.com\n") << "the same user keeps the log";
    prepareLogs(dir.path(), 1001);
    EXPECT_EQ(readText(access), "") << "another user never reads it";
    struct stat st { };
    ASSERT_EQ(::stat(access.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1001u);
    // A link planted where a log goes is replaced, not followed.
    writeText(dir.file("target"), "keep");
    ::unlink(error.c_str());
    ASSERT_EQ(::symlink(dir.file("target").c_str(), error.c_str()), 0);
    prepareLogs(dir.path(), 1001);
    EXPECT_EQ(readText(dir.file("target")), "keep");
    // lstat looks at the entry itself; stat would follow a link that was still there and report
    // its target as a regular file.
    ASSERT_EQ(::lstat(error.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ServicePaths, MoveUnderARootAndTimesTakeOverrides)
{
    // The slash at the end of the root must not be doubled in the paths, and the empty root
    // further down gives the real system paths.
    const ServicePaths p = ServicePaths::under("/tmp/r/");
    EXPECT_EQ(p.socket, "/tmp/r/run/tavrine/core.sock");
    EXPECT_EQ(p.usersFile, "/tmp/r/var/lib/tavrine/users");
    EXPECT_EQ(p.unitFile, "/tmp/r/etc/systemd/system/tavrine.service");
    EXPECT_EQ(p.knownInstallDirs(),
              (std::vector<std::string> {"/tmp/r/usr/local/lib/tavrine", "/tmp/r/opt/tavrine",
                                         "/tmp/r/var/lib/tavrine/bin"}));
    EXPECT_EQ(ServicePaths::under("").socket, "/run/tavrine/core.sock");

    ServiceTimes t;
    // Two items are good, one of them with blanks around its name and value. The unknown name, the
    // text that isn't a number, the negative number and the name without a value are each passed
    // over, leaving the defaults and not stopping the items after them.
    t.apply("watchdogTick=100, heartbeatLimit = 900,bogus=5,requestLimit=x,restartDelay=-1,sleepGap");
    EXPECT_EQ(t.watchdogTick, 100ms);
    EXPECT_EQ(t.heartbeatLimit, 900ms);
    EXPECT_EQ(t.requestLimit, 20000ms);
    EXPECT_EQ(t.restartDelay, 300ms);
    EXPECT_EQ(t.sleepGap, 15000ms);
    EXPECT_EQ(t.shutdownPulseWait, 2500ms);
}

TEST(ServiceUnit, TextAndTheInstalledFolderItNames)
{
    // The whole text is compared, so a change to the unit has to be made here too.
    // Restart=on-failure works together with the service's exit codes: 3 after an update brings it
    // back, 0 after SIGTERM leaves it stopped.
    EXPECT_EQ(unitText("/opt/tavrine/tavrine-core"),
              "[Unit]\n"
              "Description=Tavrine Service (TUN mode of the Tavrine app)\n"
              "After=network.target\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=/opt/tavrine/tavrine-core -service\n"
              "Restart=on-failure\n"
              "RestartSec=2\n"
              "NoNewPrivileges=yes\n"
              "ProtectHome=yes\n"
              "PrivateTmp=yes\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    TempDir dir;
    const std::string unit = dir.file("tavrine.service");
    // The first ExecStart line wins, even when indented. A program directly under the root gives
    // "/", which differs from the empty text for a line without a path or a unit without the line.
    const struct {
        std::string text, folder;
    } cases[] = {
        {unitText("/opt/tavrine/tavrine-core"), "/opt/tavrine"},
        {"[Service]\n   ExecStart=/usr/local/lib/tavrine/tavrine-core -service\nExecStart=/x/y\n",
         "/usr/local/lib/tavrine"},
        {"ExecStart=/tavrine-core\n", "/"},
        {"ExecStart=\n", ""},
        {"[Service]\n", ""},
    };
    for (const auto &c : cases) {
        writeText(unit, c.text);
        EXPECT_EQ(installedDir(unit), c.folder) << c.text;
    }
    EXPECT_EQ(installedDir(dir.file("missing")), "");
}

// The steps build on each other in one folder tree, so their order matters: each adds or replaces
// a file and asks again.
TEST(ServiceUnit, InstallFolderFollowsTheSystem)
{
    TempDir dir;
    ServicePaths paths = ServicePaths::under(dir.path());
    std::filesystem::create_directories(dir.path() + "/etc");
    std::filesystem::create_directories(dir.path() + "/usr/lib");
    EXPECT_EQ(installDir(paths), dir.path() + "/usr/local/lib/tavrine") << "no release file at all";
    // The indented line and the single quotes check that osRelease strips both from the value.
    writeText(dir.file("usr/lib/os-release"), "NAME=\"SteamOS\"\n  ID='steamos'\n");
    EXPECT_EQ(osRelease(paths, "ID"), "steamos") << "the second file when the first is missing";
    EXPECT_EQ(installDir(paths), dir.path() + "/var/lib/tavrine/bin");
    // From here the file in etc wins over the one in usr/lib, which still says steamos.
    writeText(dir.file("etc/os-release"), "ID=debian\nID_LIKE=x\n");
    EXPECT_EQ(osRelease(paths, "ID"), "debian");
    // Swaps the folder for a plain file, so nothing can be created below it. This stops root as
    // well, which folder permissions wouldn't, and the choice moves on to /opt.
    std::filesystem::remove_all(dir.path() + "/usr/local");
    std::filesystem::create_directories(dir.path() + "/usr");
    writeText(dir.file("usr/local"), "a file where a folder should be");
    EXPECT_EQ(installDir(paths), dir.path() + "/opt/tavrine");
    // Choosing a folder must not leave a .probe file in it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/opt/tavrine/.probe"));
}
