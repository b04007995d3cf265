// Rules by program for traffic from our TUN forwarder. Through the
// forwarder the engine sees every connection come from the core's own
// loopback socket, and its own look-up of the program behind a connection
// costs tens of milliseconds each. So the forwarder finds the program
// itself, only while a listed program runs, and hands those flows to a
// SOCKS inbound of their rule's own; the rule then matches that inbound
// instead of the program, which the engine does at no cost.
#pragma once

#include "tun/ForwarderConfig.h"
#include "base/Json.h"

#include <string>
#include <vector>

namespace tavrine::engine {

// Rewrites the rules by program that TUN traffic can meet, given the TUN's
// SOCKS inbound as it stands in the configuration (its tag and sniffing
// carry over), and adds the routes the forwarder applies; an error when no
// port is free for an inbound. A rule that names only other inbounds stays
// as it is, for the engine to match.
std::string takeProgramRules(Json &config, const Json &tunInbound, std::vector<tun::ProgramRoute> &routes);

} // namespace tavrine::engine
