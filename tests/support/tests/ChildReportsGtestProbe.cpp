// A GoogleTest suite whose tests start children that report: run by the
// child reports test, which expects it to fail.
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

namespace {

void runProbe(const char *kind)
{
    QProcess child;
    child.start(QStringLiteral(CHILD_REPORT_PROBE), {QString::fromLatin1(kind)});
    child.waitForFinished(60000);
}

} // namespace

TEST(Probe, StartsAChildThatReports)
{
    runProbe("use-after-free");
}

TEST(Probe, StartsAChildThatLeaks)
{
    runProbe("leak");
}

// The real core dies of a fault signal once it has answered: its sanitizer
// reports the fault, as it would a fault of its own.
TEST(Probe, RealCoreDiesOfAFault)
{
    QProcess core;
    core.start(QStringLiteral(TAVRINE_CORE_PATH), {});
    ASSERT_TRUE(core.waitForStarted(60000));
    core.write("{\"id\":1,\"method\":\"heartbeat\"}\n");
    while (!core.canReadLine() && core.waitForReadyRead(60000)) {
    }
    ASSERT_TRUE(core.canReadLine()) << "the core answered";
    ::kill(static_cast<pid_t>(core.processId()), SIGSEGV);
    core.waitForFinished(60000);
}

class SuiteProbe : public testing::Test {
protected:
    // After the suite's last test has ended.
    static void TearDownTestSuite() { runProbe("overflow"); }
};

TEST_F(SuiteProbe, Passes) {}
