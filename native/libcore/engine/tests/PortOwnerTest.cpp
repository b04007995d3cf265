// Telling our child's listener from one another program holds: a port found
// free can be taken before the engine binds it, and a connection getting
// through must not pass for the engine being ready.
#include "base/ChildProcess.h"
#include "engine/Engine.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"
#include "Prerequisite.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

// A TCP listener of this process on a free port; v6 listens on "::". With
// sharing, another program asking for sharing too may listen beside it.
struct Listener {
    explicit Listener(bool v6 = false, bool sharing = false)
    {
        fd.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        if (sharing)
            ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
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

Json socksOn(int port)
{
    return {{"log", {{"loglevel", "warning"}}},
            {"inbounds",
             Json::array(
                 {{{"listen", "127.0.0.1"}, {"port", port}, {"protocol", "socks"}, {"settings", {{"udp", false}}}}})},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
}

} // namespace

TEST(PortOwner, TellsWhoseListenersAreOnAPort)
{
    const Listener v4, v6(true);
    ASSERT_GT(v4.port, 0);
    ASSERT_GT(v6.port, 0);
    std::string error;
    SpawnSpec sleep;
    sleep.argv = {"/bin/sleep", "30"};
    auto sleeper = ChildProcess::spawn(sleep, error);
    ASSERT_TRUE(sleeper) << error;
    // A child that ended but is not reaped yet has no tables to read.
    SpawnSpec quit;
    quit.argv = {"/bin/true"};
    auto ended = ChildProcess::spawn(quit, error);
    ASSERT_TRUE(ended) << error;
    ASSERT_TRUE(ended->waitEnded(std::chrono::seconds(10)));
    // An engine beside our sharing listener.
    const Listener shared(false, true);
    ASSERT_GT(shared.port, 0);
    auto child = ChildProcess::spawn(engine::command({"-config", "stdin:"}), error);
    ASSERT_TRUE(child) << error;
    child->writeInput(compact(socksOn(shared.port)));
    child->closeInput();
    ASSERT_TRUE(waitFor([&] { return portListeners(child->pid(), shared.port) != PortListeners::NotPid; },
                        std::chrono::seconds(15)));
    const test::RefusingPort refusing;
    const struct {
        const char *what;
        int pid, port;
        PortListeners listeners;
    } cases[] = {
        {"our v4 listener", ::getpid(), v4.port, PortListeners::OnlyPid},
        {"our v6 listener", ::getpid(), v6.port, PortListeners::OnlyPid},
        {"a port nobody listens on", ::getpid(), refusing.port(), PortListeners::NotPid},
        {"another process, our port", sleeper->pid(), v4.port, PortListeners::NotPid},
        {"a process that does not exist", 0x3ffffffe, v4.port, PortListeners::NotPid},
        {"an ended child, our port", ended->pid(), v4.port, PortListeners::NotPid},
        {"the engine beside our listener", child->pid(), shared.port, PortListeners::Shared},
        {"our listener beside the engine", ::getpid(), shared.port, PortListeners::Shared},
    };
    for (const auto &c : cases)
        EXPECT_EQ(portListeners(c.pid, c.port), c.listeners) << c.what;
    // The port answers either way: that alone can't tell the owner.
    EXPECT_TRUE(loopbackPortAnswers(v4.port));
}

TEST(PortOwner, ReadsAProcessInAnotherNetworkFromItsOwnTables)
{
    // The same port in two network namespaces: ours, and a child's own
    // namespace where it listens on it too. Each owns its listener alone.
    const Listener ours;
    ASSERT_GT(ours.port, 0);
    const std::string port = std::to_string(ours.port);
    SpawnSpec launch;
    launch.argv = {"/usr/bin/unshare",
                 "-n",
                 "/bin/sh",
                 "-c",
                 "ip link set lo up && exec /usr/bin/python3 -c 'import socket, time\n"
                 "s = socket.socket(); s.bind((\"127.0.0.1\", "
                     + port + ")); s.listen(4); time.sleep(60)'"};
    std::string error;
    auto child = ChildProcess::spawn(launch, error);
    ASSERT_TRUE(child) << error;
    const auto ended = [&] { return child->waitEnded(std::chrono::milliseconds(0)); };
    const bool listening = waitFor(
        [&] { return ended() || portListeners(child->pid(), ours.port) != PortListeners::NotPid; },
        std::chrono::seconds(15));
    if (ended()) {
        // The child has ended: its output is all there.
        std::string said;
        char buf[1024];
        for (ssize_t n; (n = ::read(child->outputFd(), buf, sizeof buf)) > 0;)
            said.append(buf, size_t(n));
        TAVRINE_REQUIRE(false, "a network namespace of the test's own (unshare -n): " + said);
    }
    ASSERT_TRUE(listening);
    EXPECT_EQ(portListeners(child->pid(), ours.port), PortListeners::OnlyPid);
    EXPECT_EQ(portListeners(::getpid(), ours.port), PortListeners::OnlyPid);
}

TEST(PortOwner, AnEngineWhosePortIsTakenDoesNotPassForStarted)
{
    // Another program holds the port the engine's inbound asks for: it
    // answers at once, but the engine ends on the clash or, when both ask
    // for port sharing, listens beside it and would get only some of the
    // connections. The start reports the clash either way.
    for (const bool sharing : {false, true}) {
        const Listener taken(false, sharing);
        ASSERT_GT(taken.port, 0);
        std::string error;
        const auto instance = engine::launch(socksOn(taken.port), 0, {}, {taken.port}, error);
        EXPECT_FALSE(instance) << sharing;
        EXPECT_NE(error.find("127.0.0.1:" + std::to_string(taken.port) + ":"), std::string::npos) << error;
        EXPECT_NE(error.find("address already in use"), std::string::npos) << sharing << ": " << error;
    }
}

// Another program on a port the start chose of its own is a clash, tried
// again on fresh ports, whichever of ours it is; one on a port of the user's
// is the answer at once, naming it.
TEST(PortOwner, APortOfOursThatAnswersIsTriedAgainAndOneOfTheUsersIsNamed)
{
    const Listener user;
    ASSERT_GT(user.port, 0);
    struct Case {
        const char *name;
        size_t held; // which of the start's own ports another program takes
        int socksPort;
        bool starts;
    };
    const int free = tavrine::test::freePort();
    for (const Case c : {Case {"api", 0, free, true}, Case {"dial", 1, free, true}, Case {"probe", 2, free, true},
                         Case {"the user's", 0, user.port, false}}) {
        SCOPED_TRACE(c.name);
        Json json = socksOn(c.socksPort);
        json["outbounds"][0]["tag"] = "direct";
        // As text, the way a start gets it: its numbers read unsigned.
        engine::Config config;
        ASSERT_EQ(engine::load(compact(json), config), "");
        engine::StartOptions options;
        options.dialInbound = true;
        options.probeOutbounds = {"direct"};
        PortTaker taker(c.held);
        options.freePorts = std::ref(taker);
        std::string error;
        auto instance = engine::start(config, options, error);
        ASSERT_TRUE(taker.held.valid());
        if (!c.starts) {
            EXPECT_FALSE(instance);
            EXPECT_EQ(error, engine::portClashError(user.port));
            EXPECT_EQ(taker.calls, 1);
            continue;
        }
        ASSERT_TRUE(instance) << error;
        EXPECT_EQ(taker.calls, 2);
        EXPECT_TRUE(loopbackPortAnswers(c.socksPort));
        instance->close();
    }
}

TEST(PortOwner, PortsHandedOutAreNotHandedOutAgainSoon)
{
    // The kernel picks a port at random each time; 500 picks would repeat
    // one several times over.
    std::set<int> seen;
    for (int i = 0; i < 500; ++i) {
        const int port = i % 2 ? freeLoopbackPort() : freeLoopbackPorts(1).front();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(seen.insert(port).second) << port;
    }
}
