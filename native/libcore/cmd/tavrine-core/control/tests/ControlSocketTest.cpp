// The socket transport on a real Unix socket in a temporary folder.
#include "cmd/tavrine-core/control/ControlSocket.h"
#include "testkit/EngineTestKit.h"
#include "WaitScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <poll.h>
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
    writeAll(s.get(), line);
    ::shutdown(s.get(), SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(s.get(), buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// Everything the service writes on an open connection until it closes it;
// "<open>" when it is still open after ten seconds.
std::string talk(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return "<open>";
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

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
        socket->close();
        if (thread.joinable())
            thread.join();
    }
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

// A hold that answers, then counts itself open until the peer closes.
std::function<void(int, const Request &)> countedHold(std::atomic<int> &held)
{
    return [&held](int fd, const Request &r) {
        writeAll(fd, "{\"id\":" + std::to_string(r.id) + ",\"result\":{}}\n");
        ++held;
        char buf[64];
        while (::recv(fd, buf, sizeof buf, 0) > 0) { }
        --held;
    };
}

} // namespace

TEST(ControlSocket, AnswersOneRequestPerConnection)
{
    std::vector<std::string> badLines;
    auto options = allowOwnUid();
    options.badRequest = [&](const std::string &m) { badLines.push_back(m); };
    SocketFixture f(std::move(options));
    ASSERT_EQ(f.error, "");
    struct stat st { };
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    EXPECT_EQ(talk(f.path, "{\"id\":4,\"method\":\"stop\"}\n"), "{\"id\":4,\"result\":{}}\n");
    // A second line is never read.
    Fd s = connectUnix(f.path);
    writeAll(s.get(), "{\"id\":5,\"method\":\"Stop\"}\n{\"id\":6,\"method\":\"stop\"}\n");
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(s.get(), buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(out, "{\"id\":5,\"error\":\"unknown method \\\"Stop\\\"\"}\n");

    const std::string bad = talk(f.path, "{\"id\":\"x\"}\n");
    EXPECT_EQ(bad.rfind("{\"id\":-1,\"error\":\"bad request: ", 0), 0u) << bad;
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
    EXPECT_EQ(talk(f.path, "{\"id\":1,\"method\":\"version\"}\n"), "");
}

TEST(ControlSocket, NeverServesWithoutAPeerCheck)
{
    SocketFixture f(ControlSocket::Options {});
    EXPECT_NE(f.error, "");
}

TEST(ControlSocket, HoldKeepsTheConnectionAndADeadlineEndsSilentPeers)
{
    std::atomic<int> held {0};
    auto options = allowOwnUid();
    options.deadline = std::chrono::milliseconds(300);
    options.hold = countedHold(held);
    SocketFixture f(std::move(options));
    ASSERT_EQ(f.error, "");

    Fd hold = connectUnix(f.path);
    writeAll(hold.get(), "{\"id\":8,\"method\":\"hold\"}\n");
    char buf[64] = {};
    ASSERT_GT(::recv(hold.get(), buf, sizeof buf - 1, 0), 0);
    EXPECT_STREQ(buf, "{\"id\":8,\"result\":{}}\n");
    // Past the deadline of ordinary connections the hold is still open.
    std::this_thread::sleep_for(tavrine::test::scaled(std::chrono::milliseconds(500)));
    EXPECT_EQ(held.load(), 1);

    // A peer that says nothing is dropped at the deadline without a reply.
    Fd silent = connectUnix(f.path);
    EXPECT_EQ(::recv(silent.get(), buf, sizeof buf, 0), 0);

    hold.reset();
    for (int i = 0; i < 100 && held.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(held.load(), 0);
}

TEST(ControlSocket, BoundsPerUidAnswerWhyAndLetTheNextOneIn)
{
    std::atomic<int> held {0};
    auto options = allowOwnUid();
    options.maxWaitingPerUid = 3;
    options.maxServingPerUid = 2;
    options.firstLineDeadline = tavrine::test::scaled(std::chrono::milliseconds(400));
    options.hold = countedHold(held);
    SocketFixture f(std::move(options));
    ASSERT_EQ(f.error, "");
    const std::string stop = "{\"id\":4,\"method\":\"stop\"}\n";

    // Idle connections past the bound: the one that waited longest is told
    // and closed, and a peer that speaks still gets its answer.
    std::vector<Fd> idle;
    for (int i = 0; i < 5; ++i)
        idle.push_back(connectUnix(f.path));
    EXPECT_EQ(talk(f.path, stop), "{\"id\":4,\"result\":{}}\n");
    const std::string told = "{\"id\":-1,\"error\":\"too many idle connections of uid " + std::to_string(::getuid())
        + ": 3 sent no request, the one that waited longest is closed\"}\n";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(talk(idle[i].get()), told) << i;
    // The rest have their time for a first line, then go without a reply.
    EXPECT_EQ(talk(idle[3].get()), "");
    EXPECT_EQ(talk(idle[4].get()), "");

    // Requests at work past the bound are answered with their own id.
    Fd first = connectUnix(f.path), second = connectUnix(f.path);
    writeAll(first.get(), "{\"id\":1,\"method\":\"hold\"}\n");
    writeAll(second.get(), "{\"id\":2,\"method\":\"hold\"}\n");
    for (int i = 0; i < 200 && held.load() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(held.load(), 2);
    // Holds outlive the time for a first line: it bounds the wait for the
    // line alone.
    std::this_thread::sleep_for(tavrine::test::scaled(std::chrono::milliseconds(600)));
    EXPECT_EQ(held.load(), 2);
    EXPECT_EQ(talk(f.path, stop), "{\"id\":4,\"error\":\"too many requests at once of uid "
                                     + std::to_string(::getuid()) + ": 2 are at work\"}\n");
    first.reset();
    for (int i = 0; i < 200 && held.load() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(talk(f.path, stop), "{\"id\":4,\"result\":{}}\n");
}
