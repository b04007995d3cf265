// Spawning children: a child starts with the signals a program expects, a
// child that can't start or never reaches exec is reported and must not
// hold the caller, and a failed spawn leaves no descriptor or process behind.
#include "ChildProcess.h"
#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;

TEST(ChildProcess, SpawnGivesUpOnAChildThatNeverReachesExec)
{
    const int descriptors = openDescriptors(::getpid());
    const auto children = childrenOf(::getpid());
    SpawnSpec launch;
    launch.argv = {"/bin/true"};
    launch.env = processEnvironment();
    launch.execLimit = std::chrono::milliseconds(200);
    launch.beforeExec = [] { ::raise(SIGSTOP); };
    std::string error;
    EXPECT_EQ(ChildProcess::spawn(launch, error), nullptr);
    EXPECT_EQ(error, "/bin/true: did not start within 200 ms");
    EXPECT_EQ(openDescriptors(::getpid()), descriptors);
    EXPECT_EQ(childrenOf(::getpid()), children);

    // The same spawn without the stop runs as usual.
    launch.beforeExec = nullptr;
    const RunResult ran = runToEnd(launch, {}, std::chrono::seconds(10));
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(openDescriptors(::getpid()), descriptors);
}

namespace {

volatile sig_atomic_t handledInParent = 0;

// A signal set of /proc/<pid>/status ("SigBlk", "SigIgn"), from a dump of
// that file.
unsigned long long signalSet(const std::string &status, const std::string &field)
{
    const auto at = status.find("\n" + field + ":");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

constexpr unsigned long long bit(int signal)
{
    return 1ULL << (signal - 1);
}

} // namespace

TEST(ChildProcess, AChildStartsWithTheDefaultSignalsAndNoneBlocked)
{
    // The service handles signals of its own and ignores SIGPIPE, and the
    // spawner blocks every signal around vfork: none of it may reach the
    // program, which would then outlive a SIGTERM or miss a broken pipe.
    struct sigaction handler { };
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
    ASSERT_EQ(pipe.sa_handler, SIG_IGN) << "the service ignores SIGPIPE";
    EXPECT_EQ(signalSet(status.output, "SigBlk"), 0u);
    EXPECT_EQ(signalSet(status.output, "SigIgn") & bit(SIGPIPE), 0u);

    // A signal the service handles ends the child, as its default does.
    launch.argv = {"/bin/sleep", "30"};
    std::string error;
    auto child = ChildProcess::spawn(launch, error);
    ASSERT_NE(child, nullptr) << error;
    ::kill(child->pid(), SIGUSR1);
    EXPECT_TRUE(child->waitEnded(std::chrono::seconds(10)));
    EXPECT_EQ(child->terminate(std::chrono::milliseconds(0)), 128 + SIGUSR1);
    // And the service's own handler is still in place.
    ::raise(SIGUSR1);
    EXPECT_EQ(handledInParent, 1);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ChildProcess, AChildThatCannotStartIsReportedWithTheReason)
{
    TempDir dir;
    const std::string notRunnable = dir.file("not-runnable");
    std::ofstream(notRunnable) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(::chmod(notRunnable.c_str(), 0644), 0);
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
