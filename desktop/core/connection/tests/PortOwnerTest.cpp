// Finding who holds a port: a fixture /proc tree for the table and process
// rules, and the real /proc with a real listener and real processes.
#include "connection/PortOwner.h"

#include "TestSupport.h"
#include "lang/Lang.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QCoreApplication>

#include <unistd.h>

using tavrine::PortOwner;
using tavrine::test::writeFile;

namespace {

// The column titles that open the kernel's TCP table. It stands first in each fixture table, so a
// reader has to get past a line that holds no socket.
const char *kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// A /proc tree in a temporary folder: socket tables and process folders
// whose fd entries are symbolic links, as the kernel shows them.
class ProcTree {
public:
    QString root() const { return m_dir.path(); }

    // Writes one table under net/. A test that calls this for tcp alone leaves no tcp6 file in the
    // tree, so the search must also work with one table missing.
    void tcp(const QString &table, const QStringList &lines)
    {
        QByteArray text = kTcpHeader;
        for (const QString &line : lines)
            text += line.toLatin1() + '\n';
        writeFile(m_dir.filePath(QStringLiteral("net/") + table), text);
    }

    // Builds the folder of one process. The fd links dangle, which is enough because only their
    // text, such as "socket:[333]", carries the inode. An empty exe leaves out the exe link and a
    // null comm leaves out the comm file. The default parent 1 has no folder in the tree unless a
    // test makes one.
    void process(int pid, const QStringList &fdTargets, const QString &exe, const QString &comm, int parent = 1)
    {
        const QString dir = m_dir.filePath(QString::number(pid));
        writeFile(dir + QStringLiteral("/status"),
                  QStringLiteral("Name:\tx\nPPid:\t%1\nUid:\t0\n").arg(parent).toUtf8());
        QDir().mkpath(dir + QStringLiteral("/fd"));
        // The position in the list becomes the descriptor number: the second target is the link
        // fd/1.
        for (int i = 0; i < fdTargets.size(); ++i)
            QFile::link(fdTargets[i], dir + QStringLiteral("/fd/") + QString::number(i));
        if (!exe.isEmpty())
            QFile::link(exe, dir + QStringLiteral("/exe"));
        if (!comm.isNull())
            writeFile(dir + QStringLiteral("/comm"), comm.toUtf8() + '\n');
    }

private:
    QTemporaryDir m_dir;
};

// One socket line: local address hex:port, state, inode.
QString line(const char *local, const char *state, const char *inode)
{
    // Split at white space, the local address is the second field, the state the fourth and the
    // inode the tenth. The other fields are filler.
    return QStringLiteral("   0: %1 00000000:0000 %2 00000000:00000000 00:00000000 00000000     0        0 %3 1 0000")
        .arg(QLatin1String(local), QLatin1String(state), QLatin1String(inode));
}

// Follows the whole chain from port to table line, inode, fd link and process folder, with a decoy
// process on the same port.
TEST(PortOwnerFind, ListenerOnAnyAddressInEitherTableIsFound)
{
    ProcTree proc;
    // 10808 = 0x2A38; an established socket with the same port must not count.
    proc.tcp(QStringLiteral("tcp"), {line("0100007F:2A38", "01", "111"), line("00000000:1F90", "0A", "222")});
    // State 0A is a listening socket and 01 an established one, so of the two sockets on 2A38 only
    // inode 333 may be chosen.
    proc.tcp(QStringLiteral("tcp6"), {line("00000000000000000000000000000000:2A38", "0A", "333")});
    // Process 40 holds inode 111, the established socket. A search that ignored the state would
    // return 40 instead of 41.
    proc.process(40, {QStringLiteral("/dev/null"), QStringLiteral("socket:[111]")}, QStringLiteral("/usr/bin/other"),
                 "other");
    proc.process(41, {QStringLiteral("pipe:[5]"), QStringLiteral("socket:[333]")},
                 QStringLiteral("/opt/tavrine/tavrine-core"), "tavrine-core");

    const auto owner = PortOwner::find(10808, proc.root());
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->pid, 41);
    EXPECT_EQ(owner->path, QStringLiteral("/opt/tavrine/tavrine-core"));
    EXPECT_EQ(owner->name, QStringLiteral("tavrine-core"));
    EXPECT_TRUE(PortOwner::isOurCore(*owner));

    // The tables do hold a listener on 1F90, which is 8080, so a neighbouring port must not match.
    EXPECT_FALSE(PortOwner::find(8081, proc.root()).has_value()) << "no socket with that port";
}

// A listener is reported even when little can be read about its holder: first without the path,
// then without the process.
TEST(PortOwnerFind, UnreadableProcessesDegrade)
{
    ProcTree proc;
    proc.tcp(QStringLiteral("tcp"), {line("0100007F:2A39", "0A", "500"), line("0100007F:2A3A", "0A", "600")});
    // Executable link unreadable: the command name stands in.
    proc.process(50, {QStringLiteral("socket:[500]")}, QString(), QStringLiteral("  someproxy "));
    // No process shows inode 600 (another user's folders).
    const auto named = PortOwner::find(0x2A39, proc.root());
    ASSERT_TRUE(named.has_value());
    // The inode leads from port 2A39 to 500 and from there to fd/0 of process 50. The name comes
    // from comm with the blanks around it removed.
    EXPECT_EQ(named->pid, 50);
    EXPECT_EQ(named->name, QStringLiteral("someproxy"));
    EXPECT_TRUE(named->path.isEmpty());

    const auto unknown = PortOwner::find(0x2A3A, proc.root());
    // A value with pid 0 means that the port is taken by an unknown process. No value at all means
    // that no listener was found.
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->pid, 0);
    EXPECT_TRUE(unknown->name.isEmpty());
    EXPECT_TRUE(unknown->path.isEmpty());

    EXPECT_FALSE(PortOwner::find(1, QStringLiteral("/nonexistent-proc")).has_value());
}

TEST(PortOwnerFind, IsOurCoreByName)
{
    // Letter case and an ending after a dot don't matter, but a longer name such as
    // tavrine-core-old is refused. Any name passes when the parent is the core; a parent called
    // tavrine is not enough.
    const struct {
        const char *name;
        const char *parent;
        bool ours;
    } cases[] = {
        {"tavrine-core", "", true},      {"Tavrine-Core.bin", "systemd", true},
        {"tavrine-core-old", "", false}, {"", "", false},
        {"tavrine", "", false},          {"v2ray", "tavrine-core", true},
        {"v2ray", "tavrine", false},     {"v2ray", "", false},
    };
    // The braces fill pid, name, path and parent name in that order; the path stays empty, so the
    // names alone decide.
    for (const auto &c : cases)
        EXPECT_EQ(PortOwner::isOurCore({1, QString::fromUtf8(c.name), {}, QString::fromUtf8(c.parent)}), c.ours)
            << c.name << " under " << c.parent;
}

TEST(PortOwnerFind, EngineOfAStaleCoreCountsAsOurs)
{
    ProcTree proc;
    proc.tcp(QStringLiteral("tcp"), {line("0100007F:2A38", "0A", "700")});
    // The core holds no socket itself. It is in the tree so that the parent number 60 in the
    // status file of process 61 can be turned into a name.
    proc.process(60, {}, QStringLiteral("/opt/tavrine/tavrine-core"), "tavrine-core");
    proc.process(61, {QStringLiteral("socket:[700]")}, QStringLiteral("/usr/bin/v2ray"), "v2ray", 60);
    const auto owner = PortOwner::find(10808, proc.root());
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->pid, 61);
    EXPECT_EQ(owner->name, QStringLiteral("v2ray"));
    EXPECT_EQ(owner->parentName, QStringLiteral("tavrine-core"));
    // The name v2ray alone would not pass; the parent name makes the difference.
    EXPECT_TRUE(PortOwner::isOurCore(*owner));
}

TEST(PortOwnerReal, OwnListenerIsBusyAndFound)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, so the test can't clash with a service already
    // running.
    ASSERT_TRUE(server.listen(QHostAddress::Any, 0)); // 0.0.0.0 only: 127.0.0.1 still collides
    const quint16 port = server.serverPort();
    EXPECT_TRUE(PortOwner::busy(port));
    // Without a second argument the search reads the real /proc, where this test process is the
    // holder.
    const auto owner = PortOwner::find(port);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->pid, QCoreApplication::applicationPid());
    EXPECT_EQ(owner->path, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    server.close();
    EXPECT_FALSE(PortOwner::busy(port));
    // The process is still alive here, so the empty result comes from the closed socket alone.
    EXPECT_FALSE(PortOwner::find(port).has_value());
}

TEST(PortOwnerKill, EndsProcessesAndExplainsFailures)
{
    // The texts below are compared word for word, so the language is fixed first.
    tavrine::Lang::setRussian(false);
    QProcess polite;
    polite.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(polite.waitForStarted());
    // An empty string is the success result; failures come back as text.
    EXPECT_EQ(PortOwner::kill(polite.processId()), QString());
    EXPECT_TRUE(polite.waitForFinished(2000));

    // Ignores SIGTERM: about 3 s, then SIGKILL.
    QProcess stubborn;
    stubborn.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.1; done")});
    // The shell prints "ready" only after its trap is set. Without this wait SIGTERM could arrive
    // first and end the shell at once, and the time check would fail.
    ASSERT_TRUE(stubborn.waitForReadyRead(5000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(PortOwner::kill(stubborn.processId()), QString());
    // The bound lies below the 3 s of waiting to leave room for timer slack, yet far above what a
    // process that obeys SIGTERM needs.
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_TRUE(stubborn.waitForFinished(2000));
    // QProcess reports death by a signal as a crash, which tells SIGKILL from a shell that ended
    // by itself.
    EXPECT_EQ(stubborn.exitStatus(), QProcess::CrashExit);

    // A pid that ended (reaped above) and pids that would address groups.
    EXPECT_EQ(PortOwner::kill(polite.processId()), QStringLiteral("file not found"));
    // For the system call, 0 means the caller's own process group and -1 every process it may
    // signal, so both must be turned away before any signal is sent.
    EXPECT_EQ(PortOwner::kill(0), QStringLiteral("file not found"));
    EXPECT_EQ(PortOwner::kill(-1), QStringLiteral("file not found"));
}

// The numbers are Linux errno values. Two of them, 1 and 13, share one text, and a number without
// a text of its own is shown as it is.
TEST(PortOwnerKill, ErrorTexts)
{
    tavrine::Lang::setRussian(false);
    EXPECT_EQ(PortOwner::errorText(1), QStringLiteral("access denied"));
    EXPECT_EQ(PortOwner::errorText(13), QStringLiteral("access denied"));
    EXPECT_EQ(PortOwner::errorText(3), QStringLiteral("file not found"));
    EXPECT_EQ(PortOwner::errorText(8), QStringLiteral("not a program for this system"));
    EXPECT_EQ(PortOwner::errorText(26), QStringLiteral("the file is in use"));
    EXPECT_EQ(PortOwner::errorText(99), QStringLiteral("error code 99"));
    tavrine::Lang::setRussian(true);
    EXPECT_EQ(PortOwner::errorText(1), QStringLiteral("отказано в доступе"));
    EXPECT_EQ(PortOwner::errorText(99), QStringLiteral("код ошибки 99"));
    // The language is a static setting shared by the whole process, so English is put back for the
    // tests that follow.
    tavrine::Lang::setRussian(false);
}

TEST(Interception, FindsNothingHere)
{
    EXPECT_FALSE(tavrine::Interception::detect({QStringLiteral("tavrine-core")}).has_value());
}

} // namespace
