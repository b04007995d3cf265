// What an outside TUN provider is started with: sing-box's configuration
// (the built-in one from the plan, or the user's own with the parts that
// tie it to the engine and the machine merged in) and tun2proxy-bin's
// command line; and the template the desktop program offers as a starting
// point for a configuration of the user's own.
#pragma once

#include "Json.h"
#include "TunPlan.h"

#include <string>
#include <vector>

namespace tavrine::core {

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
