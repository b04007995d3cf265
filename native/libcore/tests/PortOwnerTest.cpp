// Telling our child's listener from one another program holds: a port found
// free can be taken before the engine binds it, and a connection getting
// through must not pass for the engine being ready.
#include "ChildProcess.h"
#include "Engine.h"
#include "EngineTestKit.h"
#include "RefusingPort.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

// A TCP listener of this process on a free port; v6 listens on "::".
struct Listener {
    explicit Listener(bool v6 = false)
    {
        fd.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage ss {};
        socklen_t len = 0;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_any;
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(fd.get(), 4) != 0
            || ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&ss), &len) != 0)
            return;
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    Fd fd;
    int port = 0;
};

} // namespace

TEST(PortOwner, OnlyTheProcessHoldingTheListenerOwnsIt)
{
    const Listener v4, v6(true);
    ASSERT_GT(v4.port, 0);
    ASSERT_GT(v6.port, 0);
    std::string error;
    SpawnSpec sleep;
    sleep.argv = {"/bin/sleep", "30"};
    auto sleeper = ChildProcess::spawn(sleep, error);
    ASSERT_TRUE(sleeper) << error;
    const test::RefusingPort refusing;
    const int closed = refusing.port();
    const struct {
        const char *what;
        int pid, port;
        std::optional<bool> owns;
    } cases[] = {
        {"our v4 listener", ::getpid(), v4.port, true},
        {"our v6 listener", ::getpid(), v6.port, true},
        {"a port nobody listens on", ::getpid(), closed, false},
        {"another process, our port", sleeper->pid(), v4.port, false},
        {"a process that does not exist", 0x3ffffffe, v4.port, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(processListensOn(c.pid, c.port), c.owns) << c.what;
    // A child that ended but is not reaped yet has no tables to read: it
    // listens on nothing, though the port answers for someone else.
    SpawnSpec quit;
    quit.argv = {"/bin/true"};
    auto ended = ChildProcess::spawn(quit, error);
    ASSERT_TRUE(ended) << error;
    ASSERT_TRUE(ended->waitEnded(std::chrono::seconds(10)));
    EXPECT_EQ(processListensOn(ended->pid(), v4.port), false);
    // The port answers either way: that alone can't tell the owner.
    EXPECT_TRUE(loopbackPortAnswers(v4.port));
    EXPECT_TRUE(portListenedBy(::getpid(), v4.port));
    EXPECT_FALSE(portListenedBy(sleeper->pid(), v4.port));
    EXPECT_FALSE(portListenedBy(ended->pid(), v4.port));
}

TEST(PortOwner, AnEngineWhosePortIsTakenDoesNotPassForStarted)
{
    // Another program holds the port the engine's inbound asks for: it
    // answers at once, but the engine ends on the clash, and that is what
    // the start reports.
    const Listener taken;
    ASSERT_GT(taken.port, 0);
    const Json config = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         Json::array(
             {{{"listen", "127.0.0.1"}, {"port", taken.port}, {"protocol", "socks"}, {"settings", {{"udp", false}}}}})},
        {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
    std::string error;
    const auto instance = engine::launch(config, 0, {}, {taken.port}, error);
    EXPECT_FALSE(instance);
    EXPECT_NE(error.find("address already in use"), std::string::npos) << error;
}
