// What the core hands sing-box, read by the pinned sing-box itself: every
// shape of the configuration it writes must load in that release.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "cmd/tavrine-core/tunnel/SingBoxProbe.h"
#include "cmd/tavrine-core/tunnel/TunProviderConfig.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;

namespace {

TunPlan basePlan()
{
    TunPlan plan;
    plan.options.provider = "singbox";
    plan.options.name = "tvcheck0";
    plan.options.address = {"172.19.0.1/30", "fdfe:dcba:9876::1/126"};
    plan.options.mtu = 1500;
    plan.socks = {10808, "tv", "secret"};
    plan.physical = "eth0";
    return plan;
}

} // namespace

TEST(SingBoxCheck, EveryConfigurationTheCoreWritesLoads)
{
    const struct {
        const char *name;
        std::function<void(TunPlan &)> change;
    } cases[] = {
        {"the default, no account", [](TunPlan &p) { p.socks = {10808, "", ""}; }},
        {"only the listed applications, gVisor, excluded ranges",
         [](TunPlan &p) {
             p.options.stack = "gvisor";
             p.options.excluded = {"10.0.0.0/8", "fc00::/7"};
             p.options.perApp = {"ON", {"firefox", "/usr/bin/curl"}, {"torrent", "/opt/x/bin/peer"}};
         }},
        {"the listed applications bypass, mixed stack",
         [](TunPlan &p) {
             p.options.stack = "mixed";
             p.options.perApp = {"BYPASS", {"/usr/bin/wget", "ssh"}, {}};
         }},
        {"a user's own, merged",
         [](TunPlan &p) {
             p.options.custom = R"({"log":{"level":"warn","output":"x.log"},
                 "inbounds":[{"type":"tun","stack":"system","mtu":9000,"auto_route":true}],
                 "outbounds":[{"type":"direct","tag":"mine"},{"type":"socks","tag":"proxy","server":"192.0.2.1","server_port":1}],
                 "route":{"rules":[{"process_path":["/usr/bin/curl"],"outbound":"mine"}],"final":"direct"}})";
             p.options.perApp = {"OFF", {}, {"torrent"}};
         }},
    };
    TempDir files;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TunPlan plan = basePlan();
        c.change(plan);
        Json config;
        ASSERT_EQ(singBoxConfig(plan, config), "");
        // With the probe rules where the start adds them.
        if (needsProgramProbe(config))
            addProgramProbe(config, "/usr/lib/tavrine/tavrine-core");
        std::ofstream(files.file("c.json"), std::ios::trunc) << compact(config);
        SpawnSpec check;
        check.argv = {TAVRINE_SING_BOX_PATH, "check", "-c", files.file("c.json")};
        check.env = processEnvironment();
        const RunResult r = runToEnd(check, {}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 0) << r.output << r.error << "\n" << config.dump(2);
    }

    // The template the advanced page shows is a working start.
    std::string text;
    ASSERT_EQ(tunTemplate(R"({"tavrineTun":{"provider":"tun2proxy","name":"tvcheck0","address":["172.19.0.1/30"]}})",
                          text),
              "");
    std::ofstream(files.file("t.json"), std::ios::trunc) << text;
    SpawnSpec check;
    check.argv = {TAVRINE_SING_BOX_PATH, "check", "-c", files.file("t.json")};
    check.env = processEnvironment();
    const RunResult r = runToEnd(check, {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.output << r.error << "\n" << text;
}
