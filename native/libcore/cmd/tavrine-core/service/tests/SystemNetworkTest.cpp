// The loop guard and the system DNS of the engine's own TUN, with
// resolvectl played by a recording stand-in.
#include "testkit/EngineTestKit.h"
#include "cmd/tavrine-core/service/SystemNetwork.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::core;

namespace {

const std::string kTunConfig =
    R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"Tavrine","dns":[" 1.1.1.1 "]}},)"
    R"({"tag":"local","protocol":"socks"}],"outbounds":[{"tag":"proxy","protocol":"vmess"}]})";

// The functions handed out by tool() capture this, so a FakeResolved must stay in place and
// outlive every ResolvedNetwork built on it. The tests declare it first for that reason.
struct FakeResolved {
    bool present = true;
    std::string failOn; // the first argument of a command that fails
    std::vector<std::string> calls;
    DnsTool tool()
    {
        DnsTool t;
        // An empty path means resolvectl was not found. The flag is read at each call, so a test
        // can change it after the network object exists.
        t.find = [this] { return present ? std::string("/fake/resolvectl") : std::string(); };
        t.run = [this](const std::string &, const std::vector<std::string> &args, std::string &output) {
            std::string line;
            for (const auto &a : args)
                line += (line.empty() ? "" : " ") + a;
            // Recorded before the failure check, so a command that fails is listed too.
            calls.push_back(line);
            if (!args.empty() && args[0] == failOn) {
                // The padding and the line feed are there to be trimmed: the error expected below
                // ends in "Failed to set DNS" with nothing after it.
                output = "  Failed to set DNS  \n";
                return std::string("exit status 1");
            }
            return std::string();
        };
        t.isTun = [](const std::string &name) { return name == "Tavrine"; };
        return t;
    }
};

} // namespace

TEST(SystemDns, PointsTheSystemAtTheTunAndGivesItBack)
{
    testkit::TempDir dir;
    FakeResolved fake;
    ResolvedNetwork net(fake.tool(), dir.file("dns-interface"));
    EXPECT_EQ(net.applyDns(kTunConfig), "");
    EXPECT_EQ(fake.calls,
              (std::vector<std::string> {"dns Tavrine 1.1.1.1", "default-route Tavrine yes", "flush-caches"}));
    // Emptied so that the next comparison sees the revert alone.
    fake.calls.clear();
    net.restoreDns();
    net.restoreDns();
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"revert Tavrine", "flush-caches"})) << "reverted once";

    // Through the VPN the interface takes every domain, and a failure stops start.
    std::string through = kTunConfig;
    // Position 1 is just behind the opening brace, which gives
    // {"tavrineDnsThroughVpn":true,"inbounds":… and stays valid JSON.
    through.insert(1, R"("tavrineDnsThroughVpn":true,)");
    fake.calls.clear();
    EXPECT_EQ(net.applyDns(through), "");
    // The domain command comes third, where flush-caches stood without the flag. In
    // systemd-resolved "~." is a routing domain that matches every name.
    EXPECT_EQ(fake.calls[2], "domain Tavrine ~.");
    fake.failOn = "default-route";
    // The message is put together from the purpose, the whole command line, the exit status and
    // the trimmed output, in that order.
    EXPECT_EQ(net.applyDns(through),
              "DNS through VPN: resolvectl default-route Tavrine yes: exit status 1 Failed to set DNS");
    fake.failOn.clear();
    fake.present = false;
    EXPECT_NE(net.applyDns(through), "") << "through the VPN needs systemd-resolved";
    EXPECT_EQ(net.applyDns(kTunConfig), "") << "otherwise the system DNS stays";
}

TEST(SystemDns, OnlyTheTunnelsOwnInterfaceAndOnlyTunInbounds)
{
    testkit::TempDir dir;
    FakeResolved fake;
    ResolvedNetwork net(fake.tool(), dir.file("dns-interface"));
    std::string other = kTunConfig;
    // The 9 is the length of "Tavrine" with both its quotes, 7 + 2.
    other.replace(other.find("\"Tavrine\""), 9, "\"eth0\"");
    EXPECT_EQ(net.applyDns(other), "dns: \"eth0\" is not the tunnel's interface");
    // The name is checked before anything runs, so a foreign interface is never touched.
    EXPECT_TRUE(fake.calls.empty());
    // A provider's tun-in is a SOCKS inbound; a host name is no DNS server.
    EXPECT_EQ(net.applyDns(R"({"inbounds":[{"tag":"tun-in","protocol":"socks"}]})"), "");
    std::string named = kTunConfig;
    // Again 9 characters: seven of address and a space on each side. With no usable server left
    // there is nothing to set, and that counts as success.
    named.replace(named.find(" 1.1.1.1 "), 9, "dns.example");
    EXPECT_EQ(net.applyDns(named), "");
    EXPECT_TRUE(fake.calls.empty());
}

TEST(SystemDns, AKilledServiceGivesTheDnsBackWhenItStartsAgain)
{
    testkit::TempDir dir;
    FakeResolved fake;
    {
        // The destructor runs at the end of this block but must leave the DNS as it is. The revert
        // expected from the next object shows that the interface was still on record.
        ResolvedNetwork killed(fake.tool(), dir.file("dns-interface"));
        ASSERT_EQ(killed.applyDns(kTunConfig), "");
        // No restore: the process ends here without its stop.
    }
    fake.calls.clear();
    // The constructor itself does the revert: it learns the interface from the dns-interface file,
    // the only thing the two objects share besides the fake.
    ResolvedNetwork next(fake.tool(), dir.file("dns-interface"));
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"revert Tavrine", "flush-caches"}));
    fake.calls.clear();
    // The revert also clears the record, so a third start on the same file runs no command.
    ResolvedNetwork again(fake.tool(), dir.file("dns-interface"));
    EXPECT_TRUE(fake.calls.empty());
}

TEST(LoopGuard, DropsTheMachinesOwnUdpComingBackIntoTheTun)
{
    const std::string out = withLoopGuard(kTunConfig, {"192.168.1.20", "2001:db8::5"});
    const Json c = Json::parse(out);
    // The rule must stand first because the engine takes the first rule that matches; an earlier
    // one could send these packets out again. The input has no routing section, so the guard
    // creates it.
    EXPECT_EQ(c["routing"]["rules"][0], Json::parse(R"({"inboundTag":["tun-in"],"source":["192.168.1.20","2001:db8::5"],
                                                        "network":"udp","outboundTag":"tavrine-loop"})"));
    // Added at the end, since the engine sends unmatched traffic to the first outbound; in that
    // place the blackhole would swallow everything.
    EXPECT_EQ(c["outbounds"].back(), Json::parse(R"({"tag":"tavrine-loop","protocol":"blackhole"})"));
    // Compared as text: with no addresses the config comes back byte for byte, not parsed and
    // written anew.
    EXPECT_EQ(withLoopGuard(kTunConfig, {}), kTunConfig);
    // The rule picks its traffic by inbound tag, so a TUN without one can't be guarded and the
    // config stays as it was.
    const std::string untagged = R"({"inbounds":[{"protocol":"tun"}]})";
    EXPECT_EQ(withLoopGuard(untagged, {"10.0.0.1"}), untagged);
    // The tag alone is not enough; the inbound's protocol must be tun as well.
    const std::string provider = R"({"inbounds":[{"tag":"tun-in","protocol":"socks"}]})";
    EXPECT_EQ(withLoopGuard(provider, {"10.0.0.1"}), provider);
    // The machine's own addresses leave out loopback, link-local and the TUN's.
    for (const auto &a : localAddresses(Json::parse(kTunConfig))) {
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;
        EXPECT_NE(a.rfind("fe80", 0), 0u) << a;
    }
}
