// Ending the running copies of the program, in a PID namespace of the test's
// own so that no other process named "tavrine" on the machine is signalled:
// the test runs itself again through unshare and checks the copies there.
#include "SetupFixture.h"

#include "setup/SetupTools.h"

#include "Isolation.h"

#include <QProcess>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Tells the two runs of the test apart: the outer run sets it to "1" for the inner one, and
// without it each run would start yet another. Any non-empty value counts as inside.
const char InsideMarker[] = "TAVRINE_SETUP_PID_NAMESPACE";

// A shell copy named "tavrine" running `script`, as user `uid`.
std::unique_ptr<QProcess> startCopy(const QString &folder, const QString &name, const QString &script, uid_t uid)
{
    QDir().mkpath(folder);
    const QString program = folder + QLatin1Char('/') + name;
    // QFile::copy never overwrites, so each copy gets a folder of its own; that also lets several
    // share one file name.
    QFile::copy(QStringLiteral("/bin/bash"), program);
    QFile::setPermissions(program, QFile::permissions(QStringLiteral("/bin/bash")));
    auto process = std::make_unique<QProcess>();
    process->setChildProcessModifier([uid] {
        // Runs in the child between fork and exec, where only async-signal-safe calls are allowed.
        // Exiting here when setuid fails keeps the script from running as the wrong user.
        if (uid != ::getuid() && ::setuid(uid) != 0)
            ::_exit(99);
    });
    process->start(program, {QStringLiteral("-c"), script});
    return process;
}

bool signalledWith(const QProcess &process, const QString &recordFile, const QByteArray &what)
{
    // The trap writes its record with echo, which ends the line; trimming turns "term\n" into
    // "term".
    return process.state() == QProcess::NotRunning && readFile(recordFile).trimmed() == what;
}

} // namespace

TEST_F(SetupTest, RunningCopiesAreAskedThenTerminatedThenKilled)
{
    if (qEnvironmentVariableIsEmpty(InsideMarker)) {
        // Outside: run this test again as the first process of a new PID
        // namespace with its own /proc.
        const QString refused = pidNamespaceProblem();
        TAVRINE_REQUIRE(refused.isEmpty(), "a PID namespace of the test's own: " + refused.toStdString());
        ASSERT_TRUE(QFileInfo(g_setupProgramPath).isExecutable()) << "this program's own path: " << g_setupProgramPath.toStdString();
        QProcess inside;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(InsideMarker), QStringLiteral("1"));
        inside.setProcessEnvironment(env);
        // Forwarding makes the inner run's output, including its failed expectations, part of this
        // run's output.
        inside.setProcessChannelMode(QProcess::ForwardedChannels);
        // --pid affects only the children of unshare, so --fork is needed to make the test process
        // 1; --mount-proc makes /proc list that namespace's processes instead of the machine's.
        inside.start(QStringLiteral("/usr/bin/unshare"),
                     {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                      g_setupProgramPath,
                      QStringLiteral("--gtest_filter=SetupTest.RunningCopiesAreAskedThenTerminatedThenKilled")});
        ASSERT_TRUE(inside.waitForFinished(60000));
        EXPECT_EQ(inside.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(inside.exitCode(), 0) << "the run inside the PID namespace failed (see its output above)";
        return;
    }
    // Must stay ahead of stopApp(): if the marker is set but the namespace is not new, the
    // assertion ends the test before anything is signalled.
    ASSERT_EQ(::getpid(), 1) << "the first process of its own PID namespace";

    // The other user's copy must be able to run from the prefix.
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString polite = at(QStringLiteral("polite.record"));
    const QString stubborn = at(QStringLiteral("stubborn.record"));
    // Bash runs a trap only after the current foreground command ends, so the 0.05 s sleep keeps
    // the answer to SIGTERM within about 50 ms. This copy records the signal and leaves with code
    // 0.
    auto terminates = startCopy(at(QStringLiteral("a")), QStringLiteral("tavrine"),
                                QStringLiteral("trap 'echo term > %1; exit 0' TERM; while :; do /bin/sleep 0.05; done")
                                    .arg(polite),
                                ::getuid());
    // The trap has no exit, so the loop goes on after SIGTERM and only SIGKILL can end this copy.
    auto refuses = startCopy(at(QStringLiteral("b")), QStringLiteral("tavrine"),
                             QStringLiteral("trap 'echo term > %1' TERM; while :; do /bin/sleep 0.05; done").arg(stubborn),
                             ::getuid());
    // Same user, but a longer name that starts with "tavrine": a prefix match would wrongly find
    // it.
    auto core = startCopy(at(QStringLiteral("c")), QStringLiteral("tavrine-core"),
                          QStringLiteral("while :; do /bin/sleep 0.05; done"), ::getuid());
    // The right name under another uid. Switching to it needs privileges; otherwise the child
    // exits with 99 before bash starts.
    auto otherUser = startCopy(at(QStringLiteral("d")), QStringLiteral("tavrine"),
                               QStringLiteral("while :; do /bin/sleep 0.05; done"), 65534);
    for (QProcess *p : {terminates.get(), refuses.get(), core.get(), otherUser.get()})
        ASSERT_TRUE(p->waitForStarted(5000));
    // Four copies were started; one drops out by name and one by user, which leaves 2.
    ASSERT_TRUE(spinUntil([] { return runningApps().size() == 2; }, 5000))
        << "only this user's copies named exactly tavrine, found " << runningApps().size();
    EXPECT_TRUE(runningApps().contains(terminates->processId()));
    EXPECT_TRUE(runningApps().contains(refuses->processId()));

    QElapsedTimer clock;
    clock.start();
    stopApp();
    const qint64 took = clock.elapsed();
    // The exit status means something only once a process has finished, so both must be reported
    // as not running before the checks below.
    ASSERT_TRUE(spinUntil([&] { return terminates->state() == QProcess::NotRunning && refuses->state() == QProcess::NotRunning; },
                          5000));
    EXPECT_TRUE(signalledWith(*terminates, polite, "term"));
    EXPECT_EQ(terminates->exitStatus(), QProcess::NormalExit) << "it left on SIGTERM";
    EXPECT_EQ(readFile(stubborn).trimmed(), QByteArray("term")) << "it was asked first";
    // QProcess reports CrashExit for a process ended by a signal, while the first copy's own "exit
    // 0" counts as NormalExit.
    EXPECT_EQ(refuses->exitStatus(), QProcess::CrashExit) << "then killed";
    // Two waits of 3 s make 6000 ms; the bound leaves 500 ms of slack but still fails if either
    // wait is skipped.
    EXPECT_GE(took, 5500) << "two waits of about 3 s came first";
    EXPECT_EQ(core->state(), QProcess::Running) << "the core program is not the program";
    EXPECT_EQ(otherUser->state(), QProcess::Running) << "another user's copy is never signalled";
    // Both scripts loop forever, so they are killed and reaped here.
    for (QProcess *p : {core.get(), otherUser.get()}) {
        p->kill();
        p->waitForFinished(5000);
    }
}
