// Balancer failover: which balancers of a configuration a watcher would
// keep on answering servers, and the watcher's start. Forcing a balancer
// onto another server needs a router whose choice can be overridden and
// that reports its preferred servers; an engine without one runs without a
// watcher, as one without balancers does.
#pragma once

#include "EngineInstance.h"

#include <string>
#include <vector>

namespace tavrine {

struct BalancerInfo {
    std::string tag;
    std::vector<std::string> selectors;
    bool operator==(const BalancerInfo &) const = default;
};

// The balancers with a tag and a selector list, and the URL their servers
// are probed at.
std::vector<BalancerInfo> failoverTargets(const std::string &config, std::string &probeUrl);

// Whether a watcher runs beside the instance; when none does, why tells
// whether there was nothing to watch or the engine can't be steered.
bool startFailover(engine::Instance &instance, const std::string &config, std::string &why);

} // namespace tavrine
