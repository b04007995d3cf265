// The real tavrine program's channels to other processes, in private
// namespaces: the hand-over from a headless instance whose core is slow to
// end, the control socket under held connections, bursts, unread replies
// and silence, long links handed over by a second start, and a damaged
// server list kept aside.
#include "ProgramFixture.h"

#include "Isolation.h"
#include "settings/SettingsKeys.h"
#include "shell/SingleInstance.h"

#include "ForeignSquatter.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

QJsonObject request(const char *method)
{
    return {{QStringLiteral("method"), QLatin1String(method)}};
}

QByteArray line(const QJsonObject &object)
{
    // The newline ends a request on the socket. Compact output matters: the indented form has line
    // breaks inside the object and would be read as several requests.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The resident memory of a process, in KiB.
qint64 residentKib(qint64 pid)
{
    return statusNumber(pid, "VmRSS");
}

// Adds up the servers of every group in a reply. A missing key or an empty reply reads as an empty
// array, so a failed request counts as 0.
int serverCount(const QJsonObject &servers)
{
    int count = 0;
    for (const QJsonValue &group : servers.value(QStringLiteral("groups")).toArray())
        count += int(group.toObject().value(QStringLiteral("servers")).toArray().size());
    return count;
}

// VLESS share links, one per line, each name padded so that a link of
// many servers weighs what a provider's does.
QByteArray shareLinks(int group, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        // The group and index appear in both the address and the name, so no two links are alike
        // across groups. With a three-digit index a line is 227 bytes.
        out += QByteArrayLiteral("vless://11111111-2222-3333-4444-555555555555@s") + QByteArray::number(group) + '-'
            + QByteArray::number(i) + QByteArrayLiteral(".example:443?encryption=none&security=none&type=tcp#Server-")
            + QByteArray::number(group) + '-' + QByteArray::number(i) + '-' + QByteArray(110, 'n') + '\n';
    }
    return out;
}

// A client connection that gathers its reply lines while the event loop runs.
class Client {
public:
    Client()
    {
        // Waits up to two seconds without throwing on failure; callers check connected. The lambda
        // keeps this object's address, so a Client must not move, and collections of them hold
        // unique_ptr.
        m_socket.connectToServer(ControlServer::path());
        m_connected = m_socket.waitForConnected(2000);
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { take(); });
    }
    // The flag says the connection was once made, the state that it still stands. Tests that
    // expect the program to drop a client, or not to, rely on this turning false when the other
    // end closes.
    bool connected() const { return m_connected && m_socket.state() == QLocalSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // flush passes on what the kernel takes now without blocking. The rest leaves while the
        // event loop runs, so a large send is complete only when bytesToWrite reaches 0.
        m_socket.flush();
    }
    // Stops or resumes taking replies off the socket; stopped, nothing more
    // is read from the kernel either, as with a client that never reads.
    void setReading(bool on)
    {
        m_reading = on;
        // A size of 0 means no limit. With 1, Qt holds at most one byte, so the kernel's buffer
        // fills up and the program can no longer write its replies.
        m_socket.setReadBufferSize(on ? 0 : 1);
        // What is already buffered may raise no further readyRead, so it is taken here.
        if (on)
            take();
    }
    const QList<QByteArray> &replies() const { return m_replies; }
    QLocalSocket &socket() { return m_socket; }

private:
    void take()
    {
        if (!m_reading)
            return;
        // A large reply arrives in pieces. An unfinished line stays in the socket until its
        // newline comes, so each entry in m_replies is one whole reply.
        while (m_socket.canReadLine())
            m_replies << m_socket.readLine().trimmed();
    }

    QLocalSocket m_socket;
    bool m_connected = false;
    bool m_reading = true;
    QList<QByteArray> m_replies;
};

class ProgramChannelsTest : public ProgramTest {
protected:
    // A core that takes 2.5 s to end once told to: the real one, then a wait.
    void useSlowCore()
    {
        // Has to run before the instance is started, since the environment is handed over at the
        // start.
        const QString folder = m_root.filePath(QStringLiteral("slow-core"));
        QDir().mkpath(folder);
        const QString script = folder + QStringLiteral("/tavrine-core");
        // The shell runs the real core as a child, without exec, so that the sleep still follows
        // once the core has ended. The path is quoted because it may contain spaces.
        writeFile(script,
                  "#!/bin/sh\n\"" + QFile::encodeName(binaryDir())
                      + "/desktop/app/resources/tavrine-core\" \"$@\"\n"
                        "sleep 2.5\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env.insert(QStringLiteral("TAVRINE_CORE_DIR"), folder);
    }
    // The process that listens on the control socket, or -1.
    static qint64 listener()
    {
        // ask fills in the process id of the peer that answered, which ties an answer to one
        // process. A test can so tell the old instance from a new one on the same path.
        qint64 pid = -1;
        return ControlServer::ask(request("state"), nullptr, 1000, &pid) ? pid : -1;
    }
    int storedServers() { return serverCount(ask(request("servers"))); }
    // Runs a start until it ended (or `settled` holds) while counting the
    // cores of every instance this test started, at most how many ran at once.
    struct Outcome {
        // The exit code, with two values of its own: -1 when the process never started or still
        // ran when the watch ended, -2 when it crashed.
        int code = -1;
        QByteArray errors;
        // The highest count any single poll saw, over all instances together. A value of 2 means
        // an old and a new core overlapped.
        int mostCores = 0;
        bool starterRanACore = false;
        qint64 pid = -1;
    };
    Outcome runWatched(const QStringList &args, const QProcessEnvironment &env, int ms = 40000,
                       const std::function<bool()> &settled = {})
    {
        // The fixture's list owns the process, so it outlives this call when settled ends the
        // watch early. Being last in the list also lets a settled callback reach it through
        // back().
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess &process = *m_processes.back();
        process.setProcessEnvironment(env);
        process.start(programPath(), args);
        Outcome outcome;
        if (!process.waitForStarted(5000))
            return outcome;
        const qint64 starter = process.processId();
        outcome.pid = starter;
        const bool done = waitFor(
            [&] {
                // Counts from the test process down, so the cores of the earlier instance and of
                // this start are added together. waitFor calls this between waits of 5 ms, which
                // makes it a sample: an overlap shorter than one round can go unseen.
                outcome.mostCores = qMax(outcome.mostCores, int(coresBelow(QCoreApplication::applicationPid()).size()));
                if (!coresBelow(starter).isEmpty())
                    outcome.starterRanACore = true;
                return process.state() == QProcess::NotRunning || (settled && settled());
            },
            ms);
        outcome.errors = process.readAllStandardError();
        // A watch ended by settled leaves the code at -1, as a time-out does. Callers that pass
        // settled check the instance itself afterwards.
        if (done && process.state() == QProcess::NotRunning)
            outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        return outcome;
    }
    static QList<qint64> coresBelow(qint64 root)
    {
        QList<qint64> cores;
        for (const qint64 pid : descendantsOf(root)) {
            // The kernel cuts comm at 15 characters and ends it with a newline. The 12 characters
            // of tavrine-core fit, so an exact comparison works after trimming.
            if (readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "tavrine-core")
                cores << pid;
        }
        return cores;
    }
    // Every file under the data folder with its bytes.
    QMap<QString, QByteArray> folderContents() const
    {
        QMap<QString, QByteArray> contents;
        // Hidden and System bring in dot files and special files, so a lock or temporary file left
        // behind shows up too. An empty file still gets its key, which sets it apart from a
        // missing one.
        QDirIterator it(dataDir(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            contents.insert(path, readFile(path));
        }
        return contents;
    }
};

} // namespace

TEST_F(ProgramChannelsTest, ANormalStartWaitsForTheHeadlessInstanceAndKeepsItsSocket)
{
    // Before startHeadless, so that the headless instance gets the slow core and is still ending
    // when the normal start wants its socket.
    useSlowCore();
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    // An instance without a core would end at once and leave nothing to wait for.
    ASSERT_TRUE(waitFor([&] { return !descendantsOf(headless.processId()).isEmpty(); }, 15000))
        << "the headless instance runs its core";

    QProcess &normal = start({}, m_env);
    ASSERT_TRUE(ended(headless, 20000)) << "the headless instance gave way";
    EXPECT_EQ(headless.exitCode(), 0);
    // An answer alone could still come from the old instance; the headless flag has to be false
    // for it to be the new one.
    ASSERT_TRUE(waitFor([&] { return answers() && !state().value("headless").toBool(); }, 20000))
        << "the new instance is reachable after the old one ended";
    EXPECT_EQ(listener(), normal.processId());
    // Time for a socket that is removed late to show: the first answer above would not notice it.
    settleFor(500);
    EXPECT_TRUE(answers()) << "and stays so";

    // The plugin's next headless start finds it and leaves.
    EXPECT_EQ(run({QStringLiteral("--headless")}, m_env, 10000), 0);
    EXPECT_EQ(run({QStringLiteral("--quit")}, m_env), 0);
    ASSERT_TRUE(ended(normal, 15000));
    EXPECT_EQ(normal.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(normal.exitCode(), 0);
}

TEST_F(ProgramChannelsTest, HeldConnectionsLockNobodyOut)
{
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    struct Case {
        int held;
        bool spoke; // each asked once, then fell silent
    };
    // Silent clients, clients that were served once, and a crowd far larger than either are
    // separate cases, since a program that makes room may treat a connection that has spoken
    // differently from one that never did.
    for (const Case &c : {Case {16, false}, Case {16, true}, Case {200, false}}) {
        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < c.held; ++i) {
            held.push_back(std::make_unique<Client>());
            ASSERT_TRUE(held.back()->connected()) << c.held << " connection " << i;
            if (c.spoke) {
                held.back()->send(line(request("state")));
                // Waiting for the reply shows that this connection was accepted and served before
                // the next one is made.
                ASSERT_TRUE(waitFor([&] { return held.back()->replies().size() == 1; }, 5000)) << i;
            }
        }
        settleFor(300);
        // One place made free for each newcomer, again and again.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(answers()) << c.held << (c.spoke ? " that spoke" : " silent") << ", ask " << i;
        EXPECT_EQ(run({QStringLiteral("--headless")}, m_env, 10000), 0);
        // A newcomer that took the instance for dead could have replaced its socket, and answers
        // would still hold; the process id rules that out.
        EXPECT_EQ(listener(), headless.processId()) << "the socket is still the first instance's";
    }
    // Closing its standard input is how these tests tell a headless instance to end.
    headless.closeWriteChannel();
    EXPECT_TRUE(ended(headless));
}

TEST_F(ProgramChannelsTest, UnreadRepliesHoldBackTheirClientsRequestsAndNothingIsLost)
{
    // Under the address sanitizer freed memory waits in quarantine: without
    // it the figure below is the program's own buffers.
    QStringList sanitizer = m_env.value(QStringLiteral("ASAN_OPTIONS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Added to the options already set rather than replacing them, and before the start, because
    // the sanitizer reads its options when the process begins.
    sanitizer << QStringLiteral("quarantine_size_mb=0") << QStringLiteral("thread_local_quarantine_size_kb=0");
    m_env.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer.join(QLatin1Char(':')));
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    const qint64 before = residentKib(headless.processId());
    Client greedy;
    // Before anything is sent, so that no reply is taken off the socket in between.
    greedy.setReading(false);
    // Each request is 19 bytes with its newline, so 100000 of them make 1.9 MB. That is more than
    // a local socket usually buffers, so they can all leave this client only if the program reads
    // on.
    const int count = 100000;
    QByteArray states;
    for (int i = 0; i < count; ++i)
        states += line(request("state"));
    greedy.send(states);
    ASSERT_TRUE(waitFor([&] { return greedy.socket().bytesToWrite() == 0; }, 60000)) << "the requests were taken";
    // Another client is answered meanwhile, and the program's memory has
    // not grown by the unread replies.
    Client other;
    other.send(line(request("state")));
    ASSERT_TRUE(waitFor([&] { return other.replies().size() == 1; }, 60000));
    // Both figures are in KiB, so the limit is 32 MiB above the memory measured before the first
    // request.
    EXPECT_LT(residentKib(headless.processId()) - before, 32 * 1024) << "KiB more while the replies stay unread";
    greedy.setReading(true);
    // The exact count shows that no reply was dropped or sent twice while the client was not
    // reading.
    ASSERT_TRUE(waitFor([&] { return greedy.replies().size() == count; }, 120000)) << greedy.replies().size();
    EXPECT_LT(residentKib(headless.processId()) - before, 32 * 1024);
    headless.closeWriteChannel();
    EXPECT_TRUE(ended(headless));
}

TEST_F(ProgramChannelsTest, ARequestOfSeveralMegabytesIsAnsweredAndOnePast64MiBIsNot)
{
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    // A plugin's error report with its whole log.
    Client reporter;
    // 5 << 20 is 5242880 characters in a single line, which reaches the program in many pieces and
    // has to be put together before it is parsed.
    reporter.send(line({{"method", "pluginError"}, {"message", "boom"}, {"log", QString(5 << 20, QLatin1Char('l'))}}));
    ASSERT_TRUE(waitFor([&] { return reporter.replies().size() == 1; }, 20000));
    EXPECT_TRUE(reporter.replies().first().startsWith("{\"down\""));
    // 64 MiB and one byte, with no newline. The line never ends, so the program has to give up on
    // its length alone.
    reporter.send(QByteArray(64 << 20, 'x') + 'x');
    EXPECT_TRUE(waitFor([&] { return !reporter.connected(); }, 20000)) << "an over-long line ends its connection";
    EXPECT_TRUE(answers());
    headless.closeWriteChannel();
    EXPECT_TRUE(ended(headless));
}

TEST_F(ProgramChannelsTest, ABurstOnOneConnectionDoesNotHoldAnotherUp)
{
    QJsonArray profiles;
    for (int i = 0; i < 100; ++i) {
        profiles.append(QJsonObject {{"id", QStringLiteral("s%1").arg(i)},
                                     {"name", QStringLiteral("Server %1").arg(i)},
                                     {"outbound",
                                      QJsonObject {{"protocol", "VLESS"},
                                                   {"address", QStringLiteral("s%1.example").arg(i)},
                                                   {"port", 443},
                                                   {"credential", "11111111-2222-3333-4444-555555555555"}}}});
    }
    // Written before the start, so the instance comes up with the list. A hundred servers make
    // each reply large and the burst slow to answer, and s0 is the selection that the other client
    // changes.
    writeFile(dataDir() + QStringLiteral("/profiles.json"),
              QJsonDocument(QJsonObject {{"profiles", profiles}, {"selectedProfileId", "s0"}}).toJson());
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    // The other connection's selection shows in the burst's later replies:
    // it was served while the burst was still being answered.
    Client burst;
    Client other;
    QByteArray requests;
    for (int i = 0; i < 3000; ++i)
        requests += line(request("servers"));
    // The burst goes out first, so a program that served one connection to its end would answer
    // all 3000 before it saw the selection.
    burst.send(requests);
    other.send(line({{"method", "select"}, {"id", "s7"}}));
    ASSERT_TRUE(waitFor([&] { return burst.replies().size() == 3000; }, 120000)) << burst.replies().size();
    ASSERT_EQ(other.replies().size(), 1);
    // Had the selection waited for the burst, even the last reply would still name s0.
    EXPECT_TRUE(burst.replies().last().contains("\"selectedId\":\"s7\"")) << "the other request waited for the burst";
    EXPECT_EQ(serverCount(QJsonDocument::fromJson(burst.replies().last()).object()), 100);
    headless.closeWriteChannel();
    EXPECT_TRUE(ended(headless));
}

TEST_F(ProgramChannelsTest, AConnectionSilentForOverAMinuteIsStillServed)
{
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    QElapsedTimer silence;
    // Started before the connection is made. The 62 seconds leave two to spare, so the connection
    // itself has been silent for over a minute.
    silence.start();
    Client quiet;
    ASSERT_TRUE(quiet.connected());
    // Stops as soon as the connection drops, so the message below gives the time it happened. The
    // test environment's scale stretches only the 90 second limit, not the 62 seconds.
    ASSERT_TRUE(waitFor([&] { return silence.elapsed() > 62000 || !quiet.connected(); }, 90000));
    ASSERT_TRUE(quiet.connected()) << "dropped after " << silence.elapsed() << " ms";
    quiet.send(line(request("state")));
    EXPECT_TRUE(waitFor([&] { return quiet.replies().size() == 1; }, 5000));
    headless.closeWriteChannel();
    EXPECT_TRUE(ended(headless));
}

TEST_F(ProgramChannelsTest, LongLinksFromASecondStartArriveWhole)
{
    QProcess &first = start({}, m_env);
    ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));

    // Nine links of 350 servers each, about 1 MB together.
    QStringList links;
    // 350 links are about 79 KB, or 106 KB in base64, so nine come to about 950 KB. Linux allows a
    // single argument 128 KiB, so this much has to be spread over several.
    for (int group = 0; group < 9; ++group)
        links << QStringLiteral("tavrine://add/") + QString::fromLatin1(shareLinks(group, 350).toBase64());
    ASSERT_GT(links.join(QString()).size(), 900 * 1000);
    EXPECT_EQ(run(links, m_env), 0);
    // 3150 servers in all. A link cut short or lost on the way would leave the count below that
    // for good.
    EXPECT_TRUE(waitFor([&] { return storedServers() == 9 * 350; }, 30000)) << storedServers();

    EXPECT_EQ(run({QStringLiteral("--quit")}, m_env), 0);
    ASSERT_TRUE(ended(first, 15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(ProgramChannelsTest, ASquattedSocketFolderIsPassedOverAndTheUsersStartsReachTheirInstance)
{
    // Another user made the sockets' folder first and listens there under
    // both names a start would use.
    const QString plain = QStringLiteral("/tmp/tavrine-%1").arg(getuid());
    const QString single = QStringLiteral("tavrine-app-") + QString::fromLocal8Bit(getpwuid(getuid())->pw_name);
    ForeignSquatter squatter(ForeignSquatter::Kind::OwnFolder, plain, {QStringLiteral("tavrine-control.sock"), single});
    // The squatter has to own the folder before the first start, or the program would make it
    // itself.
    ASSERT_TRUE(squatter.ready()) << squatter.errors().toStdString();

    QProcess &first = start({}, m_env);
    ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));
    // The fallback adds a dash and a suffix to the plain name. This process works out the same
    // path as the program, which is how the requests below reach it.
    EXPECT_TRUE(ControlServer::path().startsWith(plain + QLatin1Char('-'))) << ControlServer::path().toStdString();
    EXPECT_EQ(run({QStringLiteral("--disconnect")}, m_env), 0);
    EXPECT_EQ(run({QStringLiteral("tavrine://add/") + QString::fromLatin1(shareLinks(0, 3).toBase64())}, m_env), 0);
    EXPECT_TRUE(waitFor([&] { return storedServers() == 3; }, 20000)) << storedServers();
    EXPECT_EQ(run({QStringLiteral("--quit")}, m_env), 0);
    ASSERT_TRUE(ended(first, 15000));
    EXPECT_EQ(first.exitCode(), 0);
    // Nothing from any of the four starts reached the other user's sockets, neither a command nor
    // a link.
    EXPECT_TRUE(squatter.seen().isEmpty()) << squatter.seen().toStdString();
}

TEST_F(ProgramChannelsTest, ADamagedServerListIsKeptAsideAndNotSavedOver)
{
    const QByteArray whole =
        QJsonDocument(QJsonObject {{"profiles", QJsonArray {QJsonObject {{"id", "a"}, {"name", "Kept"}}}}})
            .toJson(QJsonDocument::Compact);
    // Without its last five characters the file ends inside the name, at "Kep, so it is no longer
    // valid JSON.
    const QByteArray cut = whole.left(whole.size() - 5);
    const QString path = dataDir() + QStringLiteral("/profiles.json");
    writeFile(path, cut);

    QProcess &first = start({}, m_env);
    ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));
    // The damaged list counts as empty, and the program still runs and answers.
    EXPECT_EQ(storedServers(), 0);
    // Adding a server makes the program save the list. This is the moment the damaged file would
    // be lost if it had not been put aside.
    EXPECT_EQ(run({QStringLiteral("tavrine://add/") + QString::fromLatin1(shareLinks(0, 1).toBase64())}, m_env), 0);
    ASSERT_TRUE(waitFor([&] { return storedServers() == 1; }, 20000));
    EXPECT_TRUE(readFile(path).contains("Server-0-0"));
    // Compared byte for byte, so what is kept is the file as it was found and not a repaired form.
    EXPECT_EQ(readFile(path + QStringLiteral(".damaged")), cut);
    EXPECT_TRUE(readFile(dataDir() + QStringLiteral("/logs/app.log")).contains("profiles.json is damaged"));

    EXPECT_EQ(run({QStringLiteral("--quit")}, m_env), 0);
    ASSERT_TRUE(ended(first, 15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(ProgramChannelsTest, ASecondStartHandsOverAndNeverRunsASecondCore)
{
    const QString link = QStringLiteral("tavrine://add/") + QString::fromLatin1(shareLinks(0, 1).toBase64());
    struct Case {
        const char *name;
        bool headless;
        int held; // silent connections on the instance's sockets
        QString argument;
    };
    const Case cases[] = {
        {"a link beside a headless instance", true, 0, link},
        {"--connect beside a headless instance with its socket held", true, 16, QStringLiteral("--connect")},
        {"a link beside a windowed instance", false, 0, link},
        {"--connect beside a windowed instance with its sockets held", false, 16, QStringLiteral("--connect")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess &first = c.headless ? startHeadless() : start({}, m_env);
        ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));
        // Without a running core in the first instance, two cores could not overlap and the check
        // for it would pass for nothing.
        ASSERT_TRUE(waitFor([&] { return !coresBelow(first.processId()).isEmpty(); }, 20000)) << "its core runs";
        std::vector<std::unique_ptr<Client>> held;
        std::vector<std::unique_ptr<QLocalSocket>> heldForwards;
        for (int i = 0; i < c.held; ++i) {
            held.push_back(std::make_unique<Client>());
            ASSERT_TRUE(held.back()->connected());
            // A windowed instance also listens under the single-instance name, through which
            // starts hand over, so both its sockets are held. For a headless one only the control
            // socket is.
            if (!c.headless) {
                heldForwards.push_back(std::make_unique<QLocalSocket>());
                heldForwards.back()->connectToServer(SingleInstance::name());
                ASSERT_TRUE(heldForwards.back()->waitForConnected(2000));
            }
        }
        settleFor(300);

        if (c.headless) {
            // The start takes the headless instance's place: it waits for
            // it to end, then runs its own core.
            const Outcome second = runWatched({c.argument}, m_env, 40000, [&] {
                // The last process in the list is the start that runWatched has just added. The
                // watch ends once the old instance is gone and the new one has its core, which
                // covers the whole hand-over.
                return first.state() == QProcess::NotRunning && !coresBelow(m_processes.back()->processId()).isEmpty();
            });
            // Here -1 is the success: the start took over and keeps running. A number from 0 up
            // would mean it had handed its argument over and left.
            EXPECT_EQ(second.code, -1) << "it runs on: " << second.errors.toStdString();
            EXPECT_LE(second.mostCores, 1) << "two cores ran at once";
            EXPECT_TRUE(ended(first));
            EXPECT_TRUE(waitFor([&] { return answers() && !state().value("headless").toBool(); }, 20000));
            EXPECT_EQ(listener(), second.pid);
        } else {
            // No settled callback: beside a windowed instance the start has to end by itself, with
            // its argument handed over.
            const Outcome second = runWatched({c.argument}, m_env);
            EXPECT_EQ(second.code, 0) << second.errors.toStdString();
            EXPECT_LE(second.mostCores, 1) << "two cores ran at once";
            EXPECT_FALSE(second.starterRanACore);
            EXPECT_EQ(listener(), first.processId());
        }
        if (c.argument == link) {
            // After a hand-over to the windowed instance, or a take-over from the headless one,
            // the server has to be stored exactly once.
            EXPECT_TRUE(waitFor([&] { return storedServers() == 1; }, 20000)) << storedServers();
        }

        // The held connections are let go first, so that the quit is not part of what this case
        // tests.
        held.clear();
        heldForwards.clear();
        EXPECT_EQ(run({QStringLiteral("--quit")}, m_env), 0);
        // The list also holds the processes of earlier cases, which have ended by now. Waiting for
        // all of them keeps an old instance out of the next case.
        for (const auto &process : m_processes)
            EXPECT_TRUE(ended(*process, 20000));
        // The next case expects exactly one stored server, so the list must start empty again.
        QFile::remove(dataDir() + QStringLiteral("/profiles.json"));
    }
}

TEST_F(ProgramChannelsTest, AStartBesideAnInstanceThatDoesNotAnswerLeavesItsFolderAlone)
{
    struct Case {
        bool headless;
        const char *language;
        QByteArray says;
    };
    const Case cases[] = {
        {true, "ENGLISH", "Tavrine is already running with the data folder"},
        {false, "RUSSIAN", "Tavrine уже работает с папкой данных"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headless ? "headless" : "windowed");
        // Written before either process starts, since the refusal is expected in the language
        // these settings name.
        writeFile(dataDir() + QStringLiteral("/settings.json"),
                  QJsonDocument(QJsonObject {{SettingsKey::Language, QLatin1String(c.language)}}).toJson());
        QProcess &first = c.headless ? startHeadless() : start({}, m_env);
        ASSERT_TRUE(waitFor([&] { return answers(); }, 20000));
        ASSERT_TRUE(waitFor([&] { return !coresBelow(first.processId()).isEmpty(); }, 20000));
        // Lets the writes that belong to starting up finish, so they do not fall between the two
        // pictures of the folder.
        settleFor(1000);
        // Stopped, it holds its sockets and its folder but answers nothing.
        // A pid of 0 would stop the test's whole process group.
        ASSERT_GT(first.processId(), 0) << "the first instance ended";
        // The kernel still accepts connections for a stopped process, so a start can connect and
        // send but gets no reply. That is different from finding no instance at all.
        ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);
        // Taken after the stop, when the first instance can write nothing more, so a difference
        // found later comes from the starts below.
        const QMap<QString, QByteArray> before = folderContents();

        for (const QString &argument : {QStringLiteral("--connect"), QStringLiteral("tavrine://connect")}) {
            const Outcome second = runWatched({argument}, m_env, 120000);
            // A start that has something to do fails with 1 and says why, while the headless start
            // below, which only wants an instance to exist, leaves with 0.
            EXPECT_EQ(second.code, 1) << argument.toStdString();
            EXPECT_TRUE(second.errors.contains(c.says)) << second.errors.toStdString();
            EXPECT_TRUE(second.errors.contains(QByteArray::number(first.processId()))) << "names the process";
            EXPECT_FALSE(second.starterRanACore);
        }
        // A headless start finds it too and leaves as beside a running one.
        const Outcome headless = runWatched({QStringLiteral("--headless")}, m_env, 120000);
        EXPECT_EQ(headless.code, 0);
        EXPECT_FALSE(headless.starterRanACore);
        const QMap<QString, QByteArray> after = folderContents();
        QStringList touched;
        for (const QString &path : before.keys() + after.keys()) {
            // The bytes alone would miss an empty file that was made or removed, because value
            // gives an empty array for a missing path too; contains tells the two apart.
            if (before.value(path) != after.value(path) || before.contains(path) != after.contains(path))
                touched << path;
        }
        // A changed file is in both key lists and so was added twice.
        touched.removeDuplicates();
        EXPECT_TRUE(touched.isEmpty()) << "touched: " << touched.join(QLatin1Char(' ')).toStdString();

        // Going on, it reads the requests queued meanwhile: the headless one
        // gives way to a start that is gone; the windowed one stays.
        ASSERT_EQ(::kill(pid_t(first.processId()), SIGCONT), 0);
        if (c.headless) {
            // It may already be giving way to a queued request, so it is not asked for an answer;
            // closing its input ends it in either case.
            first.closeWriteChannel();
        } else {
            EXPECT_TRUE(waitFor([&] { return answers(); }, 10000));
            EXPECT_EQ(listener(), first.processId());
            EXPECT_EQ(run({QStringLiteral("--quit")}, m_env), 0);
        }
        EXPECT_TRUE(ended(first, 20000));
    }
}

TEST_F(ProgramChannelsTest, OnlyAStoredServerCanBeSelected)
{
    QJsonArray profiles;
    for (const char *id : {"s0", "s1"}) {
        // Both servers are on the loopback address, so even a connection made by mistake would not
        // leave the machine.
        profiles.append(QJsonObject {{"id", id},
                                     {"name", QStringLiteral("Server ") + QLatin1String(id)},
                                     {"outbound",
                                      QJsonObject {{"protocol", "VLESS"},
                                                   {"address", "127.0.0.1"},
                                                   {"port", 9},
                                                   {"credential", "11111111-2222-3333-4444-555555555555"}}}});
    }
    const QString path = dataDir() + QStringLiteral("/profiles.json");
    writeFile(path, QJsonDocument(QJsonObject {{"profiles", profiles}, {"selectedProfileId", "s0"}}).toJson());
    QProcess &headless = startHeadless();
    ASSERT_TRUE(waitFor([&] { return answers(); }, 15000));
    // Read once the program answers, so the comparison starts from the file as the running
    // instance has it.
    const QByteArray stored = readFile(path);
    const QJsonObject before = state();

    const QString huge(100000, QLatin1Char('x'));
    for (const QString &method : {QStringLiteral("select"), QStringLiteral("connect")}) {
        // Ids that are close to a stored one without being equal: S0 differs in case and "s0 " by
        // a trailing space. The third is 100000 characters long.
        for (const QString &id : {huge, QStringLiteral("S0"), QStringLiteral("s0 ")}) {
            const QJsonObject reply = ask({{"method", method}, {"id", id}}, 5000);
            // The reply has to equal the whole earlier state, so a changed selection or a
            // connection under way would show here.
            EXPECT_TRUE(reply == before) << method.toStdString() << " " << id.left(10).toStdString() << ": "
                                         << QJsonDocument(reply).toJson(QJsonDocument::Compact).left(300).toStdString();
        }
    }
    // A save may follow the reply with a delay, so the file is read only after a pause.
    settleFor(500);
    EXPECT_EQ(readFile(path), stored) << "profiles.json unchanged";
    EXPECT_EQ(state().value("state").toString(), QStringLiteral("disconnected")) << "nothing was connected";

    // The counterpart to the refusals: a stored id is accepted, which shows that the replies above
    // were unchanged because of the ids and not because select does nothing.
    EXPECT_EQ(ask({{"method", "select"}, {"id", "s1"}}).value("selectedId").toString(), QStringLiteral("s1"));
    // The reply comes before the file is necessarily written, so the new selection is waited for.
    EXPECT_TRUE(waitFor(
        [&] { return QJsonDocument::fromJson(readFile(path)).object().value("selectedProfileId") == "s1"; }, 5000))
        << readFile(path).toStdString();
    headless.closeWriteChannel();
    EXPECT_TRUE(ended(headless));
}

int main(int argc, char **argv)
{
    // The tests use fixed places such as the sockets' folder under /tmp, so they run through
    // runIsolated instead of calling RUN_ALL_TESTS here.
    return tavrine::test::runIsolated(argc, argv);
}
