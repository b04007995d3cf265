// The socket transport on a real Unix socket in a temporary folder.
#include "ControlSocket.h"
#include "EngineTestKit.h"
#include "WaitScale.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::core;

namespace {

using testkit::connectUnix;

// Sends one line and ends the input, returns everything the service wrote
// before closing.
std::string talk(const std::string &path, const std::string &line)
{
    Fd s = connectUnix(path);
    if (!s.valid())
        return "<no connection>";
    // Closing only the sending side afterwards gives the service its end of input while the reply
    // can still be read here.
    writeAll(s.get(), line);
    ::shutdown(s.get(), SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The loop ends when the service closes the connection, so a caller that compares the result
    // also checks that nothing followed the reply.
    while ((n = ::recv(s.get(), buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// Listens in the constructor and serves on a thread of its own only if that worked. A test must
// look at error before it connects.
struct SocketFixture {
    explicit SocketFixture(ControlSocket::Options options)
    {
        options.path = dir.file("core.sock");
        path = options.path;
        socket = std::make_unique<ControlSocket>(service, std::move(options));
        error = socket->listen();
        if (error.empty())
            thread = std::thread([this] { socket->serve(); });
    }
    ~SocketFixture()
    {
        // The close has to come before the join, because it is what makes serve() return; the
        // other way round the join would wait forever. After a failed listen there is no thread to
        // join.
        socket->close();
        if (thread.joinable())
            thread.join();
    }
    // Members are destroyed in reverse order, so the socket goes before the service it refers to
    // and before the folder that holds its file.
    testkit::TempDir dir;
    CoreService service;
    std::string path;
    std::string error;
    std::unique_ptr<ControlSocket> socket;
    std::thread thread;
};

ControlSocket::Options allowOwnUid()
{
    ControlSocket::Options o;
    const uid_t me = ::getuid();
    o.allowPeer = [me](uid_t uid) { return uid == me; };
    return o;
}

} // namespace

TEST(ControlSocket, AnswersOneRequestPerConnection)
{
    // Declared before the fixture so that it is still there while the serving side can call
    // badRequest; the fixture is destroyed first and joins its thread.
    std::vector<std::string> badLines;
    auto options = allowOwnUid();
    options.badRequest = [&](const std::string &m) { badLines.push_back(m); };
    SocketFixture f(std::move(options));
    ASSERT_EQ(f.error, "");
    struct stat st { };
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    // The mask drops the file type bits. The mode lets every user connect, so allowPeer decides
    // who gets an answer.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    EXPECT_EQ(talk(f.path, "{\"id\":4,\"method\":\"stop\"}\n"), "{\"id\":4,\"result\":{}}\n");
    // A second line is never read.
    Fd s = connectUnix(f.path);
    // Both lines go out in one write and the sending side stays open, so it is the service that
    // ends the connection after its first answer. Method names are case-sensitive: "Stop" is not
    // "stop".
    writeAll(s.get(), "{\"id\":5,\"method\":\"Stop\"}\n{\"id\":6,\"method\":\"stop\"}\n");
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(s.get(), buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(out, "{\"id\":5,\"error\":\"unknown method \\\"Stop\\\"\"}\n");

    const std::string bad = talk(f.path, "{\"id\":\"x\"}\n");
    EXPECT_EQ(bad.rfind("{\"id\":-1,\"error\":\"bad request: ", 0), 0u) << bad;
    // Only the line that could not be decoded is reported; the unknown method before it was a
    // well-formed request.
    EXPECT_EQ(badLines.size(), 1u);
    // Without a hold handler, hold is unknown here too; a line ended by the
    // end of input counts.
    EXPECT_EQ(talk(f.path, "{\"id\":7,\"method\":\"hold\"}"), "{\"id\":7,\"error\":\"unknown method \\\"hold\\\"\"}\n");
}

TEST(ControlSocket, RefusedPeersGetNoReply)
{
    ControlSocket::Options options;
    options.allowPeer = [](uid_t) { return false; };
    SocketFixture f(std::move(options));
    ASSERT_EQ(f.error, "");
    // An empty string, not "<no connection>": the connection is made and then closed without a
    // byte.
    EXPECT_EQ(talk(f.path, "{\"id\":1,\"method\":\"version\"}\n"), "");
}

TEST(ControlSocket, NeverServesWithoutAPeerCheck)
{
    // Default options carry no allowPeer, and listen() must refuse them before any thread starts.
    SocketFixture f(ControlSocket::Options {});
    EXPECT_NE(f.error, "");
}

TEST(ControlSocket, HoldKeepsTheConnectionAndADeadlineEndsSilentPeers)
{
    std::atomic<int> held {0};
    auto options = allowOwnUid();
    options.deadline = std::chrono::milliseconds(300);
    // The handler writes its own reply and keeps the connection for as long as it does not return,
    // here until the peer closes and recv gives 0.
    options.hold = [&](int fd, const Request &r) {
        writeAll(fd, "{\"id\":" + std::to_string(r.id) + ",\"result\":{}}\n");
        ++held;
        char buf[64];
        while (::recv(fd, buf, sizeof buf, 0) > 0) { }
        --held;
    };
    SocketFixture f(std::move(options));
    ASSERT_EQ(f.error, "");

    Fd hold = connectUnix(f.path);
    writeAll(hold.get(), "{\"id\":8,\"method\":\"hold\"}\n");
    // Zeroed, and read one byte short of its size, so the text is terminated for the string
    // comparison.
    char buf[64] = {};
    ASSERT_GT(::recv(hold.get(), buf, sizeof buf - 1, 0), 0);
    EXPECT_STREQ(buf, "{\"id\":8,\"result\":{}}\n");
    // Past the deadline of ordinary connections the hold is still open.
    std::this_thread::sleep_for(tavrine::test::scaled(std::chrono::milliseconds(500)));
    // The handler counts up only after it has written the reply, so the count could still be 0
    // right after the read above; the wait covers that as well.
    EXPECT_EQ(held.load(), 1);

    // A peer that says nothing is dropped at the deadline without a reply.
    Fd silent = connectUnix(f.path);
    // A result of 0 is an orderly close; an error would give -1.
    EXPECT_EQ(::recv(silent.get(), buf, sizeof buf, 0), 0);

    // Closing our end lets the handler's recv return. The loop then gives it up to 100 × 10 ms,
    // about a second, to count down.
    hold.reset();
    for (int i = 0; i < 100 && held.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(held.load(), 0);
}
