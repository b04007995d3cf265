// Tags of a configuration's inbounds, outbounds and balancers: collecting the
// ones in use and choosing new ones that clash with none.
#pragma once

#include "base/Json.h"

#include <set>
#include <string>

namespace tavrine {

// Adds the string tags of a list's objects (inbounds, outbounds, balancers);
// anything else in the list is passed over.
void addTags(const Json &list, std::set<std::string> &tags);

// The tags of the configuration's inbounds and outbounds.
std::set<std::string> inboundAndOutboundTags(const Json &config);

// tag, or tag with "_" in front as often as it takes to be new; taken then
// holds it too.
std::string uniqueTag(std::string tag, std::set<std::string> &taken);

} // namespace tavrine
