// Which balancers a failover watcher would watch, and its probe URL.
#include "Failover.h"
#include "PublicEndpoints.h"

#include <gtest/gtest.h>

using namespace tavrine;

TEST(Failover, WatchesTaggedBalancersWithSelectorsAndPicksAnHttpProbeUrl)
{
    // The balancers and the URL are judged apart: unreadable JSON still yields the default URL,
    // and a usable URL needs no balancer. Of the three balancers in the third case only "c" is
    // expected, since the first has no tag and "b" has an empty selector.
    const struct {
        const char *name, *config;
        std::vector<BalancerInfo> balancers;
        std::string url;
    } cases[] = {
        {"no balancers", R"({"routing":{}})", {}, kDefaultProbeUrl},
        {"not JSON", "{", {}, kDefaultProbeUrl},
        {"untagged or without selector are left out",
         R"({"routing":{"balancers":[{"selector":["a"]},{"tag":"b","selector":[]},{"tag":"c","selector":["x","y"]}]}})",
         {{"c", {"x", "y"}}},
         kDefaultProbeUrl},
        {"a wrong shape gives nothing",
         R"({"routing":{"balancers":[{"tag":1,"selector":["a"]}]}})",
         {},
         kDefaultProbeUrl},
        {"observatory URL",
         R"({"observatory":{"probeUrl":"http://probe.example/204"}})",
         {},
         "http://probe.example/204"},
        {"a non-HTTP observatory URL yields to the burst observatory",
         R"({"observatory":{"probeUrl":"ftp://x"},"burstObservatory":{"pingConfig":{"destination":"https://b.example/"}}})",
         {},
         "https://b.example/"},
        {"neither is HTTP",
         R"({"observatory":{"probeUrl":"x"},"burstObservatory":{"pingConfig":{"destination":"y"}}})",
         {},
         kDefaultProbeUrl},
    };
    for (const auto &c : cases) {
        // New for each case, so a URL left by the case before can't satisfy the check.
        std::string url;
        // Fills url as well as returning the balancers, so it must run before url is compared.
        EXPECT_EQ(failoverTargets(c.config, url), c.balancers) << c.name;
        EXPECT_EQ(url, c.url) << c.name;
    }
}
