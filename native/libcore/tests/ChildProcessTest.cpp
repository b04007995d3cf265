// Spawning children: a child that never reaches exec must not hold the
// caller, and a failed spawn leaves no descriptor or process behind.
#include "ChildProcess.h"
#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <csignal>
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
