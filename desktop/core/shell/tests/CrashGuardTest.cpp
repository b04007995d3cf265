/*
 * Checks the crash guard from outside, by running a probe program that installs it and then ends
 * in a chosen way. runProbe() collects what the probe reports about the run before it, how it
 * ended and what it printed as errors. The tests then read running.txt in a temporary folder, or
 * start a second probe on the same folder to see what it reports. The guard has to live in another
 * process because most of these runs die by a signal.
 */
#include "shell/CrashGuard.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using tavrine::test::readFile;
using tavrine::test::writeFile;

namespace {

struct ProbeRun {
    QString report; // what the run found from the one before
    int signal = 0; // the signal that ended it, 0 for a normal exit
    QString standardError;
};

QString probe()
{
    return tavrine::test::binaryDir() + QStringLiteral("/desktop/core/shell/crash_guard_probe");
}

// Runs the probe; with `killWith` it waits for the report, then sends it.
ProbeRun runProbe(const QString &dir, const QString &action, int killWith = 0)
{
    QProcess process;
    process.start(probe(), {dir, action});
    EXPECT_TRUE(process.waitForStarted(5000));
    QByteArray out;
    // The closing tag is printed after install() returns, so a signal sent once it is seen meets a
    // guard already in place.
    while (!out.contains("</report>") && process.waitForReadyRead(5000))
        out += process.readAllStandardOutput();
    if (killWith)
        ::kill(pid_t(process.processId()), killWith);
    EXPECT_TRUE(process.waitForFinished(10000));
    out += process.readAllStandardOutput();
    ProbeRun run;
    // 9 is the length of "<report>\n". An empty report prints as "<report>\n\n</report>", where
    // the end is found at 9 as well and the length comes to 0.
    const qsizetype begin = out.indexOf("<report>\n") + 9;
    run.report = QString::fromUtf8(out.mid(begin, out.indexOf("\n</report>") - begin));
    // QProcess tells only that a signal ended the run, so this repeats the one that was sent, or
    // gives -1 when the probe brought its death on itself. Tests of such runs can compare with 0
    // only.
    run.signal = process.exitStatus() == QProcess::CrashExit ? killWith ? killWith : -1 : 0;
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString marker(const QTemporaryDir &dir)
{
    return QString::fromUtf8(readFile(dir.filePath(QStringLiteral("running.txt"))));
}

} // namespace

TEST(CrashGuard, LeftoverFirstLineIsNoReportAndIsRewritten)
{
    // The same single line without a newline, with one, and with blank lines and spaces around it:
    // none of these may pass for a crash.
    const QByteArray leftovers[] = {"Tavrine 1.0 on X (y), started 2020-01-01T00:00:00Z",
                                    "Tavrine 1.0 on X (y), started 2020-01-01T00:00:00Z\n",
                                    "\n\n  Tavrine 1.0 on X (y), started 2020-01-01T00:00:00Z \n\n"};
    for (const QByteArray &leftover : leftovers) {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("running.txt")), leftover);
        // SIGKILL leaves the marker this run wrote in place for the checks below; a clean end
        // would remove it.
        const ProbeRun run = runProbe(dir.path(), QStringLiteral("wait"), SIGKILL);
        EXPECT_TRUE(run.report.isEmpty()) << leftover.toStdString();
        EXPECT_TRUE(marker(dir).startsWith(QLatin1String("Tavrine 9.9.9 on "))) << marker(dir).toStdString();
        // A single newline shows that the leftover was replaced, not added to.
        EXPECT_EQ(marker(dir).count(QLatin1Char('\n')), 1);
    }
}

TEST(CrashGuard, MarkerIsPrivateFreshOrLeftOver)
{
    // A marker left by an older build may be world-readable: it is made private too.
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "left over 0644" : "fresh");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("running.txt"));
        if (leftover) {
            writeFile(path, "Tavrine 1.0 on X (y), started 2020-01-01T00:00:00Z\n");
            ASSERT_TRUE(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        // The probe inherits this mask. Under 022 a file made with the usual 0666 would end as
        // 0644, so 0600 can only come from the guard itself. The mask belongs to the whole test
        // process and is put back after the run.
        const mode_t before = ::umask(022);
        const ProbeRun run = runProbe(dir.path(), QStringLiteral("wait"), SIGSEGV);
        ::umask(before);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(run.signal, SIGSEGV);
        EXPECT_TRUE(marker(dir).contains(QLatin1String("signal SIGSEGV"))) << marker(dir).toStdString();
    }
}

TEST(CrashGuard, FatalSignalLeavesReportForTheNextStart)
{
    QTemporaryDir dir;
    const ProbeRun crashed = runProbe(dir.path(), QStringLiteral("wait"), SIGSEGV);
    EXPECT_EQ(crashed.signal, SIGSEGV);
    const QStringList lines = marker(dir).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line, the signal and at least one stack frame.
    ASSERT_GE(lines.size(), 3) << marker(dir).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Tavrine 9\\.9\\.9 on .+ \\(.+\\), started "
                                                  "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("signal SIGSEGV"));
    // Takes off the first line and the signal line, so only frames are counted.
    EXPECT_LE(lines.size() - 2, 48); // the stack, one frame a line

    // Read before the next run, whose clean end removes the file.
    const QString expected = marker(dir).trimmed();
    const ProbeRun next = runProbe(dir.path(), QStringLiteral("clean"));
    EXPECT_EQ(next.report, expected);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("running.txt"))));
}

TEST(CrashGuard, FatalMessageIsWrittenThenTheAbort)
{
    // Installed twice, the guard still writes the message once and aborts.
    for (const QString &action : {QStringLiteral("fatal"), QStringLiteral("twice-fatal")}) {
        SCOPED_TRACE(action.toStdString());
        QTemporaryDir dir;
        const ProbeRun run = runProbe(dir.path(), action);
        // The probe aborts by itself, so the value here is -1 and the signal's name is checked in
        // the marker instead.
        EXPECT_NE(run.signal, 0);
        const QStringList lines = marker(dir).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[1], QStringLiteral("qFatal: probe gave up: boom"));
        // qFatal() ends in abort(), so the guard adds the signal after the message it has already
        // written.
        EXPECT_EQ(lines[2], QStringLiteral("signal SIGABRT"));
        // The previous handler (Qt's own) still printed it, once.
        EXPECT_EQ(run.standardError.count(QLatin1String("probe gave up: boom")), 1);
    }
}

TEST(CrashGuard, CleanExitLeavesNothingEvenIfASignalFollows)
{
    struct Case {
        QString action;
        int killWith;
    };
    // The second case dies after cleanExit(), which must keep the signal from creating the marker
    // again.
    for (const Case &c : {Case {QStringLiteral("clean"), 0}, Case {QStringLiteral("clean-then-segv"), 0}}) {
        QTemporaryDir dir;
        const ProbeRun run = runProbe(dir.path(), c.action, c.killWith);
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("running.txt")))) << c.action.toStdString();
        // Makes sure that the second probe really died by its signal, as otherwise the missing
        // file would prove nothing.
        EXPECT_EQ(run.signal != 0, c.action == QLatin1String("clean-then-segv"));
    }
}

TEST(CrashGuard, KilledRunIsNotReported)
{
    // SIGKILL and SIGTERM cannot be caught: the marker keeps its first line,
    // which the next start does not count as a crash.
    for (const int sig : {SIGKILL, SIGTERM}) {
        QTemporaryDir dir;
        runProbe(dir.path(), QStringLiteral("wait"), sig);
        // One newline means that neither a signal line nor a stack followed the first line.
        EXPECT_EQ(marker(dir).count(QLatin1Char('\n')), 1);
        EXPECT_TRUE(runProbe(dir.path(), QStringLiteral("clean")).report.isEmpty());
    }
}
