// A GoogleTest suite whose tests start children that report: run by the
// child reports test, which expects it to fail.
#include <QProcess>
#include <gtest/gtest.h>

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

class SuiteProbe : public testing::Test {
protected:
    // After the suite's last test has ended.
    static void TearDownTestSuite() { runProbe("overflow"); }
};

TEST_F(SuiteProbe, Passes) {}
