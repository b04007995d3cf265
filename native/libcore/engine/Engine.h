// The engine layer: the one narrow place that knows the proxy engine is a
// child process, the tavrine-engine program built beside tavrine-core. It loads a configuration,
// checks it, starts instances and reports the engine's version; everything
// above it speaks only of instances.
#pragma once

#include "base/ChildProcess.h"
#include "engine/EngineDns.h"
#include "engine/EngineFailure.h"
#include "engine/EngineInstance.h"
#include "engine/EngineTun.h"
#include "base/Json.h"
#include "engine/PortClash.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrine::engine {

// A configuration the engine accepted for building (the engine's "typed"
// configuration): private keys gone, nothing the engine lacks.
struct Config {
    Json json;
    // The TUN inbound, realised by the forwarder when the engine starts.
    std::optional<TunInbound> tun;
    // The dns outbounds, answered by the core beside the engine.
    std::vector<DnsOutboundPlan> dns;
    // Sniffed connections to public IPv6 addresses go to their names (the
    // engine's -ipv6-names).
    bool ipv6Names = false;
};

// Removes the service's private top-level keys (they begin with "tavrine")
// from the configuration, parsed once where it is text.
std::string load(Json config, Config &out);
std::string load(const std::string &text, Config &out);

// The folder where the engine finds geoip.dat, geosite.dat and "ext:" files.
// Handed to each new engine child; this process's own environment is never
// changed (it runs threads).
void setAssetFolder(const std::string &folder);
std::string assetFolder();

// The engine program: the one next to tavrine-core, which sets it at its
// start; other programs of ours (tests, benchmarks) run the one the build
// made.
void setProgram(const std::string &path);
std::string program();

// The system service's engines hold what they loaded to what the product
// builds (with the core's own mark); set once, by the service.
void setRestricted(bool restricted);
// The physical interface the core binds outbounds to under an outside TUN
// provider, which a restricted engine then lets them carry; empty for none.
void setBoundInterface(const std::string &name);

// The engine program and the environment of a new engine child.
SpawnSpec command(std::vector<std::string> args);

// The engine's name, for the service log.
std::string name();

// The engine's version as three numbers joined by "." (read once).
std::string version(std::string &error);

// Builds an instance from the configuration without starting it. A few
// checks run at once; more wait for their turn, which is shared fairly by
// owner (the uid that asked), so one owner's many checks never hold up
// another's.
std::string check(const Config &config, uint32_t owner = 0);

// What the engine's output says went wrong, for the user: the cause of a
// panic, else the line before its failure line, else its last line.
std::string engineReason(const std::string &output);

struct StartOptions {
    // Adds a loopback SOCKS inbound with a random account that routes like
    // tun-in, for dialing through the instance.
    bool dialInbound = false;
    // Brings up the configuration's TUN; without it the TUN inbound is
    // only its loopback SOCKS inbound.
    bool tun = false;
    // Outbounds to be dialed through one at a time, each forced whatever
    // routing would choose: they get an authenticated loopback SOCKS
    // inbound with one account per outbound, and the API (statistics and
    // routing) moves behind an authenticated SOCKS inbound as well.
    std::vector<std::string> probeOutbounds;
    // Asked once per try for every port of ours the try binds; tests hand
    // in one whose ports another program takes before they are bound.
    FreePorts freePorts = freeLoopbackPorts;
};

// A loopback SOCKS inbound for TCP that takes only the given accounts (a list
// of accountJson), and one account in the engine's form.
Json accountsInbound(const std::string &tag, int port, const Json &accounts);
Json accountJson(const SocksAccount &account);

// The error of a start whose loopback port another program holds, and
// whether an error reads as such a clash (on port, or on any port for 0),
// for callers that hold only the text. The engine's own words for it name
// the port the same way; the engine layer itself goes by the Failure.
std::string portClashError(int port);
bool isPortClash(const std::string &error, int port = 0);

// Builds and starts an instance; ready once the engine itself listens on its
// loopback ports. Nothing is left running on failure. A section that start
// adds to (inbounds, routing and its rules, stats, api) of the wrong type is
// refused as check() refuses it, never replaced.
std::unique_ptr<Instance> start(const Config &config, const StartOptions &options, std::string &error);

// Starts the engine on a configuration that is whole as it stands; ready
// once the engine itself listens on the loopback readyPorts. Nothing is left
// running on failure.
std::unique_ptr<Instance> launch(const Json &config, int apiPort, const SocksAccount &dial, std::vector<int> readyPorts,
                                 std::string &error);
// The same with the API behind an authenticated SOCKS inbound (api.user set)
// and extra arguments for the engine program.
std::unique_ptr<Instance> launch(const Json &config, const SocksAccount &api, const SocksAccount &dial,
                                 std::vector<int> readyPorts, const std::vector<std::string> &args, std::string &error);
// The same, with what the failure was when it fails.
std::unique_ptr<Instance> launch(const Json &config, const SocksAccount &api, const SocksAccount &dial,
                                 std::vector<int> readyPorts, const std::vector<std::string> &args, std::string &error,
                                 Failure &failure);

// Turns a list of outbounds into the engine's own outbound messages (for its
// handler API), keyed by tag.
std::string convertOutbounds(const Json &outbounds, std::map<std::string, std::string> &byTag);

// The configuration text that start() hands the engine, with the injected
// statistics API (and dial) inbounds; exposed for tests and the benchmark.
struct Injected {
    Json config;
    int apiPort = 0;
    // With probe outbounds, the API's SOCKS account (its port is apiPort);
    // without, no user: the API inbound forwards to the API at once.
    SocksAccount api;
    SocksAccount dial; // port 0 without a dial inbound
    std::map<std::string, SocksAccount> probes; // by outbound tag
    std::vector<std::string> ownInbounds; // tags of the inbounds added here
    std::vector<int> readyPorts; // loopback ports that answer once it runs
};
Injected inject(const Json &config, const StartOptions &options);
// The same on the given loopback ports (the API's, the dial inbound's and
// the probes', all different); a missing one is -1.
Injected inject(const Json &config, const StartOptions &options, const std::vector<int> &ports);
// How many ports inject takes.
constexpr size_t kInjectedPorts = 3;

} // namespace tavrine::engine
