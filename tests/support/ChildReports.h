// Sanitizer reports of the programs a test starts. Nothing reads the output
// of a child core or program, and a core that dies is quietly started again,
// so in the sanitizer build every child writes its reports (log_path) into a
// folder of the test process that started it, and the suites' mains fail a
// test whose children left one there.
#pragma once

#include <QList>
#include <QString>

namespace tavrine::test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Adds log_path into a folder of this process to ASAN_OPTIONS and
// UBSAN_OPTIONS, keeping what they already say, so that every child started
// from now on inherits it. This process parsed its own options at start:
// its own reports still go to its standard error. Does nothing outside the
// sanitizer build; a second call changes nothing. The folder lies under
// $TAVRINE_TEST_CHILD_REPORTS (the folder of the test that started this one),
// or the build tree's Testing/child-reports. It is removed at exit unless
// keepChildReports() was called.
void armChildReports();
// The folder the children write to; empty when not armed.
QString childReportDir();

struct ChildReport {
    QString file;
    QString text;
};

// The children's reports written since the last call, each returned once.
// A file with only warnings in it is no report.
QList<ChildReport> takeChildReports();
// Leaves the folder in place at exit, for the reports a failure names.
void keepChildReports();
// The reports as one text for a failure message, each cut to its first lines.
QString describeChildReports(const QList<ChildReport> &reports);

// For Qt Test runners, after every test of the binary has run and its
// children are gone: `status` when no child reported, otherwise the reports
// on standard error and a failing status.
int childReportsVerdict(int status);

} // namespace tavrine::test
