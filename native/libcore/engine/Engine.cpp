#include "engine/Engine.h"

#include "BuiltPaths.h"
#include "base/ConfinedAccount.h"
#include "engine/DirectMark.h"
#include "engine/EngineTun.h"
#include "tun/Forwarder.h"
#include "tun/TunLink.h"
#include "base/ProtoWire.h"
#include "base/Text.h"
#include "base/Tags.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <linux/capability.h>
#include <mutex>
#include <net/if.h>
#include <set>

namespace tavrine::engine {

namespace {

// The engine reads its variables under both spellings.
constexpr const char *kEnvPrefixes[] = {"xray.", "XRAY_"};
constexpr const char *kAssetVariable = "xray.location.asset";
constexpr std::chrono::milliseconds kStartLimit {15000};
constexpr std::chrono::milliseconds kCheckLimit {30000};
// The engine makes its TUN while it builds its inbounds, before it answers.
constexpr std::chrono::milliseconds kTunAppears {5000};
constexpr const char *kNoDnsPort = "engine: no free loopback port for the DNS outbound";

// Guards the settings below: the asset folder, the program, the service's
// restriction and the bound interface.
std::mutex g_settingsMutex;
std::string g_assetFolder;
std::string g_program;
bool g_restricted = false;
std::string g_boundInterface;

bool namesTunIn(const Json &inboundTag)
{
    if (inboundTag.is_string())
        return inboundTag.get<std::string>() == "tun-in";
    if (inboundTag.is_array())
        for (const auto &t : inboundTag)
            if (t.is_string() && t.get<std::string>() == "tun-in")
                return true;
    return false;
}

// How many engine checks run at once: each is a whole engine process, and
// requests come in parallel. The slots are shared by owner (the user who
// asked): one owner holds at most all but one, so another's check starts at
// once however many the first sends, and a freed slot goes to the waiting
// owner that holds the fewest, first come first among equals.
constexpr int kConcurrentChecks = 4;
constexpr int kChecksPerOwner = kConcurrentChecks > 1 ? kConcurrentChecks - 1 : 1;

class CheckSlots {
public:
    struct Held {
        Held(CheckSlots &slots, uint32_t owner)
            : m_slots(slots)
            , m_owner(owner)
        {
            m_slots.acquire(m_owner);
        }
        ~Held() { m_slots.release(m_owner); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        CheckSlots &m_slots;
        uint32_t m_owner;
    };

    void acquire(uint32_t owner)
    {
        std::unique_lock lock(m_mutex);
        const uint64_t ticket = ++m_lastTicket;
        m_waiting.push_back({owner, ticket});
        m_turn.wait(lock, [&] { return next() == ticket; });
        std::erase_if(m_waiting, [&](const Waiter &w) { return w.ticket == ticket; });
        ++m_used;
        ++m_held[owner];
        // Another owner may go as well.
        m_turn.notify_all();
    }
    void release(uint32_t owner)
    {
        std::lock_guard lock(m_mutex);
        --m_used;
        if (const auto it = m_held.find(owner); it != m_held.end() && --it->second == 0)
            m_held.erase(it);
        m_turn.notify_all();
    }

private:
    struct Waiter {
        uint32_t owner;
        uint64_t ticket;
    };

    int heldBy(uint32_t owner) const
    {
        const auto it = m_held.find(owner);
        return it == m_held.end() ? 0 : it->second;
    }
    // The ticket whose turn it is; 0 while none may go.
    uint64_t next() const
    {
        if (m_used >= kConcurrentChecks)
            return 0;
        const Waiter *best = nullptr;
        int bestHeld = 0;
        for (const Waiter &w : m_waiting) {
            const int held = heldBy(w.owner);
            if (held < kChecksPerOwner && (!best || held < bestHeld)) {
                best = &w;
                bestHeld = held;
            }
        }
        return best ? best->ticket : 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_turn;
    int m_used = 0;
    uint64_t m_lastTicket = 0;
    std::vector<Waiter> m_waiting; // in the order they came
    std::map<uint32_t, int> m_held;
};

CheckSlots g_checkSlots;

// The sections start() adds to, and the JSON type the engine reads each as;
// null reads as absent.
struct Section {
    const char *name;
    bool (*typed)(const Json &);
};
const Section kInjectedSections[] = {
    {"inbounds", [](const Json &v) { return v.is_array(); }},
    {"routing", [](const Json &v) { return v.is_object(); }},
    {"stats", [](const Json &v) { return v.is_object(); }},
    {"api", [](const Json &v) { return v.is_object(); }},
};

// The first section that start() would have to replace to add its own
// pieces, or empty.
std::string wrongTypedSection(const Json &config)
{
    for (const Section &s : kInjectedSections) {
        const auto it = config.find(s.name);
        if (it != config.end() && !it->is_null() && !s.typed(*it))
            return s.name;
    }
    const auto routing = config.find("routing");
    if (routing != config.end() && routing->is_object()) {
        const auto rules = routing->find("rules");
        if (rules != routing->end() && !rules->is_null() && !rules->is_array())
            return "routing.rules";
    }
    const auto api = config.find("api");
    if (api != config.end() && api->is_object()) {
        const auto tag = api->find("tag");
        if (tag != api->end() && !tag->is_null() && !tag->is_string())
            return "api.tag";
    }
    return {};
}

bool fromHex(std::string_view digits, std::string &out)
{
    if (digits.size() % 2 != 0)
        return false;
    out.clear();
    out.reserve(digits.size() / 2);
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = value(digits[i]), lo = value(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(char(hi * 16 + lo));
    }
    return true;
}

// A port number in its range, whatever address it is on.
bool isPortNumber(const Json &port)
{
    return port.is_number_unsigned() && port.get<uint64_t>() >= 1 && port.get<uint64_t>() <= 65535;
}

// Whether the configuration has a TUN inbound or an outbound that marks its
// sockets.
bool makesTunOrMarks(const Json &config)
{
    if (const auto in = config.find("inbounds"); in != config.end() && in->is_array())
        for (const auto &e : *in)
            if (e.is_object() && e.value("protocol", Json()) == "tun")
                return true;
    if (const auto out = config.find("outbounds"); out != config.end() && out->is_array())
        for (const auto &e : *out)
            if (e.is_object() && e.contains("streamSettings") && e["streamSettings"].is_object()
                && e["streamSettings"].contains("sockopt") && e["streamSettings"]["sockopt"].is_object()
                && e["streamSettings"]["sockopt"].contains("mark"))
                return true;
    return false;
}

// Every loopback port a start (or a check) chooses itself, found free
// together so that none is chosen twice: the DNS outbounds'
// (kDnsPortsPerPlan each) and the injected ones.
struct OwnPorts {
    std::vector<int> dns;
    std::vector<int> injected;
};

bool chooseOwnPorts(const FreePorts &freePorts, size_t dnsPlans, OwnPorts &out)
{
    const size_t dnsCount = kDnsPortsPerPlan * dnsPlans;
    const std::vector<int> ports = engine::chooseOwnPorts(freePorts, dnsCount + kInjectedPorts);
    if (ports.empty())
        return false;
    out.dns.assign(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(dnsCount));
    out.injected.assign(ports.begin() + static_cast<std::ptrdiff_t>(dnsCount), ports.end());
    return true;
}

} // namespace

std::string engineReason(const std::string &output)
{
    // A configuration of the wrong shape makes the engine panic: its cause
    // is on the "panic:" line, and the stack trace after it says nothing a
    // user could act on.
    for (size_t at = 0; (at = output.find("panic: ", at)) != std::string::npos; at += 7) {
        if (at != 0 && output[at - 1] != '\n')
            continue;
        const auto nl = output.find('\n', at);
        const std::string_view line =
            trim(std::string_view(output).substr(at + 7, nl == std::string::npos ? std::string::npos : nl - at - 7));
        if (!line.empty())
            return std::string(line);
    }
    // The engine program says what ended it on the line before its failure
    // line; the engine's log lines from other threads never come between.
    std::vector<std::string_view> lines;
    for (std::string_view rest = output; !rest.empty();) {
        const auto nl = rest.find('\n');
        if (const std::string_view line = trim(rest.substr(0, nl)); !line.empty())
            lines.push_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    for (size_t i = lines.size(); i-- > 0;)
        if (isFailureLine(lines[i])) {
            if (i > 0 && !isFailureLine(lines[i - 1]))
                return std::string(lines[i - 1]);
            break;
        }
    // Otherwise the last meaningful line.
    for (size_t i = lines.size(); i-- > 0;)
        if (!isFailureLine(lines[i]))
            return std::string(lines[i]);
    return {};
}

std::string load(const std::string &text, Config &out)
{
    Json config;
    std::string error;
    if (!parseObject(text, config, error))
        return error;
    return load(std::move(config), out);
}

std::string load(Json config, Config &out)
{
    // Worded as the parser words it, for a text that held no object.
    if (!config.is_object())
        return std::string("json: not an object but ") + config.type_name();
    for (auto it = config.begin(); it != config.end();) {
        if (startsWith(it.key(), "tavrine"))
            it = config.erase(it);
        else
            ++it;
    }
    if (auto e = realiseDnsOutbounds(config, out.dns); !e.empty())
        return e;
    if (auto e = realiseTunInbound(config, out.tun); !e.empty())
        return e;
    out.json = std::move(config);
    return {};
}

void setAssetFolder(const std::string &folder)
{
    std::lock_guard lock(g_settingsMutex);
    g_assetFolder = folder;
}

std::string assetFolder()
{
    std::lock_guard lock(g_settingsMutex);
    return g_assetFolder;
}

void setProgram(const std::string &path)
{
    std::lock_guard lock(g_settingsMutex);
    g_program = path;
}

void setRestricted(bool restricted)
{
    std::lock_guard lock(g_settingsMutex);
    g_restricted = restricted;
}

void setBoundInterface(const std::string &name)
{
    std::lock_guard lock(g_settingsMutex);
    g_boundInterface = name;
}

std::string program()
{
    std::lock_guard lock(g_settingsMutex);
    return g_program.empty() ? std::string(TAVRINE_ENGINE_BUILT) : g_program;
}

SpawnSpec command(std::vector<std::string> args)
{
    SpawnSpec launch;
    launch.argv.push_back(program());
    // A failure then ends with the line failureOf reads.
    launch.argv.push_back("-failure-line");
    for (auto &a : args)
        launch.argv.push_back(std::move(a));
    if (std::lock_guard lock(g_settingsMutex); g_restricted) {
        launch.argv.insert(launch.argv.end(), {"-restricted", "-mark=" + std::to_string(directMark())});
        if (!g_boundInterface.empty())
            launch.argv.push_back("-interface=" + g_boundInterface);
    }
    // The engine's own variables come from us alone: no inherited TUN
    // descriptor or asset folder.
    for (const auto &e : processEnvironment())
        if (!startsWith(e, kEnvPrefixes[0]) && !startsWith(e, kEnvPrefixes[1]))
            launch.env.push_back(e);
    const std::string folder = assetFolder();
    if (!folder.empty())
        launch.env.push_back(std::string(kAssetVariable) + "=" + folder);
    confine(launch, 0);
    return launch;
}

std::string version(std::string &error)
{
    static std::mutex mutex;
    static std::string cached;
    std::lock_guard lock(mutex);
    if (!cached.empty())
        return cached;
    const RunResult r = runToEnd(command({"-version"}), {}, std::chrono::milliseconds(10000));
    if (!r.error.empty()) {
        error = "engine version: " + r.error;
        return {};
    }
    // "engine 26.3.27"
    const auto space = r.output.find(' ');
    if (space != std::string::npos) {
        int parts[3];
        if (std::sscanf(r.output.c_str() + space + 1, "%d.%d.%d", &parts[0], &parts[1], &parts[2]) == 3) {
            cached = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
            return cached;
        }
    }
    error = "engine version: unexpected output " + quote(engineReason(r.output));
    return {};
}

std::string name()
{
    return "tavrine-engine";
}

std::string check(const Config &config, uint32_t owner)
{
    // A check writes no log file: those belong to the running engine (and
    // a confined engine may not make them).
    Json checked = config.json;
    if (const auto log = checked.find("log"); log != checked.end() && log->is_object()) {
        log->erase("access");
        log->erase("error");
    }
    // The DNS outbounds' ports are never bound by a check, but the engine
    // reads them.
    if (!config.dns.empty()) {
        std::vector<DnsOutboundPlan> plans = config.dns;
        OwnPorts ports;
        if (!chooseOwnPorts(freeLoopbackPorts, plans.size(), ports))
            return kNoDnsPort;
        placeDnsPorts(checked, plans, ports.dns);
    }
    const RunResult r = [&] {
        const CheckSlots::Held slot(g_checkSlots, owner);
        std::vector<std::string> args = {"-test", "-config", "stdin:"};
        if (config.ipv6Names)
            args.push_back("-ipv6-names");
        return runToEnd(command(std::move(args)), compact(checked), kCheckLimit);
    }();
    if (!r.error.empty())
        return "engine: " + r.error;
    if (r.exitCode == 0)
        return {};
    const std::string reason = engineReason(r.output);
    return "engine: " + (reason.empty() ? "check failed with code " + std::to_string(r.exitCode) : reason);
}

Injected inject(const Json &source, const StartOptions &options)
{
    // The injected ports must differ: found apart, they can be the same.
    std::vector<int> ports = freeLoopbackPorts(kInjectedPorts);
    ports.resize(kInjectedPorts, -1);
    return inject(source, options, ports);
}

Injected inject(const Json &source, const StartOptions &options, const std::vector<int> &ports)
{
    Injected out;
    Json config = source;
    std::set<std::string> tags = inboundAndOutboundTags(config);

    Json &api = config["api"];
    if (!api.is_object())
        api = Json::object();
    std::string apiTag = api.contains("tag") && api["tag"].is_string() ? api["tag"].get<std::string>() : "";
    if (apiTag.empty())
        apiTag = uniqueTag("tavrine-api", tags);
    api["tag"] = apiTag;
    // Only the statistics service on an open port: the others would let any
    // local user change the running engine through it. The routing service
    // comes only behind an account.
    const bool control = !options.probeOutbounds.empty();
    api["services"] = control ? Json::array({"StatsService", "RoutingService"}) : Json::array({"StatsService"});
    if (!config.contains("stats") || !config["stats"].is_object())
        config["stats"] = Json::object();

    Json &inbounds = config["inbounds"];
    if (!inbounds.is_array())
        inbounds = Json::array();
    // The local proxy inbounds the caller will use at once must answer
    // before the instance counts as started; the engine opens its inbounds
    // in no fixed order.
    for (const auto &in : inbounds) {
        if (!in.is_object() || !in.contains("port") || !isPortNumber(in["port"]))
            continue;
        // Values of the wrong type are the engine's to refuse, by name.
        const std::string proto =
            in.contains("protocol") && in["protocol"].is_string() ? in["protocol"].get<std::string>() : "";
        const std::string listen =
            in.contains("listen") && in["listen"].is_string() ? in["listen"].get<std::string>() : "";
        if ((proto == "socks" || proto == "http")
            && (listen.empty() || listen == "127.0.0.1" || listen == "0.0.0.0" || listen == "::"))
            out.readyPorts.push_back(in["port"].get<int>());
    }
    Json &routing = config["routing"];
    if (!routing.is_object())
        routing = Json::object();
    Json &rules = routing["rules"];
    if (!rules.is_array())
        rules = Json::array();

    out.apiPort = ports.empty() ? -1 : ports[0];
    out.readyPorts.push_back(out.apiPort);
    const std::string apiIn = uniqueTag("tavrine-api-in", tags);
    out.ownInbounds.push_back(apiIn);
    if (control) {
        out.api = {out.apiPort, randomHex(8), randomHex(16)};
        inbounds.push_back(accountsInbound(apiIn, out.apiPort, Json::array({accountJson(out.api)})));
    } else {
        out.api.port = out.apiPort;
        inbounds.push_back({{"tag", apiIn},
                            {"protocol", "dokodemo-door"},
                            {"listen", "127.0.0.1"},
                            {"port", out.apiPort},
                            {"settings", {{"address", "127.0.0.1"}}}});
    }
    Json newRules = Json::array();
    newRules.push_back({{"type", "field"}, {"inboundTag", Json::array({apiIn})}, {"outboundTag", apiTag}});
    if (control) {
        // One inbound for all probes: the account a connection logs in with
        // is its user, and a rule per user forces that user's outbound.
        const int probePort = ports.size() < 3 ? -1 : ports[2];
        out.readyPorts.push_back(probePort);
        const std::string probeIn = uniqueTag("tavrine-probe-in", tags);
        out.ownInbounds.push_back(probeIn);
        Json accounts = Json::array();
        for (const auto &tag : options.probeOutbounds) {
            if (out.probes.count(tag))
                continue;
            SocksAccount a {probePort, randomHex(8), randomHex(16)};
            accounts.push_back(accountJson(a));
            newRules.push_back({{"type", "field"},
                                {"inboundTag", Json::array({probeIn})},
                                {"user", Json::array({a.user})},
                                {"outboundTag", tag}});
            out.probes[tag] = std::move(a);
        }
        inbounds.push_back(accountsInbound(probeIn, probePort, accounts));
    }

    if (options.dialInbound) {
        out.dial.port = ports.empty() ? -1 : ports[1];
        out.readyPorts.push_back(out.dial.port);
        out.dial.user = randomHex(8);
        out.dial.password = randomHex(16);
        const std::string dialIn = uniqueTag("tavrine-dial-in", tags);
        out.ownInbounds.push_back(dialIn);
        inbounds.push_back(accountsInbound(dialIn, out.dial.port, Json::array({accountJson(out.dial)})));
        // The dial inbound routes exactly like tun-in.
        for (auto &rule : rules) {
            if (!rule.is_object() || !rule.contains("inboundTag") || !namesTunIn(rule["inboundTag"]))
                continue;
            Json &t = rule["inboundTag"];
            if (t.is_string())
                t = Json::array({t});
            t.push_back(dialIn);
        }
    }
    for (auto &r : rules)
        newRules.push_back(std::move(r));
    rules = std::move(newRules);
    out.config = std::move(config);
    return out;
}

Json accountJson(const SocksAccount &account)
{
    return {{"user", account.user}, {"pass", account.password}};
}

Json accountsInbound(const std::string &tag, int port, const Json &accounts)
{
    return {{"tag", tag},
            {"protocol", "socks"},
            {"listen", "127.0.0.1"},
            {"port", port},
            {"settings", {{"auth", "password"}, {"udp", false}, {"accounts", accounts}}}};
}

std::string portClashError(int port)
{
    return "engine: failed to listen on 127.0.0.1:" + std::to_string(port) + ": address already in use";
}

bool isPortClash(const std::string &error, int port)
{
    return error.find("address already in use") != std::string::npos
        && (port == 0 || error.find("127.0.0.1:" + std::to_string(port) + ":") != std::string::npos);
}

// Starts a responder for each plan, on the ports they were given; false
// with the error when one can't listen.
static bool startResponders(const std::vector<DnsOutboundPlan> &plans,
                            std::vector<std::unique_ptr<dns::Responder>> &out, std::string &error)
{
    out.clear();
    for (const auto &plan : plans) {
        dns::ResponderSetup setup = plan.setup;
        setup.log = [tag = plan.tag](const std::string &line) {
            writeAll(2, "dns outbound " + tag + ": " + line + "\n");
        };
        auto responder = dns::Responder::start(std::move(setup), error);
        if (!responder) {
            error = "engine: DNS outbound: " + error;
            return false;
        }
        out.push_back(std::move(responder));
    }
    return true;
}

// The TUN's notes (what the machine refused and was left out), a line each
// on the core's log.
static void logLines(std::string_view text)
{
    for (std::string_view rest = text; !rest.empty();) {
        const auto nl = rest.find('\n');
        writeAll(2, std::string(rest.substr(0, nl)) + "\n");
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
}

namespace {

// The ports of ours the engine itself binds: a clash on one of them is
// worth another try, one on a port of the user's is not.
std::vector<int> enginePortsOfOurs(const Injected &injected, const std::vector<DnsOutboundPlan> &plans)
{
    std::vector<int> own = dnsInboundPorts(plans);
    own.push_back(injected.apiPort);
    if (injected.dial.port > 0)
        own.push_back(injected.dial.port);
    if (!injected.probes.empty())
        own.push_back(injected.probes.begin()->second.port);
    return own;
}

// The configuration as every engine of ours runs it: beside a TUN, whoever
// made it and whenever it comes up (the running engine's, a delay
// measurement's and a relay's alike), with the engine's own TUN inbound in
// place of the forwarder's SOCKS inbound.
std::string prepareConfig(const Config &config, const StartOptions &options, Json &json)
{
    // Adding our pieces to a section of the wrong type would replace what
    // the user wrote; the check names what the engine makes of it instead.
    if (const std::string section = wrongTypedSection(config.json); !section.empty()) {
        std::string error = check(config);
        if (error.empty())
            error = "engine: " + section + " has the wrong type";
        return error;
    }
    json = config.json;
    if (config.tun && options.tun && config.tun->stack == TunStack::Engine) {
        // Never another program's interface: the engine would attach to
        // someone else's persistent TUN and take over its traffic.
        if (::if_nametoindex(config.tun->forwarder.name.c_str()) != 0)
            return "tun: an interface named " + config.tun->forwarder.name + " already exists";
        for (auto &in : json["inbounds"])
            if (in.is_object() && textOf(in, "protocol") == "socks" && in.value("port", 0) == config.tun->forwarder.socks.port)
                in = config.tun->engineInbound;
    }
    if (canMarkSockets())
        markOutbounds(json, directMark());
    return {};
}

// A local port that already answers belongs to someone else, said without
// starting an engine to fail on it: on a port of the user's that is the
// answer, on one of ours (whichever it is) a clash to try again on fresh
// ports.
PortTry portsTaken(const Injected &injected, const std::vector<int> &own)
{
    const auto ours = [&](int port) { return std::find(own.begin(), own.end(), port) != own.end(); };
    for (const int port : injected.readyPorts)
        if (!ours(port) && loopbackPortAnswers(port))
            return {portClashError(port)};
    for (const int port : own)
        if (loopbackPortAnswers(port))
            return {portClashError(port), true};
    return {};
}

// Starts the engine program on a configuration that is whole as it stands;
// the child once the engine itself listens on the loopback readyPorts, else
// null with the error and what the failure was. Nothing is left running on
// failure.
std::unique_ptr<Child> launchChild(const Json &config, std::vector<int> readyPorts,
                                   const std::vector<std::string> &args, std::string &error, Failure &failure)
{
    failure = {};
    std::vector<std::string> argv = {"-config", "stdin:"};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnSpec engineRun = command(std::move(argv));
    // A TUN inbound makes its interface and marked outbounds pass by it:
    // both need CAP_NET_ADMIN; nothing else the engine does needs a right.
    uint64_t capabilities = makesTunOrMarks(config) ? capabilityBit(CAP_NET_ADMIN) : 0;
    // The program behind a connection is found in the other processes'
    // /proc entries, which only these open.
    if (routesByProgram(config))
        capabilities |= capabilityBit(CAP_SYS_PTRACE) | capabilityBit(CAP_DAC_READ_SEARCH);
    confine(engineRun, capabilities);
    const std::string text = compact(config);
    auto process = ChildProcess::spawn(engineRun, error);
    if (!process) {
        error = "engine: " + error;
        return nullptr;
    }
    // The configuration holds credentials: it goes over a pipe, never to a
    // file.
    const bool written = process->writeInput(text);
    process->closeInput();
    auto child = std::make_unique<Child>(std::move(process));
    error = child->waitReady(std::move(readyPorts), kStartLimit);
    if (!error.empty()) {
        failure = child->failure();
        return nullptr;
    }
    if (!written) {
        error = "engine: could not hand over the configuration";
        return nullptr;
    }
    return child;
}

// One try at the engine and its DNS responders on fresh ports of ours,
// placed in a fresh copy of the prepared configuration and of the plans;
// parts holds what the try started.
PortTry startOnce(const Config &config, const StartOptions &options, const Json &prepared, Instance::Parts &parts)
{
    // What an earlier try left goes first, so its ports are free.
    parts = {};
    std::vector<DnsOutboundPlan> plans = config.dns;
    OwnPorts ports;
    if (!chooseOwnPorts(options.freePorts, plans.size(), ports))
        return {plans.empty() ? "engine: no free loopback port" : kNoDnsPort};
    Json json = prepared;
    placeDnsPorts(json, plans, ports.dns);
    // The DNS responders listen before the engine can send them anything.
    std::string error;
    if (!startResponders(plans, parts.dns, error))
        return {error, error.find(std::strerror(EADDRINUSE)) != std::string::npos};
    Injected injected = inject(json, options, ports.injected);
    const std::vector<int> own = enginePortsOfOurs(injected, plans);
    if (PortTry taken = portsTaken(injected, own); !taken.error.empty())
        return taken;
    std::vector<std::string> args;
    if (config.ipv6Names)
        args.push_back("-ipv6-names");
    Failure failure;
    parts.child = launchChild(injected.config, injected.readyPorts, args, error, failure);
    if (!parts.child)
        return {error, std::any_of(own.begin(), own.end(), [&](int port) { return failure.clashesOn(port); })};
    parts.api = injected.api;
    parts.dial = injected.dial;
    parts.probes = std::move(injected.probes);
    parts.ownInbounds = std::move(injected.ownInbounds);
    return {};
}

// Brings up the configuration's TUN beside a started engine: the engine's
// own TUN's routes, or the forwarder.
std::string bringUpTun(const Config &config, const StartOptions &options, Instance::Parts &parts)
{
    if (!config.tun || !options.tun)
        return {};
    std::string error;
    std::string notes;
    parts.tunInbound = *config.tun;
    if (config.tun->stack == TunStack::Engine) {
        parts.tunLink = tun::TunLink::attach(config.tun->forwarder, kTunAppears, error, notes);
        if (!parts.tunLink)
            return error;
        logLines(notes);
        return {};
    }
    parts.forwarder = tun::Forwarder::start(config.tun->forwarder, error);
    if (!parts.forwarder)
        return error;
    logLines(parts.forwarder->notes());
    return {};
}

} // namespace

std::unique_ptr<Instance> start(const Config &config, const StartOptions &options, std::string &error)
{
    Json prepared;
    if (error = prepareConfig(config, options, prepared); !error.empty())
        return nullptr;
    Instance::Parts parts;
    error = retryOnPortClash([&] { return startOnce(config, options, prepared, parts); });
    if (!parts.child)
        return nullptr;
    // A TUN that can't come up takes the engine and its responders with it,
    // as the parts go.
    if (error = bringUpTun(config, options, parts); !error.empty())
        return nullptr;
    return std::make_unique<Instance>(std::move(parts));
}

std::unique_ptr<Instance> launch(const Json &config, int apiPort, const SocksAccount &dial, std::vector<int> readyPorts,
                                 std::string &error)
{
    return launch(config, SocksAccount {apiPort, {}, {}}, dial, std::move(readyPorts), {}, error);
}

std::unique_ptr<Instance> launch(const Json &config, const SocksAccount &api, const SocksAccount &dial,
                                 std::vector<int> readyPorts, const std::vector<std::string> &args, std::string &error)
{
    Failure failure;
    return launch(config, api, dial, std::move(readyPorts), args, error, failure);
}

std::unique_ptr<Instance> launch(const Json &config, const SocksAccount &api, const SocksAccount &dial,
                                 std::vector<int> readyPorts, const std::vector<std::string> &args, std::string &error,
                                 Failure &failure)
{
    Instance::Parts parts;
    parts.child = launchChild(config, std::move(readyPorts), args, error, failure);
    if (!parts.child)
        return nullptr;
    parts.api = api;
    parts.dial = dial;
    return std::make_unique<Instance>(std::move(parts));
}

std::string convertOutbounds(const Json &outbounds, std::map<std::string, std::string> &byTag)
{
    const RunResult r = runToEnd(command({"-convert"}), compact(Json {{"outbounds", outbounds}}), kCheckLimit);
    if (!r.error.empty())
        return "engine: " + r.error;
    // The message comes in hex on a line of its own, beside whatever the
    // engine warned of on the same stream.
    std::string out;
    const std::string_view all = r.output;
    for (size_t at = 0; (at = all.find("outbounds ", at)) != std::string::npos; at += 10) {
        if (at != 0 && all[at - 1] != '\n')
            continue;
        const auto nl = all.find('\n', at);
        const std::string_view digits = all.substr(at + 10, nl == std::string::npos ? std::string::npos : nl - at - 10);
        if (!fromHex(digits, out))
            return "engine: unreadable converted configuration";
    }
    if (r.exitCode != 0) {
        const std::string reason = engineReason(r.output);
        return "engine: " + (reason.empty() ? "conversion failed with code " + std::to_string(r.exitCode) : reason);
    }
    // The engine's configuration message: field 2 holds one outbound each,
    // whose field 1 is its tag.
    proto::Reader message(out);
    proto::Field field;
    while (message.next(field)) {
        if (field.number != 2 || !field.isBytes())
            continue;
        proto::Reader outbound(field.bytes);
        proto::Field inner;
        std::string tag;
        while (outbound.next(inner))
            if (inner.number == 1 && inner.isBytes())
                tag = std::string(inner.bytes);
        byTag[tag] = std::string(field.bytes);
    }
    if (!message.ok())
        return "engine: unreadable converted configuration";
    return {};
}

} // namespace tavrine::engine
