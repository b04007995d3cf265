// Linked into every GoogleTest suite: arms the children's sanitizer reports
// before any test runs and fails the test whose children reported. Checked at
// the end of each test, after its fixture (and the children it owns) is gone,
// so the report lands on the test that started the child; once more after the
// last test for children of suite-wide fixtures.
#include "ChildReports.h"

#include <gtest/gtest.h>

namespace {

void failOnChildReports()
{
    const QList<tavrine::test::ChildReport> reports = tavrine::test::takeChildReports();
    if (reports.isEmpty())
        return;
    tavrine::test::keepChildReports();
    ADD_FAILURE() << tavrine::test::describeChildReports(reports).toStdString();
}

class ChildReportListener : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &) override { failOnChildReports(); }
};

class ChildReportEnvironment : public testing::Environment {
    void TearDown() override { failOnChildReports(); }
};

[[maybe_unused]] const bool armed = [] {
    tavrine::test::armChildReports();
    if (!tavrine::test::kSanitizerBuild)
        return false;
    testing::UnitTest::GetInstance()->listeners().Append(new ChildReportListener);
    testing::AddGlobalTestEnvironment(new ChildReportEnvironment);
    return true;
}();

} // namespace
