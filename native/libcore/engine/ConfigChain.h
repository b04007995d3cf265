// The rewrites every configuration goes through before the engine builds
// an instance from it, in a fixed order.
#pragma once

#include "engine/Engine.h"

#include <string>

namespace tavrine {

// Removes "allowInsecure": true from every object that is the value of a
// "tlsSettings" member, so no instance skips certificate checks. A text
// without the word is returned untouched; so is one with nothing removed.
std::string dropAllowInsecure(const std::string &text, std::string &out);

// DNS through the tunnel: rewrites for the private key
// "tavrineDnsThroughVpn". Unchanged when the key is not true.
std::string prepareDNSPolicy(const std::string &text, std::string &out);

// The IPv4-only policy and restoring names of IPv6 destinations; ipv6Names
// tells whether the engine is to send sniffed connections to public IPv6
// addresses to their names (its -ipv6-names).
std::string prepareIPPolicy(const std::string &text, std::string &out, bool &ipv6Names);

// The whole chain: the rewrites above, then the engine's own loading.
std::string loadEngineConfig(const std::string &text, engine::Config &out);

} // namespace tavrine
