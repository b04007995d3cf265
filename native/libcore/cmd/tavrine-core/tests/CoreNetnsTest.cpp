// The real core in a network namespace of the test's own: the delay to
// every address of a server name that a private hosts file maps to a dead
// and a live address, and TUN options whose numbers can't be read whole.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "testkit/NetnsKit.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::testkit;

namespace {

const std::string kUuid = "3f9d2c41-8a7b-4e65-b1d0-5c2e7f8a9b10";

} // namespace

TEST(CoreInNamespace, DelayToEveryAddressAnswersWithTheLiveOne)
{
    // 10.62.0.1 is ours; what is sent to 10.62.0.2 goes into a link without
    // carrier and vanishes, so a connection there waits until it times out.
    ASSERT_EQ(shell("ip addr add 10.62.0.1/32 dev lo && ip link add tvdead0 type veth peer name tvdead1"
                    " && ip link set tvdead0 up && ip route add 10.62.0.2/32 dev tvdead0"),
              0);
    PrivateHosts hosts("10.62.0.2 dual.test\n10.62.0.1 dual.test\n");
    ASSERT_TRUE(hosts.ok()) << hosts.error();

    const int serverPort = tavrine::test::freePort();
    Json server = vmessServer(serverPort, kUuid);
    server["inbounds"][0]["listen"] = "0.0.0.0";
    EngineProcess engine(server, serverPort);
    ASSERT_TRUE(engine.ok()) << engine.error();
    HttpSource target(16);

    Json outbound = vmessOutbound(serverPort, kUuid);
    outbound["settings"]["vnext"][0]["address"] = "dual.test";
    Json fields = {{"config", compact(Json {{"outbounds", Json::array({outbound})}})},
                   {"url", "http://127.0.0.1:" + std::to_string(target.port()) + "/"},
                   {"timeoutMs", 3000},
                   {"everyAddress", true}};
    CoreChild core(TAVRINE_CORE_PATH);
    ASSERT_TRUE(core.ok());
    const Json measured = core.call(1, "delay", fields);
    ASSERT_TRUE(measured.contains("result")) << measured;
    EXPECT_GE(measured["result"]["ms"].get<int64_t>(), 1);
    EXPECT_TRUE(waitFor([&] { return target.served() == 1; }, std::chrono::seconds(2)));

    // With the live address gone too, the first error is the answer.
    ASSERT_EQ(shell("ip addr del 10.62.0.1/32 dev lo && ip route add 10.62.0.1/32 dev tvdead0"), 0);
    EXPECT_FALSE(errorOf(core.call(2, "delay", fields)).empty());
    ASSERT_EQ(shell("ip link del tvdead0"), 0);
}

TEST(CoreInNamespace, StartRefusesATunPortThatIsNoWholeNumber)
{
    CoreChild core(TAVRINE_CORE_PATH);
    ASSERT_TRUE(core.ok());
    int64_t id = 0;
    for (const char *port : {"1080.5", "1e300", "-1e300", "18446744073709551617"}) {
        const std::string config =
            std::string(R"({"inbounds":[{"tag":"tun-in","protocol":"socks","listen":"127.0.0.1","port":)") + port
            + R"(}],"outbounds":[{"protocol":"freedom"}],)"
            + R"("tavrineTun":{"provider":"singbox","name":"tvtest","address":["10.199.36.1/30"]}})";
        EXPECT_EQ(errorOf(core.call(++id, "start", {{"config", config}})), "the tun-in SOCKS inbound has no port")
            << port;
    }
    EXPECT_FALSE(core.call(++id, "stats")["result"]["running"].get<bool>());
}
