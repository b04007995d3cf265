/*
 * Drives the single-instance channel over real local sockets: a client hands over argument lists,
 * the listening instance emits them through its received signal and answers one byte per message.
 * The fixture starts a fresh listener for each test and records its signal. Since that listener
 * lives on the test's own thread, the helpers put the blocking client on a second thread and pump
 * events here until it ends. The tests change folders under /tmp and /run/user, so main() isolates
 * the system folders before any test runs, and SetUp() checks that this worked.
 */
#include "shell/SingleInstance.h"
#include "shell/UserRuntimeFolder.h"

#include "ForeignSquatter.h"

#include "Isolation.h"
#include "TestSupport.h"
#include "Prerequisite.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace tavrine;
using tavrine::test::EnvOverride;
using tavrine::test::ForeignSquatter;

namespace {

// Why isolation failed, or empty when it worked. main() fills it before the tests run; it is
// global because GoogleTest constructs the fixtures itself.
QString g_isolationProblem;

// forwardToRunning blocks its caller, so it runs on a thread of its own
// while this thread's event loop serves the listener.
bool forwardWhileServing(const QList<QString> &args)
{
    // Written on the sender's thread and read here only after wait() has seen that thread end, so
    // it needs no lock. The same holds for the captured args.
    bool result = false;
    std::unique_ptr<QThread> sender(QThread::create([&] { result = SingleInstance::forwardToRunning(args); }));
    sender->start();
    // wait(5) gives up after 5 ms, so events are served between tries. A plain wait() would stop
    // the listener from reading the message or answering it.
    while (!sender->wait(5))
        QCoreApplication::processEvents();
    // One more round for events still queued when the sender ended, such as its disconnect.
    QCoreApplication::processEvents();
    return result;
}

// Writes raw bytes from a socket of its own and waits for the connection's
// end or an answer byte.
QByteArray sendRaw(const QList<QByteArray> &pieces, int gapMs = 0)
{
    // Empty means that no byte came back, whether the connection failed, was dropped or stayed
    // silent.
    QByteArray answer;
    std::unique_ptr<QThread> sender(QThread::create([&] {
        QLocalSocket socket;
        // The name is worked out at this moment, so it follows the folders and environment as the
        // test has set them.
        socket.connectToServer(SingleInstance::name());
        if (!socket.waitForConnected(1000))
            return;
        for (const QByteArray &piece : pieces) {
            socket.write(piece);
            // This thread runs no event loop that would send the buffered bytes later, so each
            // piece is pushed out at once. The gap after it keeps the pieces apart for the reader;
            // with a gap of 0 they may arrive merged.
            socket.flush();
            QThread::msleep(gapMs);
        }
        // Ends when the other side closes or after 1500 ms without data. Tests of the idle limit
        // set it to 300 ms, well below this wait.
        while (socket.waitForReadyRead(1500))
            answer += socket.readAll();
    }));
    sender->start();
    while (!sender->wait(5))
        QCoreApplication::processEvents();
    return answer;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVRINE_REQUIRE(g_isolationProblem.isEmpty(), "private namespaces: " + g_isolationProblem.toStdString());
        ASSERT_TRUE(m_instance.listen());
    }

    // One inner list per message, in order of arrival. A message without arguments still counts
    // and shows as an empty inner list.
    QList<QList<QString>> received() const
    {
        QList<QList<QString>> all;
        for (const QList<QVariant> &emission : m_spy)
            all << emission.first().value<QList<QString>>();
        return all;
    }

    SingleInstance m_instance;
    // Declared after m_instance because it connects to it; being destroyed first, it never
    // outlives the object it watches.
    QSignalSpy m_spy {&m_instance, &SingleInstance::received};
};

} // namespace

TEST_F(SingleInstanceTest, ArgumentsArriveInOrderAsUtf8Lines)
{
    struct Case {
        QList<QString> sent;
        QList<QString> arrived;
    };
    // A newline ends an argument and an empty line ends the message, which explains the odd rows:
    // newlines inside an argument arrive as spaces, and the empty argument between x and y is
    // dropped because it would read as the end. A carriage return has no meaning and stays.
    const Case cases[] = {
        {{}, {}},
        {{QStringLiteral("tavrine://connect"), QStringLiteral("--quit")},
         {QStringLiteral("tavrine://connect"), QStringLiteral("--quit")}},
        {{QStringLiteral("a\nb\nc")}, {QStringLiteral("a b c")}},
        {{QStringLiteral("keeps\rCR")}, {QStringLiteral("keeps\rCR")}},
        {{QStringLiteral("x"), QString(), QStringLiteral("y")}, {QStringLiteral("x"), QStringLiteral("y")}},
        {{QStringLiteral("Привет, мир ✓")}, {QStringLiteral("Привет, мир ✓")}},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so that the count of 1 and first() speak of this row alone.
        m_spy.clear();
        EXPECT_TRUE(forwardWhileServing(c.sent));
        ASSERT_EQ(m_spy.size(), 1);
        EXPECT_EQ(received().first(), c.arrived);
    }
}

TEST_F(SingleInstanceTest, ForeignFirstLineGetsNoAnswer)
{
    // Two near misses of the opening line used in the other tests: a different last digit, and the
    // right text with a carriage return before its newline.
    for (const QByteArray &first : {QByteArray("hpyeqch-uengirzi-e3\nx\n"), QByteArray("hpyeqch-uengirzi-e4\r\nx\n")}) {
        EXPECT_TRUE(sendRaw({first}).isEmpty());
    }
    EXPECT_TRUE(m_spy.isEmpty());
}

TEST_F(SingleInstanceTest, AMessageIsAnsweredOnlyOnceWhole)
{
    // Pieces that end inside an argument and between arguments: nothing is
    // acted on until the empty line that ends the message.
    const QByteArray answer = sendRaw({"hpyeqch-uengirzi-e4\nfirst\nsec", "ond\n", "third\n", "\n"}, 200);
    EXPECT_EQ(answer, QByteArray(1, 0x01));
    EXPECT_EQ(received(), (QList<QList<QString>> {{"first", "second", "third"}}));

    // Two messages in one write: two answers, in order.
    m_spy.clear();
    // The second message is its opening line followed directly by the empty line: no arguments,
    // yet it is answered and emitted as an empty list.
    EXPECT_EQ(sendRaw({"hpyeqch-uengirzi-e4\na\n\nhpyeqch-uengirzi-e4\n\n"}), QByteArray(2, 0x01));
    EXPECT_EQ(received(), (QList<QList<QString>> {{"a"}, {}}));

    // A message that never ends gets no answer and is never acted on.
    m_spy.clear();
    m_instance.limits().idleTimeoutMs = 300;
    EXPECT_TRUE(sendRaw({"hpyeqch-uengirzi-e4\n--quit\n"}).isEmpty());
    EXPECT_TRUE(m_spy.isEmpty());
}

TEST_F(SingleInstanceTest, LongArgumentsArriveWholeAndAnOverlongMessageIsRefused)
{
    // Nine links of about 110 KiB each, as a command line can carry them.
    QList<QString> links;
    // 9 x 110 KiB is 990 KiB in all. Each link is filled with its own letter, a to i, so a cut or
    // swapped one shows in the comparison.
    for (int i = 0; i < 9; ++i)
        links << QStringLiteral("tavrine://add/") + QString(110 * 1024, QLatin1Char('a' + i));
    EXPECT_TRUE(forwardWhileServing(links));
    EXPECT_EQ(received(), (QList<QList<QString>> {links}));

    m_spy.clear();
    QList<QByteArray> flood {"hpyeqch-uengirzi-e4\n"};
    // Each line is exactly 1 MiB with its newline, 17 MiB together.
    for (int i = 0; i < 17; ++i)
        flood << QByteArray(1024 * 1024 - 1, 'x') + '\n';
    EXPECT_TRUE(sendRaw(flood).isEmpty());
    EXPECT_TRUE(m_spy.isEmpty());
    // Refusing one client must not cost the listener its socket or its later clients.
    EXPECT_TRUE(forwardWhileServing({QStringLiteral("still served")}));
}

TEST_F(SingleInstanceTest, ClosingLeavesANewerInstancesSocketAlone)
{
    // A newer instance took the name over while this one still listened.
    SingleInstance newer;
    // Listening on a name already in use succeeds and takes it over: from here on the path leads
    // to the newer instance, although m_instance has not closed.
    ASSERT_TRUE(newer.listen());
    QSignalSpy newerGot(&newer, &SingleInstance::received);
    // The path is no longer this instance's own, so close() must leave the file there.
    m_instance.close();
    ASSERT_TRUE(QFile::exists(SingleInstance::name()));
    EXPECT_TRUE(forwardWhileServing({QStringLiteral("to the newer")}));
    EXPECT_EQ(newerGot.size(), 1);
    EXPECT_TRUE(m_spy.isEmpty());
    newer.close();
    EXPECT_FALSE(QFile::exists(SingleInstance::name())) << "its own file goes with it";
}

TEST_F(SingleInstanceTest, TwoStartsInARowEachGetTheirAnswer)
{
    EXPECT_TRUE(forwardWhileServing({QStringLiteral("one")}));
    EXPECT_TRUE(forwardWhileServing({QStringLiteral("two")}));
    EXPECT_EQ(received(), (QList<QList<QString>> {{QStringLiteral("one")}, {QStringLiteral("two")}}));
}

TEST_F(SingleInstanceTest, NameComesFromTheRealUserInAPrivateFolder)
{
    const QString name = SingleInstance::name();
    {
        // Both overrides last until the block ends. The name must not change under them, which
        // shows that it isn't built from these variables.
        EnvOverride user("USER", "mallory");
        EnvOverride username("USERNAME", "mallory");
        EXPECT_EQ(SingleInstance::name(), name);
    }
    const QFileInfo folder(QFileInfo(name).absolutePath());
    EXPECT_EQ(folder.ownerId(), getuid());
    // Picks out the read and enter bits of group and others; none may be set.
    EXPECT_EQ(QFile::permissions(folder.absoluteFilePath())
                  & (QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(QFileInfo(name).fileName().startsWith(QLatin1String("tavrine-app-")));
}

TEST_F(SingleInstanceTest, ASquattedFolderIsPassedOverAndTheSquatterNeverHearsFromUs)
{
    using Kind = ForeignSquatter::Kind;
    const QString plain = QStringLiteral("/tmp/tavrine-%1").arg(getuid());
    // Read while m_instance listens, because name() turns empty once a squatter holds the plain
    // folder.
    const QString socket = QFileInfo(SingleInstance::name()).fileName();
    for (const Kind kind : {Kind::OwnFolder, Kind::LinkToOwnFolder, Kind::SocketInOpenFolder}) {
        SCOPED_TRACE(int(kind));
        // Closed before the squatter is made: its constructor deletes every entry whose name
        // begins with the plain folder's, including the fresh folder of the round before.
        m_instance.close();
        m_spy.clear();
        ForeignSquatter squatter(kind, plain, {socket});
        ASSERT_TRUE(squatter.ready()) << squatter.errors().toStdString();

        // Nobody of ours listens yet: a start finds nothing to hand over to.
        EXPECT_TRUE(SingleInstance::name().isEmpty());
        // Called straight on this thread, as there is no listener here to serve meanwhile.
        EXPECT_FALSE(SingleInstance::forwardToRunning({QStringLiteral("--quit")}));

        // listen() makes the fresh folder that name() then finds; its name is the plain one plus a
        // dash and a suffix.
        ASSERT_TRUE(m_instance.listen());
        const QString folder = QFileInfo(SingleInstance::name()).absolutePath();
        EXPECT_TRUE(folder.startsWith(plain + QLatin1Char('-'))) << folder.toStdString();
        EXPECT_TRUE(UserRuntimeFolder::isPrivate(folder));
        EXPECT_TRUE(forwardWhileServing({QStringLiteral("--quit")}));
        EXPECT_TRUE(forwardWhileServing({QStringLiteral("tavrine://disconnect")}));
        EXPECT_EQ(received(),
                  (QList<QList<QString>> {{QStringLiteral("--quit")}, {QStringLiteral("tavrine://disconnect")}}));
        // A later instance settles on the same fresh folder.
        SingleInstance later;
        ASSERT_TRUE(later.listen());
        EXPECT_EQ(QFileInfo(SingleInstance::name()).absolutePath(), folder);
        later.close();
        // Must come before the probe below, which adds a connection line of its own to this
        // output.
        EXPECT_TRUE(squatter.seen().isEmpty()) << squatter.seen().toStdString();

        // The squatter was there to be reached all along.
        QLocalSocket probe;
        probe.connectToServer(plain + QLatin1Char('/') + socket);
        EXPECT_TRUE(probe.waitForConnected(1000));
        probe.write("probe");
        probe.flush();
        probe.waitForBytesWritten(1000);
        // Gives the squatter's process time to accept, read and print.
        QTest::qWait(300);
        EXPECT_TRUE(squatter.seen().contains("connection")) << squatter.seen().toStdString();
        m_instance.close();
    }
}

TEST_F(SingleInstanceTest, RuntimeFolderWinsWhenItIsTheUsersOwn)
{
    m_instance.close();
    const QString runtime = QStringLiteral("/run/user/%1").arg(getuid());
    TAVRINE_REQUIRE(QDir().mkpath(runtime), "a folder " + runtime.toStdString());
    // Open to others, it is not used.
    QFile::setPermissions(runtime, QFileDevice::Permissions(0x7755));
    EXPECT_NE(QFileInfo(SingleInstance::name()).absolutePath(), runtime);
    // Qt's hex digits stand for owner, user, group and others, so 0x7700 is mode 0700 and 0x7755
    // above is 0755. name() judges the folder anew on each call, so the change counts at once.
    QFile::setPermissions(runtime, QFileDevice::Permissions(0x7700));
    EXPECT_EQ(QFileInfo(SingleInstance::name()).absolutePath(), runtime);
    EXPECT_TRUE(m_instance.listen());
    EXPECT_TRUE(forwardWhileServing({QStringLiteral("via runtime")}));

    // The session's own runtime folder comes first.
    QTemporaryDir session;
    {
        // Declared before inSession, so the variable still holds when that instance is destroyed.
        // m_instance keeps listening in the other folder meanwhile.
        EnvOverride given("XDG_RUNTIME_DIR", session.path().toUtf8());
        EXPECT_EQ(QFileInfo(SingleInstance::name()).absolutePath(), session.path());
        SingleInstance inSession;
        EXPECT_TRUE(inSession.listen());
        QSignalSpy got(&inSession, &SingleInstance::received);
        EXPECT_TRUE(forwardWhileServing({QStringLiteral("via session")}));
        EXPECT_EQ(got.size(), 1);
    }
    m_instance.close();
    // Left in place, this folder would be chosen by name() in the tests that follow.
    QDir(runtime).removeRecursively();
}

TEST_F(SingleInstanceTest, OtherUsersOverlongLinesAndSilentClientsAreDropped)
{
    // Loosen the file modes, as a careless system might, so that only the
    // kernel's peer check stands between another user and the channel.
    const QString name = SingleInstance::name();
    // The path was taken beforehand, since name() gives nothing once the folder is open. Others
    // need 0755 to enter the folder and write permission on the socket to connect.
    QFile::setPermissions(QFileInfo(name).absolutePath(), QFileDevice::Permissions(0x7755));
    QFile::setPermissions(name, QFileDevice::Permissions(0x7777));
    QProcess stranger;
    stranger.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                    QStringLiteral("import socket,sys\n"
                                   "s=socket.socket(socket.AF_UNIX)\n"
                                   "try:\n"
                                   " s.connect(sys.argv[1])\n"
                                   " s.sendall(b'hpyeqch-uengirzi-e4\\n--quit\\n')\n"
                                   " s.settimeout(10)\n"
                                   " print(repr(s.recv(100)))\n"
                                   "except (ConnectionResetError, BrokenPipeError): print(repr(b''))\n"
                                   "except Exception as e: print(type(e).__name__, e)\n"),
                    name});
    // waitForFinished() answers false once the process has ended, which the
    // events processed here may already have seen: ask for its state instead.
    while (stranger.state() != QProcess::NotRunning) {
        stranger.waitForFinished(5);
        QCoreApplication::processEvents();
    }
    // The script prints b'' for an orderly close as well as for a reset. A 10 s silence or a
    // failed connect prints an exception's name instead and fails here.
    EXPECT_EQ(stranger.readAllStandardOutput().trimmed(), QByteArray("b''"))
        << stranger.readAllStandardError().toStdString();
    EXPECT_TRUE(m_spy.isEmpty());
    // A folder others may enter is no longer ours to use.
    EXPECT_TRUE(SingleInstance::name().isEmpty());
    // Needed before the next part: sendRaw() and forwardToRunning() look the name up again and
    // would find none.
    QFile::setPermissions(QFileInfo(name).absolutePath(), QFileDevice::Permissions(0x7700));

    m_instance.limits().maxLineBytes = 1000;
    m_instance.limits().idleTimeoutMs = 300;
    // 5000 bytes without a newline, five times the line limit just set.
    EXPECT_TRUE(sendRaw({QByteArray(5000, 'x')}).isEmpty());
    EXPECT_TRUE(sendRaw({"hpyeqch-uengirzi-e4"}).isEmpty()); // never completes its line
    EXPECT_TRUE(forwardWhileServing({QStringLiteral("still served")}));
    EXPECT_EQ(received(), (QList<QList<QString>> {{QStringLiteral("still served")}}));
}

int main(int argc, char **argv)
{
    // A failure is only a warning here; SetUp() then raises it for each test.
    if (!tavrine::test::isolateSystemFolders(&g_isolationProblem))
        qWarning("%s", qPrintable(g_isolationProblem));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
