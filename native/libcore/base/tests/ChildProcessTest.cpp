// Spawning children: a child starts with the signals a program expects, a
// child that can't start or never reaches exec is reported and must not
// hold the caller, and a failed spawn leaves no descriptor or process behind.
#include "base/ChildProcess.h"
#include "testkit/EngineTestKit.h"
#include "base/Net.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;

TEST(ChildProcess, SpawnGivesUpOnAChildThatNeverReachesExec)
{
    // Taken before the spawn, so that equality afterwards shows that the failed attempt left
    // nothing open or running.
    const int descriptors = openDescriptors(::getpid());
    const auto children = childrenOf(::getpid());
    SpawnSpec launch;
    launch.argv = {"/bin/true"};
    launch.env = processEnvironment();
    launch.execLimit = std::chrono::milliseconds(200);
    // SIGSTOP can't be caught, blocked or ignored, so the child halts before exec whatever its
    // signal mask, and only the 200 ms limit can end the spawn.
    launch.beforeExec = [] { ::raise(SIGSTOP); };
    std::string error;
    EXPECT_EQ(ChildProcess::spawn(launch, error), nullptr);
    EXPECT_EQ(error, "/bin/true: did not start within 200 ms");
    EXPECT_EQ(openDescriptors(::getpid()), descriptors);
    // A child left stopped would still be listed here, so giving up has to include getting rid of
    // it.
    EXPECT_EQ(childrenOf(::getpid()), children);

    // The same spawn without the stop runs as usual.
    launch.beforeExec = nullptr;
    const RunResult ran = runToEnd(launch, {}, std::chrono::seconds(10));
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(openDescriptors(::getpid()), descriptors);
}

namespace {

// Written inside a signal handler, which may portably store only to a volatile sig_atomic_t or a
// lock-free atomic.
volatile sig_atomic_t handledInParent = 0;

// A signal set of /proc/<pid>/status ("SigBlk", "SigIgn"), from a dump of
// that file.
unsigned long long signalSet(const std::string &status, const std::string &field)
{
    // The leading newline ties the match to the start of a line. A missing field yields all ones,
    // so a check for zero fails instead of passing by accident.
    const auto at = status.find("\n" + field + ":");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

// The kernel's masks hold signal 1 in bit 0, so SIGPIPE, 13 on Linux, is 1 << 12 = 0x1000.
constexpr unsigned long long bit(int signal)
{
    return 1ULL << (signal - 1);
}

} // namespace

// Two children are needed: the first prints its own signal masks, which exec carries over, and the
// second is sent a signal that this process handles, to show that the default action applies
// there.
TEST(ChildProcess, AChildStartsWithTheDefaultSignalsAndNoneBlocked)
{
    // The service handles signals of its own and ignores SIGPIPE, and the
    // spawner blocks every signal around vfork: none of it may reach the
    // program, which would then outlive a SIGTERM or miss a broken pipe.
    struct sigaction handler { };
    // Keeps the earlier SIGUSR1 action, which the last step puts back for the tests that follow in
    // this process.
    struct sigaction previous { };
    handler.sa_handler = [](int) { handledInParent = 1; };
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
    SpawnSpec launch;
    launch.argv = {"/bin/cat", "/proc/self/status"};
    launch.env = processEnvironment();
    const RunResult status = runToEnd(launch, {}, std::chrono::seconds(10));
    ASSERT_EQ(status.exitCode, 0) << status.error;
    struct sigaction pipe { };
    ::sigaction(SIGPIPE, nullptr, &pipe);
    // A precondition: if this process didn't ignore SIGPIPE, a clear bit in the child would prove
    // nothing.
    ASSERT_EQ(pipe.sa_handler, SIG_IGN) << "the service ignores SIGPIPE";
    EXPECT_EQ(signalSet(status.output, "SigBlk"), 0u);
    EXPECT_EQ(signalSet(status.output, "SigIgn") & bit(SIGPIPE), 0u);

    // A signal the service handles ends the child, as its default does.
    launch.argv = {"/bin/sleep", "30"};
    std::string error;
    auto child = ChildProcess::spawn(launch, error);
    ASSERT_NE(child, nullptr) << error;
    ::kill(child->pid(), SIGUSR1);
    // The child would sleep for 30 s, so ending within 10 s means that the signal did it.
    EXPECT_TRUE(child->waitEnded(std::chrono::seconds(10)));
    // The child has already ended, so no grace time is needed; death by a signal is reported as
    // 128 plus its number.
    EXPECT_EQ(child->terminate(std::chrono::milliseconds(0)), 128 + SIGUSR1);
    // And the service's own handler is still in place.
    ::raise(SIGUSR1);
    // raise() returns only after the handler has run in this thread, so the flag can be read at
    // once.
    EXPECT_EQ(handledInParent, 1);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ChildProcess, AChildThatCannotStartIsReportedWithTheReason)
{
    TempDir dir;
    const std::string notRunnable = dir.file("not-runnable");
    // The temporary stream closes at the end of the statement, so the script is written out and no
    // longer open for writing when it is spawned.
    std::ofstream(notRunnable) << "#!/bin/sh\nexit 0\n";
    // Without any execute bit, exec is refused even to root, so the case holds for whichever user
    // runs the tests.
    ASSERT_EQ(::chmod(notRunnable.c_str(), 0644), 0);
    // Exec of a folder fails with EACCES, hence the same reason as for the file without an execute
    // bit. The last row uses a program that exists, so its failure can only come from the working
    // folder.
    const struct {
        const char *name;
        std::string program;
        std::string workingDir;
        std::string error;
    } cases[] = {
        {"a missing program", dir.path() + "/missing", {}, dir.path() + "/missing: No such file or directory"},
        {"a program that may not run", notRunnable, {}, notRunnable + ": Permission denied"},
        {"a folder in its place", dir.path(), {}, dir.path() + ": Permission denied"},
        {"a missing working folder", "/bin/true", dir.path() + "/gone",
         "/bin/true: working folder " + dir.path() + "/gone: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh for each case, so a leak is reported under the case that caused it.
        const int descriptors = openDescriptors(::getpid());
        const auto children = childrenOf(::getpid());
        SpawnSpec launch;
        launch.argv = {c.program};
        launch.env = processEnvironment();
        launch.workingDir = c.workingDir;
        std::string error;
        EXPECT_EQ(ChildProcess::spawn(launch, error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(openDescriptors(::getpid()), descriptors);
        EXPECT_EQ(childrenOf(::getpid()), children);
    }
}

namespace {

// A line of /proc/self/status as the child read it, without its name.
std::string statusField(const std::string &status, const std::string &name)
{
    const auto at = status.find("\n" + name + ":\t");
    if (at == std::string::npos)
        return "missing";
    // Skips the newline, the name, the colon and the tab: name.size() + 3 characters.
    const auto start = at + name.size() + 3;
    // An empty list ends up as "", which stays distinct from the "missing" of an absent field.
    std::string value = status.substr(start, status.find('\n', start) - start);
    // The kernel ends a list with a blank.
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

} // namespace

// The child is one shell script that probes its own confinement: it prints its status, reads a
// root-only file, connects to a root-only socket and lists the hidden folder. All answers come
// back in one output, which the checks then search.
TEST(ChildProcess, AConfinedChildRunsAsItsUserWithItsCapabilitiesAloneAndSeesNoHiddenFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "confining a child needs root";
    TempDir dir;
    // Others may enter the folder, so a refusal for the canary comes from the file's own mode and
    // not from the path to it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string canary = dir.file("canary");
    std::ofstream(canary) << "root only";
    ASSERT_EQ(::chmod(canary.c_str(), 0600), 0);
    const std::string hidden = dir.file("hidden");
    ASSERT_EQ(::mkdir(hidden.c_str(), 0755), 0);
    std::ofstream(hidden + "/open") << "readable by all";
    ASSERT_EQ(::chmod((hidden + "/open").c_str(), 0644), 0);
    // A private temporary folder changes the canary's answer only if the test folder lies under
    // /tmp; elsewhere the file stays in sight and its mode refuses the read.
    const bool inTemp = dir.path().rfind("/tmp/", 0) == 0;
    // A socket only root may connect to; its backlog says whether anyone did.
    const std::string socketPath = dir.file("root.sock");
    // Non-blocking, so that accept() below fails at once when nobody has connected instead of
    // hanging the test.
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // On Linux, connecting to a socket file takes write permission on it, which this mode leaves
    // to the owner.
    ASSERT_EQ(::chmod(socketPath.c_str(), 0600), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    const struct {
        const char *name;
        bool privateTemp;
        std::string canaryAnswer;
    } cases[] = {
        {"the shared temporary folder", false, "Permission denied"},
        {"a temporary folder of its own", true, inTemp ? "No such file or directory" : "Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SpawnSpec launch;
        // Errors are merged into the output because they are the expected answers, and tail keeps
        // just the exception line of Python's traceback. The closing echo makes the shell exit
        // with 0 although earlier commands fail.
        launch.argv = {"/bin/sh", "-c",
                       "cat /proc/self/status; cat " + canary + " 2>&1; /usr/bin/python3 -c 'import socket; "
                       "socket.socket(socket.AF_UNIX).connect(\"" + socketPath + "\")' 2>&1 | tail -n 1; ls -A "
                           + hidden + "; echo end-of-listing"};
        launch.env = processEnvironment();
        Confinement confinement;
        confinement.uid = 65534;
        confinement.gid = 65534;
        // CAP_NET_ADMIN and CAP_NET_BIND_SERVICE.
        confinement.capabilities = (uint64_t(1) << 12) | (uint64_t(1) << 10);
        confinement.privateTemp = c.privateTemp;
        confinement.hidden = {hidden};
        launch.confinement = confinement;
        const RunResult r = runToEnd(launch, {}, std::chrono::seconds(10));
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // The four values are the real, effective, saved and file system ids; one left at 0 would
        // let the child regain root's rights.
        for (const char *field : {"Uid", "Gid"})
            EXPECT_EQ(statusField(r.output, field), "65534\t65534\t65534\t65534") << field;
        // Supplementary groups survive a change of uid and gid, so they have to be dropped
        // separately.
        EXPECT_EQ(statusField(r.output, "Groups"), "");
        // Bits 12 and 10 make 0x1000 + 0x400 = 0x1400. The bounding set is compared too, as it
        // limits what a later exec could gain.
        for (const char *field : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
            EXPECT_EQ(statusField(r.output, field), "0000000000001400") << field;
        EXPECT_EQ(statusField(r.output, "NoNewPrivs"), "1");
        EXPECT_EQ(r.output.find("root only"), std::string::npos);
        EXPECT_NE(r.output.find(c.canaryAnswer), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("readable by all"), std::string::npos);
        EXPECT_NE(r.output.find("\nend-of-listing"), std::string::npos) << "the hidden folder lists nothing";
        // With a private /tmp the socket's path doesn't exist for the child, so connecting fails
        // for another reason than permission and this check is left out.
        if (!c.privateTemp || !inTemp) {
            EXPECT_NE(r.output.find("PermissionError"), std::string::npos) << r.output;
            EXPECT_LT(::accept(listener.get(), nullptr, nullptr), 0) << "the socket was reached";
        }
    }
    // The service's own view is untouched.
    std::ifstream open(hidden + "/open");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(open), {}), "readable by all");
}

TEST(ChildProcess, AConfinementThatFailsNamesItsStep)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "confining a child needs root";
    SpawnSpec launch;
    launch.argv = {"/bin/true"};
    launch.env = processEnvironment();
    Confinement confinement;
    confinement.uid = 65534;
    confinement.gid = 65534;
    // The source doesn't exist, so the bind mount fails with ENOENT; the expected error puts the
    // step between the program and the reason.
    confinement.binds = {{"/nonexistent-source", "/nonexistent-target"}};
    launch.confinement = confinement;
    std::string error;
    EXPECT_EQ(ChildProcess::spawn(launch, error), nullptr);
    EXPECT_EQ(error, "/bin/true: bind mount: No such file or directory");
}
