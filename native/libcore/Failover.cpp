/*
 * Reads from a configuration the balancers worth watching and the URL to probe their servers at,
 * then settles whether a watcher starts. failoverTargets parses the text, walks routing.balancers
 * through the null-tolerant lookup at, and looks for a probe URL last. startFailover calls it just
 * to tell its two reasons apart, and returns false on either path.
 */
#include "Failover.h"

#include "Json.h"
#include "PublicEndpoints.h"
#include "Text.h"

namespace tavrine {

namespace {

std::string httpUrl(const Json &v)
{
    if (!v.is_string())
        return {};
    const std::string url = v.get<std::string>();
    return startsWith(url, "http://") || startsWith(url, "https://") ? url : std::string();
}

// A missing key, or a parent that isn't an object, yields one shared null, so lookups can be
// nested without checks in between. It is static because the result is a reference.
const Json &at(const Json &v, const char *key)
{
    static const Json none;
    return v.is_object() && v.contains(key) ? v[key] : none;
}

} // namespace

std::vector<BalancerInfo> failoverTargets(const std::string &config, std::string &probeUrl)
{
    // Set before anything can fail, so the caller has a usable URL even when the list comes back
    // empty.
    probeUrl = kDefaultProbeUrl;
    Json root;
    std::string error;
    if (!parseObject(config, root, error))
        return {};
    std::vector<BalancerInfo> out;
    const Json &balancers = at(at(root, "routing"), "balancers");
    if (!balancers.is_null() && !balancers.is_array())
        return {};
    if (balancers.is_array()) {
        for (const auto &b : balancers) {
            if (!b.is_object())
                return {};
            BalancerInfo info;
            const Json &tag = at(b, "tag");
            const Json &selector = at(b, "selector");
            // One entry of the wrong type voids the whole list, not just itself: {"tag": 5}
            // returns nothing even after good entries. A missing tag or selector is no type error.
            if ((!tag.is_null() && !tag.is_string()) || (!selector.is_null() && !selector.is_array()))
                return {};
            info.tag = tag.is_string() ? tag.get<std::string>() : "";
            if (selector.is_array())
                for (const auto &s : selector) {
                    if (!s.is_string())
                        return {};
                    info.selectors.push_back(s.get<std::string>());
                }
            // Well formed but incomplete entries are merely skipped, such as a tag with an empty
            // selector list.
            if (!info.tag.empty() && !info.selectors.empty())
                out.push_back(std::move(info));
        }
    }
    // observatory wins over burstObservatory. A value that isn't an http or https URL counts as
    // absent, so the next source gets its turn.
    if (auto url = httpUrl(at(at(root, "observatory"), "probeUrl")); !url.empty())
        probeUrl = url;
    else if (auto url2 = httpUrl(at(at(at(root, "burstObservatory"), "pingConfig"), "destination")); !url2.empty())
        probeUrl = url2;
    return out;
}

bool startFailover(engine::Instance &, const std::string &config, std::string &why)
{
    std::string probeUrl;
    if (failoverTargets(config, probeUrl).empty()) {
        why = "no balancers to watch";
        return false;
    }
    // This engine's router keeps no override of a balancer's choice and
    // reports no preferred servers: the balancers are left to its own
    // strategies.
    why = "the engine's balancers can't be overridden";
    return false;
}

} // namespace tavrine
