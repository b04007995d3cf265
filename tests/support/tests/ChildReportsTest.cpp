// Children's sanitizer reports reach the test that started them: taken from
// their files, and failing the GoogleTest or Qt Test run whose child reported.
#include "ChildReports.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrine::test;

namespace {

// Blocks until the child has ended, so its report is written before the caller takes the reports.
// Gives -1 when the child did not start or took over a minute.
int runProbe(const char *kind)
{
    QProcess child;
    child.start(QStringLiteral(CHILD_REPORT_PROBE), {QString::fromLatin1(kind)});
    return child.waitForFinished(60000) ? child.exitCode() : -1;
}

// exitCode stays -1 unless the process ended normally in time, so a crash or a timeout matches
// none of the expected codes, 0 and 1.
struct Outcome {
    int exitCode = -1;
    QString output;
};

// This binary or the Qt Test probe, with its reports folder in `reports`.
Outcome runTests(const QString &program, const QStringList &arguments, const QString &reports,
             const QList<QPair<QString, QString>> &variables = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_TEST_CHILD_REPORTS"), reports);
    // Inserted last, so these override inherited values, as the ASAN_OPTIONS case below needs.
    for (const auto &[name, value] : variables)
        env.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Arguments that limit a GoogleTest binary to the matching tests: "SuiteProbe.*" becomes
// --gtest_filter=SuiteProbe.*
QStringList only(const char *tests)
{
    return {QStringLiteral("--gtest_filter=") + QLatin1String(tests)};
}

} // namespace

// Starts the probe from this very process, so the reports land in this run's own folder. Each case
// must take its report before the test ends, or it would still be there to fail this run.
TEST(ChildReports, EachKindOfReportIsTakenOnceAndWarningsAreNone)
{
    ASSERT_FALSE(childReportDir().isEmpty());
    ASSERT_TRUE(takeChildReports().isEmpty()) << "nothing reported before";
    const struct {
        const char *kind;
        const char *says; // empty: no report
    } cases[] = {
        {"use-after-free", "ERROR: AddressSanitizer: heap-use-after-free"},
        {"leak", "ERROR: LeakSanitizer: detected memory leaks"},
        {"overflow", "runtime error: signed integer overflow"},
        {"none", ""},
    };
    for (const auto &c : cases) {
        runProbe(c.kind);
        const QList<ChildReport> reports = takeChildReports();
        if (*c.says == '\0') {
            EXPECT_TRUE(reports.isEmpty()) << c.kind << ": " << describeChildReports(reports).toStdString();
            continue;
        }
        // Stops the test here on a wrong count, because the next lines read reports[0].
        ASSERT_EQ(reports.size(), 1) << c.kind;
        EXPECT_TRUE(reports[0].text.contains(QLatin1String(c.says))) << reports[0].text.toStdString();
        EXPECT_TRUE(describeChildReports(reports).contains(reports[0].file));
        EXPECT_TRUE(takeChildReports().isEmpty()) << c.kind << " is taken once";
    }
    // A sanitizer's warning alone (through the same log) fails nothing.
    ASSERT_TRUE(writeFile(childReportDir() + QStringLiteral("/report.99999999"),
                          "==1==WARNING: ASan is ignoring requested __asan_handle_no_return\n"));
    EXPECT_TRUE(takeChildReports().isEmpty());
}

// Each case runs the probe suite as a separate process with its own reports folder, so the
// failures it is meant to have stay out of this run's result. The two leak cases differ only in
// ASAN_OPTIONS: exit code 1 without it, 0 with leak detection off.
TEST(ChildReports, GoogleTestsFailWhenTheirChildReported)
{
    const QString probe = QStringLiteral(CHILD_REPORTS_GTEST_PROBE);
    const struct {
        const char *test;
        QList<QPair<QString, QString>> variables;
        int exitCode;
        const char *says; // in the output; empty: nothing
    } cases[] = {
        {"Probe.StartsAChildThatReports", {}, 1, "[  FAILED  ] Probe.StartsAChildThatReports"},
        {"Probe.StartsAChildThatLeaks", {}, 1, "detected memory leaks"},
        {"Probe.RealCoreDiesOfAFault", {}, 1, "ERROR: AddressSanitizer: SEGV"},
        // The options the run already had stay the child's.
        {"Probe.StartsAChildThatLeaks", {{QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")}}, 0, ""},
        // A suite-wide fixture's child reports after the last test ended:
        // the binary still fails.
        {"SuiteProbe.*", {}, 1, "signed integer overflow"},
    };
    for (const auto &c : cases) {
        // A new folder for each case keeps one case's reports from counting in the next. It is
        // removed at the end of the iteration, after the checks.
        QTemporaryDir reports;
        const Outcome run = runTests(probe, only(c.test), reports.path(), c.variables);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.test << "\n" << run.output.toStdString();
        // Every string contains the empty one, so for the case that expects exit code 0 this
        // checks nothing.
        EXPECT_TRUE(run.output.contains(QLatin1String(c.says))) << run.output.toStdString();
        if (c.exitCode != 0) {
            EXPECT_TRUE(run.output.contains(reports.path())) << "names the report's file";
        }
    }
}

TEST(ChildReports, QtTestRunnersFailWhenAChildReported)
{
    // The "none" run is the control: it shows that the exit code of 1 comes from the report and
    // not from starting a child.
    for (const auto &[kind, exitCode] : {std::pair {"use-after-free", 1}, std::pair {"none", 0}}) {
        QTemporaryDir reports;
        const Outcome run = runTests(QStringLiteral(CHILD_REPORTS_QT_PROBE), {}, reports.path(),
                                 {{QStringLiteral("CHILD_REPORT_KIND"), QString::fromLatin1(kind)}});
        EXPECT_EQ(run.exitCode, exitCode) << kind << "\n" << run.output.toStdString();
        // One comparison covers both ways: the report's text must be there when 1 is expected and
        // absent when 0 is.
        EXPECT_EQ(run.output.contains(QLatin1String("heap-use-after-free")), exitCode != 0)
            << run.output.toStdString();
        // Required in both runs: with use-after-free the test passes and the process still exits
        // with 1, so the failure comes from the verdict on the reports.
        EXPECT_TRUE(run.output.contains(QLatin1String("PASS   : ChildReportsQtProbe::startsAChild()")))
            << "the test itself passed";
    }
}
