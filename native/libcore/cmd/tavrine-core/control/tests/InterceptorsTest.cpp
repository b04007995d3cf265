// Interceptor detection on a hand-made process folder and on real processes:
// copies of /bin/sleep named like the programs looked for.
#include "base/ChildProcess.h"
#include "testkit/EngineTestKit.h"
#include "cmd/tavrine-core/control/Interceptors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;

namespace fs = std::filesystem;

namespace {

// The stream closes at the end of the statement. That matters for the fake systemctl scripts,
// since Linux refuses to execute a file that is still open for writing.
void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream(path) << data;
}

// A process entry of a hand-made /proc: by default root runs the tool's own
// executable, named as the process is.
void fakeProcess(const TempDir &proc, const std::string &pid, const std::string &comm, const std::string &cgroup,
                 uid_t uid = 0, std::string exe = {})
{
    fs::create_directories(proc.file(pid));
    writeFile(proc.file(pid + "/comm"), comm + "\n");
    // An empty text means no cgroup file at all, not an empty one.
    if (!cgroup.empty())
        writeFile(proc.file(pid + "/cgroup"), cgroup);
    const std::string u = std::to_string(uid);
    // The four columns are the real, effective, saved and file system user ids. Here they are
    // equal; tests that need them to differ write their own status file.
    writeFile(proc.file(pid + "/status"), "Name:\t" + comm + "\nUid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\n");
    // The link may dangle: its target is read as text and need not exist on the machine.
    fs::create_symlink(exe.empty() ? "/opt/zapret/" + comm : exe, proc.file(pid + "/exe"));
}

// Runs a copy of /bin/sleep under the given name; through bash when a shell
// prefix is given ("trap '' TERM; exec").
std::unique_ptr<ChildProcess> runCopy(const TempDir &dir, const std::string &name, const std::string &shellPrefix = {})
{
    const std::string path = dir.file(name);
    // The kernel names a process after the file it runs, so the copy's file name is what makes it
    // look like the tool. The 30 seconds it sleeps bound how long a copy can outlive a failed
    // test.
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    SpawnSpec launch;
    if (shellPrefix.empty())
        launch.argv = {path, "30"};
    else
        launch.argv = {"/bin/bash", "-c", shellPrefix + " " + path + " 30"};
    launch.env = processEnvironment();
    std::string error;
    auto child = ChildProcess::spawn(launch, error);
    EXPECT_TRUE(child) << error;
    // Wait until the name shows (bash execs the copy a moment later).
    for (int i = 0; i < 500 && child && processName(child->pid()) != name; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The child is returned even if its name didn't show within 500 rounds of 5 ms, and null if it
    // couldn't be started, so callers check for themselves.
    return child;
}

} // namespace

// Spaces and line ends around the name, its case and one ".exe" are ignored. What remains has to
// match in full: "nfqws2" is known and "nfqws3" is not, and "tpws.exe.exe" still ends in ".exe"
// after one is removed.
TEST(Interceptors, NamesMatchTrimmedInAnyCaseWithoutExe)
{
    const struct {
        const char *name, *tool;
    } cases[] = {
        {"NFQWS", "zapret"},  {"winws.exe", "zapret"}, {" tpws\n", "zapret"},
        {"nfqws2", "zapret"}, {"dvtws", "zapret"},     {"GoodbyeDPI.EXE", "GoodbyeDPI"},
        {"ciadpi", "ByeDPI"}, {"byedpi", "ByeDPI"},    {"spoofdpi", "SpoofDPI"},
        {"nfqws3", ""},       {"tpws.exe.exe", ""},    {"bash", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(interceptorTool(c.name), c.tool) << c.name;
}

// Lines are tried in order until one names a service directly below system.slice. The docker scope
// is therefore passed over for the service on the next line, a deeper path such as
// zapret.service/helper is cut to its unit, and a line without the two colons in front of the path
// doesn't count.
TEST(Interceptors, TheUnitComesFromTheFirstSystemSliceLine)
{
    const struct {
        const char *cgroup, *unit;
    } cases[] = {
        {"0::/system.slice/zapret.service\n", "zapret.service"},
        {"0::/system.slice/zapret.service/helper\n", "zapret.service"},
        {"12:pids:/user.slice/user-1000.slice\n1:name=systemd:/system.slice/byedpi.service\n", "byedpi.service"},
        {"0::/system.slice/docker-1.scope\n0::/system.slice/late.service\n", "late.service"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"/system.slice/x.service\n", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(systemUnit(c.cgroup), c.unit) << c.cgroup;
}

// Five entries give three finds: bash is no tool, and "self" is not a pid although its files name
// one. Processes 12 and 13 share a label, so there are three finds, two labels and one name.
TEST(Interceptors, ListCountsToolsAndLabelsOnce)
{
    TempDir proc;
    fakeProcess(proc, "12", "nfqws", "0::/system.slice/zapret.service\n");
    fakeProcess(proc, "13", "nfqws", "");
    fakeProcess(proc, "14", "tpws", "0::/user.slice\n");
    fakeProcess(proc, "15", "bash", "");
    fakeProcess(proc, "self", "nfqws", "");
    Interceptors interceptors;
    interceptors.procFolder = proc.path();
    Json result;
    ASSERT_EQ(interceptors.list(result), "");
    EXPECT_EQ(result["names"], Json({"zapret"}));
    auto labels = result["labels"].get<std::vector<std::string>>();
    // Sorted because the labels may follow the order in which the folder is read, which is not
    // fixed.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string> {"zapret (nfqws)", "zapret (tpws)"}));
    ASSERT_EQ(result["found"].size(), 3u);
    // Only 12 runs in a system unit. 13 has no cgroup file and 14 belongs to the user slice, and
    // for both the service member is left out, not sent empty.
    for (const auto &f : result["found"]) {
        if (f["pid"] == 12)
            EXPECT_EQ(
                f, Json::parse(R"j({"name":"zapret","label":"zapret (nfqws)","pid":12,"service":"zapret.service"})j"));
        else
            EXPECT_FALSE(f.contains("service")) << f;
    }

    // A process folder that can't be read is an error, so it can't be mistaken for nothing
    // running.
    interceptors.procFolder = proc.file("none");
    EXPECT_NE(interceptors.list(result), "");
}

// The lists are null, not empty arrays, and readers of the answer have to expect that. Having
// nothing to stop is a success.
TEST(Interceptors, NothingRunningGivesNullLists)
{
    TempDir proc;
    fakeProcess(proc, "20", "bash", "");
    Interceptors interceptors;
    interceptors.procFolder = proc.path();
    Json result;
    ASSERT_EQ(interceptors.list(result), "");
    EXPECT_EQ(result, Json::parse(R"({"names":null,"labels":null,"found":null})"));
    ASSERT_EQ(interceptors.stopAll(result, 0), "");
    EXPECT_EQ(result, Json::parse(R"({"stopped":null,"left":null})"));
}

TEST(Interceptors, ARunningCopyIsFoundAndStopped)
{
    TempDir dir;
    auto child = runCopy(dir, "nfqws");
    ASSERT_TRUE(child);
    // A process folder holding only our copy's real entry, so that tests
    // running beside this one keep their own copies.
    TempDir proc;
    // The link is named by the pid, so the listing takes it for a process while the files behind
    // it are the live ones.
    fs::create_directory_symlink("/proc/" + std::to_string(child->pid()), proc.file(std::to_string(child->pid())));
    Interceptors interceptors;
    interceptors.procFolder = proc.path();
    Json list;
    ASSERT_EQ(interceptors.list(list), "");
    bool found = false;
    for (const auto &f : list["found"])
        found = found || (f["pid"] == child->pid() && f["label"] == "zapret (nfqws)");
    ASSERT_TRUE(found) << list;

    Json stopped;
    // The copy runs under the test's own user, so that user has to be the asker for the stop to be
    // allowed.
    ASSERT_EQ(interceptors.stopAll(stopped, ::getuid()), "");
    EXPECT_EQ(stopped["stopped"], Json({"zapret"}));
    EXPECT_TRUE(stopped["left"].is_null()) << stopped;
    EXPECT_TRUE(child->waitEnded(std::chrono::seconds(2)));
    // SIGTERM alone ended the copy, giving 128 + 15 = 143; a kill after the grace would give 137.
    EXPECT_EQ(child->reap(), 128 + SIGTERM);
}

TEST(Interceptors, AProcessIgnoringTermIsKilledAfterTheGrace)
{
    TempDir dir;
    // A signal ignored by the shell stays ignored across exec, so the copy inherits the deafness
    // to SIGTERM that sleep itself doesn't have.
    auto child = runCopy(dir, "tpws", "trap '' TERM; exec");
    ASSERT_TRUE(child);
    // If the name were still bash's, the trap might not be set yet, and SIGTERM could end the
    // process before the grace is tested.
    ASSERT_EQ(processName(child->pid()), "tpws");
    Interceptors interceptors;
    interceptors.grace = std::chrono::milliseconds(300);
    interceptors.poll = std::chrono::milliseconds(20);
    // The empty last field means no unit, so the stop goes by signals to the pid and not through
    // systemctl.
    Interceptor target {"zapret", "zapret (tpws)", child->pid(), ""};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(interceptors.stop(target, ::getuid()), "");
    // The process must get the whole grace of 300 ms before the kill. No upper bound is checked,
    // which keeps a slow machine from failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, interceptors.grace);
    EXPECT_TRUE(child->waitEnded(std::chrono::seconds(2)));
    // 128 + 9 = 137 shows that SIGKILL ended it.
    EXPECT_EQ(child->reap(), 128 + SIGKILL);
}

// Three processes, one of them in a deeper cgroup of the unit, lead to a single systemctl call.
// The script and its log can lie in the process folder because their names are not pids.
TEST(Interceptors, AUnitIsStoppedOnceThroughSystemctl)
{
    TempDir proc;
    fakeProcess(proc, "31", "nfqws", "0::/system.slice/zapret.service\n");
    fakeProcess(proc, "32", "nfqws", "0::/system.slice/zapret.service\n");
    fakeProcess(proc, "33", "tpws", "0::/system.slice/zapret.service/tpws\n");
    const std::string log = proc.file("systemctl.log");
    // The fake stops the unit by removing its processes from the folder.
    writeFile(proc.file("systemctl"), "#!/bin/sh\necho \"$@\" >> " + log + "\nrm -rf " + proc.path() + "/3[123]\n");
    // The script is run as a program, so it needs the execute permission that a freshly written
    // file lacks.
    fs::permissions(proc.file("systemctl"), fs::perms::owner_all);
    Interceptors interceptors;
    interceptors.procFolder = proc.path();
    interceptors.systemctl = proc.file("systemctl");
    Json result;
    ASSERT_EQ(interceptors.stopAll(result, 0), "");
    std::ifstream in(log);
    const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The script appends a line per call, so a second stop of the same unit would show here.
    EXPECT_EQ(calls, "stop zapret.service\n");
    EXPECT_EQ(result, Json::parse(R"({"stopped":["zapret"],"left":null})"));
}

// What counts is whether the program is still there afterwards, not the exit status alone. While
// it is, the error carries the status and what systemctl wrote to its error output.
TEST(Interceptors, AFailedStopIsAnErrorOnlyWhileSomethingIsLeft)
{
    TempDir proc;
    fakeProcess(proc, "41", "byedpi", "0::/system.slice/byedpi.service\n");
    writeFile(proc.file("systemctl"), "#!/bin/sh\necho 'Access denied' >&2\nexit 4\n");
    fs::permissions(proc.file("systemctl"), fs::perms::owner_all);
    Interceptors interceptors;
    interceptors.procFolder = proc.path();
    interceptors.systemctl = proc.file("systemctl");
    Json result;
    EXPECT_EQ(interceptors.stopAll(result, 0), "systemctl stop byedpi.service: exit status 4 Access denied");
    // The same failure once the program has gone by itself is a success.
    writeFile(proc.file("systemctl"), "#!/bin/sh\nrm -rf " + proc.path() + "/41\nexit 4\n");
    // This script removes process 41 and still exits with 4; with nothing left the failure is
    // dropped and the tool is reported as stopped.
    ASSERT_EQ(interceptors.stopAll(result, 0), "");
    EXPECT_EQ(result, Json::parse(R"({"stopped":["ByeDPI"],"left":null})"));
}

// Two things are checked against the process folder: who runs the process, and whether its
// executable belongs to the tool its name claims.
TEST(Interceptors, OnlyTheToolsOwnExecutableOfRootOrTheAskerMayBeStopped)
{
    const uid_t asker = 1001;
    // One foreign id is enough to refuse: 1002 as the real id, or only as the saved one. Root and
    // the asker may be mixed, as in a set-uid program the asker started. The executable is judged
    // by its file name, where any name of the same tool will do and a " (deleted)" ending is
    // ignored.
    const struct {
        const char *what;
        const char *comm;
        std::string status; // the Uid line
        const char *exe;
        const char *refusal; // part of it; "" when the stop may go on
    } cases[] = {
        {"root's tool", "nfqws", "Uid:\t0\t0\t0\t0", "/opt/zapret/nfq/nfqws", ""},
        {"the asker's tool", "tpws", "Uid:\t1001\t1001\t1001\t1001", "/home/u/tpws", ""},
        {"another tool of the same maker", "tpws", "Uid:\t0\t0\t0\t0", "/opt/zapret/nfqws", ""},
        {"a replaced executable", "ciadpi", "Uid:\t0\t0\t0\t0", "/usr/bin/ciadpi (deleted)", ""},
        {"the asker's set-uid root program", "tpws", "Uid:\t1001\t0\t0\t0", "/usr/bin/tpws", ""},
        {"another user's tool", "tpws", "Uid:\t1002\t1002\t1002\t1002", "/home/v/tpws", "run by uid 1002"},
        {"another user's set-uid root program", "tpws", "Uid:\t1002\t0\t0\t0", "/usr/bin/tpws", "run by uid 1002"},
        {"root's program in the asker's name", "tpws", "Uid:\t0\t0\t1002\t0", "/usr/bin/tpws", "run by uid 1002"},
        {"a script named like the tool", "tpws", "Uid:\t0\t0\t0\t0", "/usr/bin/bash", "is not zapret's"},
        {"a program of another tool", "nfqws", "Uid:\t0\t0\t0\t0", "/usr/bin/ciadpi", "is not zapret's"},
        {"a name taken by a program that renamed itself", "spoofdpi", "Uid:\t1001\t1001\t1001\t1001",
         "/usr/bin/python3.11", "is not SpoofDPI's"},
        {"no owner line", "tpws", "Name:\ttpws", "/usr/bin/tpws", "its owner can't be read"},
        {"no executable", "tpws", "Uid:\t0\t0\t0\t0", "", "its executable can't be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir proc;
        fs::create_directories(proc.file("7"));
        writeFile(proc.file("7/status"), c.status + "\n");
        // An empty path makes no link at all, which is the case of an executable that can't be
        // read.
        if (*c.exe)
            fs::create_symlink(c.exe, proc.file("7/exe"));
        // The pid has to be 7 to match the folder and the "(7)" expected in the message.
        const Interceptor found {interceptorTool(c.comm), "", 7, ""};
        const std::string refusal = stopRefusal(proc.file("7"), found, asker);
        if (!*c.refusal) {
            EXPECT_EQ(refusal, "");
            // An allowed stop has no message, so the checks of its wording below don't apply.
            continue;
        }
        EXPECT_EQ(refusal.rfind("stop " + found.name + " (7): ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

TEST(Interceptors, AUnitRunningAnotherUsersProgramIsNeverStopped)
{
    TempDir proc;
    // The asker's own tool in a unit beside another user's process named
    // like it, and a unit whose only match is a script with the tool's name.
    fakeProcess(proc, "51", "nfqws", "0::/system.slice/zapret.service\n", 1001);
    fakeProcess(proc, "52", "tpws", "0::/system.slice/zapret.service\n", 1002);
    fakeProcess(proc, "53", "tpws", "0::/system.slice/webapp.service\n", 0, "/usr/bin/bash");
    // This fake only notes its arguments and stops nothing, so the existence of the log tells
    // whether systemctl was run at all.
    writeFile(proc.file("systemctl"), "#!/bin/sh\necho \"$@\" >> " + proc.file("systemctl.log") + "\n");
    fs::permissions(proc.file("systemctl"), fs::perms::owner_all);
    Interceptors interceptors;
    interceptors.procFolder = proc.path();
    interceptors.systemctl = proc.file("systemctl");
    Json result;
    const std::string refused = interceptors.stopAll(result, 1001);
    // Either 52 or 53 may be met first, as the order of the folder is not fixed, so both refusals
    // are accepted.
    EXPECT_TRUE(refused == "stop zapret (52): run by uid 1002, not by uid 1001 or root"
                || refused == "stop zapret (53): its executable \"/usr/bin/bash\" is not zapret's")
        << refused;
    // Process 51 alone could have been stopped, but stopping its unit would also end 52, so the
    // unit is left alone.
    EXPECT_FALSE(fs::exists(proc.file("systemctl.log")));

    // Once every process in it is the asker's, the unit is stopped.
    fs::remove_all(proc.file("52"));
    // The script in webapp.service has to go as well, since its refusal would again be the answer
    // of stopAll.
    fs::remove_all(proc.file("53"));
    ASSERT_EQ(interceptors.stopAll(result, 1001), "");
    std::ifstream in(proc.file("systemctl.log"));
    const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log is written for the first time here, so it holds just the one call.
    EXPECT_EQ(calls, "stop zapret.service\n");
}
