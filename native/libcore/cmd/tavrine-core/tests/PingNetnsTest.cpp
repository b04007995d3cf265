// ICMP pings as root inside a network namespace of the test's own: its
// loopback, a second host behind a veth pair that answers and then doesn't, and
// the unprivileged ping socket as the namespace allows it or not. The
// control method goes through a real child tavrine-core.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "testkit/NetnsKit.h"
#include "cmd/tavrine-core/control/Ping.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;

TEST(IcmpInNamespace, RawEchoAnswersAndSilenceTimesOut)
{
    ASSERT_EQ(::geteuid(), 0u) << "ICMP tests run as root";
    std::string error;
    EXPECT_GE(icmpEcho("127.0.0.1", std::chrono::seconds(2), true, {}, error), 1) << error;

    PeerHost peer("10.61.0.1", "10.61.0.2", "tvping");
    ASSERT_TRUE(peer.ok());
    EXPECT_GE(icmpEcho(peer.address(), std::chrono::seconds(2), true, {}, error), 1) << error;

    // The peer stops answering echoes.
    ASSERT_EQ(peer.shell("sysctl -q -w net.ipv4.icmp_echo_ignore_all=1"), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(icmpEcho(peer.address(), std::chrono::milliseconds(300), true, {}, error), -1);
    EXPECT_EQ(error, "timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST(IcmpInNamespace, TheUnprivilegedSocketFollowsThePingGroupRange)
{
    ASSERT_EQ(shell("sysctl -q -w net.ipv4.ping_group_range='1 0'"), 0);
    std::string error;
    EXPECT_EQ(icmpEcho("127.0.0.1", std::chrono::seconds(1), false, {}, error), -1);
    EXPECT_EQ(error, "socket: Permission denied");
    ASSERT_EQ(shell("sysctl -q -w net.ipv4.ping_group_range='0 0'"), 0);
    error.clear();
    EXPECT_GE(icmpEcho("127.0.0.1", std::chrono::seconds(2), false, {}, error), 1) << error;
}

TEST(IcmpInNamespace, TheCoreAnswersTheMethods)
{
    CoreChild core(TAVRINE_CORE_PATH);
    ASSERT_TRUE(core.ok());
    const Json icmp = core.call(1, "icmp", {{"host", "127.0.0.1"}, {"timeoutMs", 2000}});
    ASSERT_TRUE(icmp.contains("result")) << icmp;
    EXPECT_GE(icmp["result"]["ms"].get<int64_t>(), 1);
    EXPECT_EQ(core.call(2, "icmp", {{"host", "[::1]"}}),
              Json::parse(R"({"id":2,"error":"ICMP ping takes IPv4 addresses"})"));
    EXPECT_EQ(core.call(3, "tcping", {{"host", "127.0.0.1"}, {"port", 0}}),
              Json::parse(R"({"id":3,"error":"bad port"})"));
}
