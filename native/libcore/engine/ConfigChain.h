// The rewrites every configuration goes through before the engine builds
// an instance from it, in a fixed order.
#pragma once

#include "engine/Engine.h"
#include "base/Json.h"
#include "dns/DnsPolicy.h"

#include <string>

namespace tavrine::engine {

// Each step rewrites the tree in place; the chain parses its text once and
// the engine program gets it serialised once, when it starts. The forms on
// text are for callers that hold nothing else.

// Removes "allowInsecure": true from every object that is the value of a
// "tlsSettings" member, so no instance skips certificate checks; whether
// one went. A text without the word is returned untouched; so is one with
// nothing removed.
bool dropAllowInsecure(Json &config);
std::string dropAllowInsecure(const std::string &text, std::string &out);

// DNS through the tunnel: rewrites for the private key
// "tavrineDnsThroughVpn". Unchanged when the key is not true.
using dns::prepareDNSPolicy;

// The IPv4-only policy and restoring names of IPv6 destinations; ipv6Names
// tells whether the engine is to send sniffed connections to public IPv6
// addresses to their names (its -ipv6-names), and so whether anything was
// rewritten.
void prepareIPPolicy(Json &config, bool &ipv6Names);
std::string prepareIPPolicy(const std::string &text, std::string &out, bool &ipv6Names);

// The whole chain: the rewrites above, then the engine's own loading. The
// tree's form has its own name: a literal would fit both forms.
std::string loadEngineTree(Json config, engine::Config &out);
std::string loadEngineConfig(const std::string &text, engine::Config &out);

} // namespace tavrine::engine
