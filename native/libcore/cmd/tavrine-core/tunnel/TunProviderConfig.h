// What an outside TUN provider is started with: sing-box's configuration
// (the built-in one from the plan, or the user's own with the parts that
// tie it to the engine and the machine merged in) and tun2proxy-bin's
// command line; and the template the desktop program offers as a starting
// point for a configuration of the user's own.
#pragma once

#include "base/Json.h"
#include "cmd/tavrine-core/tunnel/TunPlan.h"

#include <string>
#include <vector>

namespace tavrine::core {

// sing-box's policy rules and its routing table, given so that they are
// ours alone: it takes the priorities from singBoxRulePriority to ten above
// it (and clears that whole range itself when it starts or stops), above
// the marked sockets' bypass and away from its defaults, where other
// programs' rules may lie.
constexpr int singBoxRulePriority = 9100;
constexpr int singBoxRuleSpan = 11;
constexpr int singBoxTable = 0x7477;

Json singBoxDefaultConfig(const TunPlan &plan);
std::string customSingBoxConfig(const TunPlan &plan, Json &out);
// The custom configuration when the plan has one, else the default.
std::string singBoxConfig(const TunPlan &plan, Json &out);

// The checks of a custom configuration. It runs as root, so no key may name
// a file, a folder or a command, and "experimental" is refused whole.
std::string checkCustomSingBox(Json &custom);
std::string refuseFileKeys(const Json &value, const std::string &prefix);

std::vector<std::string> tun2proxyArgs(const TunPlan &plan);

// The "tunTemplate" method: the default sing-box configuration of the
// configuration's "tavrineTun", indented.
std::string tunTemplate(const std::string &config, std::string &out);

} // namespace tavrine::core
