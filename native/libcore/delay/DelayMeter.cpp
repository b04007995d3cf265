#include "delay/DelayMeter.h"

#include "engine/CertificateCheck.h"
#include "engine/ConfigChain.h"
#include "delay/DelayFailure.h"
#include "engine/DirectMark.h"
#include "engine/EngineBudget.h"
#include "engine/Engine.h"

#include <algorithm>
#include <set>
#include <sys/socket.h>

namespace tavrine::delay {

namespace {

using Clock = std::chrono::steady_clock;

bool namesTunIn(const Json &inboundTag)
{
    if (inboundTag.is_string())
        return inboundTag.get<std::string>() == "tun-in";
    if (inboundTag.is_array())
        return std::any_of(inboundTag.begin(), inboundTag.end(),
                           [](const Json &t) { return t.is_string() && t.get<std::string>() == "tun-in"; });
    return false;
}

bool carriesTcp(const Json &network)
{
    if (!network.is_string())
        return true;
    const std::string n = network.get<std::string>();
    return n.empty() || n.find("tcp") != std::string::npos;
}

// A policy that only switches the engine's traffic counters on changes no
// connection: every configuration the desktop sends has one.
bool onlyStatistics(const Json &policy)
{
    if (!policy.is_object())
        return false;
    for (auto it = policy.begin(); it != policy.end(); ++it)
        if (it.key() != "system")
            return false;
    return true;
}

// The outbound under test and those it leaves through (proxySettings, a
// dialer proxy), in the loaded configuration: all a slot needs. The rest
// (direct, block, the DNS outbound and the pieces the DNS chain added for
// it) is never reached from tun-in once routing sends it all to the test.
// Empty when the test leaves through a loopback outbound.
Json measuredOutbounds(const Json &outbounds, const std::string &tag, size_t &target)
{
    const auto find = [&](const std::string &t) -> const Json * {
        for (const auto &o : outbounds)
            if (o.is_object() && textOf(o, "tag") == t)
                return &o;
        return nullptr;
    };
    Json out = Json::array();
    std::set<std::string> taken;
    std::vector<std::string> next {tag};
    while (!next.empty()) {
        const std::string t = next.back();
        next.pop_back();
        const Json *o = t.empty() ? nullptr : find(t);
        if (!o || !taken.insert(t).second)
            continue;
        // Traffic that comes back in through a loopback outbound needs the
        // configuration's own routing, which a slot doesn't have.
        if (textOf(*o, "protocol") == "loopback")
            return Json::array();
        out.push_back(*o);
        if (o->contains("proxySettings") && (*o)["proxySettings"].is_object())
            next.push_back(textOf((*o)["proxySettings"], "tag"));
        if (o->contains("streamSettings") && (*o)["streamSettings"].is_object()
            && (*o)["streamSettings"].contains("sockopt"))
            next.push_back(textOf((*o)["streamSettings"]["sockopt"], "dialerProxy"));
    }
    target = 0;
    return out;
}

std::string deadlineError(const std::string &method, const std::string &url)
{
    return (method == "HEAD" ? "head \"" : "get \"") + url + "\": context deadline exceeded";
}

std::string proxyUrl(const SocksAccount &via)
{
    // The engine resolves the name, as a dial through it would.
    return "socks5h://" + via.user + ":" + via.password + "@127.0.0.1:" + std::to_string(via.port);
}

// The engine's word on a failure stays in its log, and it says nothing to
// the client behind it. A refused certificate, read from an engine's own
// handshake, comes first; then the server is asked whether it takes a plain
// connection at all, and a refused or reset one or a name that doesn't
// resolve replaces the bare HTTP error. Nothing but the connect goes to it.
void nameFailure(const Json &outbound, Deadline deadline, std::string &error)
{
    if (error.empty())
        return;
    // The engine retries a refused dial for about three seconds, so a
    // refusing server often looks like a time-out: the server is asked for
    // at least this long past the deadline (the desktop waits 9 s longer).
    constexpr std::chrono::milliseconds kAfterDeadline {1000};
    deadline = std::max(deadline, Clock::now() + kAfterDeadline);
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    if (engine::decidesCertificate(outbound)) {
        const engine::EngineBudget::Held place(engine::delayEngines());
        if (std::string problem = engine::certificateProblem(outbound, left()); !problem.empty()) {
            error = problem;
            return;
        }
    }
    // Beside any running TUN, as the engine's own dials go.
    std::function<void(int)> control;
    if (engine::canMarkSockets())
        control = [mark = engine::directMark()](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark); };
    if (ProbeTarget target; probeTarget(outbound, target))
        if (std::string problem = probeFailure(target, left(), control); !problem.empty())
            error = problem;
}

} // namespace

bool refused(const http::Result &result)
{
    return !result.ok() && !result.timedOut;
}

bool poolTarget(const Json &config, size_t &target)
{
    static const std::set<std::string> topLevel = {"log", "outbounds", "routing"};
    static const std::set<std::string> ruleKeys = {"type",       "network",     "ruleTag",
                                                   "inboundTag", "outboundTag", "balancerTag"};
    if (!config.is_object())
        return false;
    for (auto it = config.begin(); it != config.end(); ++it)
        if (!topLevel.count(it.key()) && !(it.key() == "inbounds" && it->is_array() && it->empty())
            && !(it.key() == "policy" && onlyStatistics(*it)))
            return false;
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array() || outbounds->empty())
        return false;
    for (const auto &o : *outbounds)
        if (!o.is_object())
            return false;
    target = 0;
    const auto routing = config.find("routing");
    if (routing == config.end())
        return true;
    if (!routing->is_object())
        return false;
    const auto rules = routing->find("rules");
    if (rules == routing->end())
        return true;
    if (!rules->is_array())
        return false;
    for (const auto &rule : *rules) {
        if (!rule.is_object())
            return false;
        if (rule.contains("inboundTag") && !namesTunIn(rule["inboundTag"]))
            continue;
        if (rule.contains("network") && !carriesTcp(rule["network"]))
            continue;
        for (auto it = rule.begin(); it != rule.end(); ++it)
            if (!ruleKeys.count(it.key()))
                return false; // it depends on the destination
        const auto tag = rule.find("outboundTag");
        if (tag == rule.end() || !tag->is_string())
            return false; // a balancer chooses
        for (size_t i = 0; i < outbounds->size(); ++i) {
            const Json &o = (*outbounds)[i];
            if (o.contains("tag") && o["tag"] == *tag) {
                target = i;
                return true;
            }
        }
        return false;
    }
    return true;
}

int64_t measureDelayVia(Deadline deadline, const SocksAccount &via, const std::string &url,
                        const std::string &httpMethod, int32_t mode, const std::string &fallbackUrl, std::string &error)
{
    http::Client client;
    http::Options options;
    options.method = httpMethod == "HEAD" ? "HEAD" : "GET";
    options.proxy = proxyUrl(via);
    options.freshConnection = mode != 2;
    const int requests = mode == 1 || mode == 2 ? 2 : 1;
    const auto discard = [](std::string_view) { return true; };
    const auto send = [&](const std::string &target) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            http::Result expired;
            expired.timedOut = true;
            expired.error = deadlineError(options.method, target);
            return expired;
        }
        options.timeout = left;
        return client.perform(target, options, discard);
    };
    std::string current = url;
    int64_t best = -1;
    for (int i = 0; i < requests; ++i) {
        auto started = Clock::now();
        http::Result r = send(current);
        if (!r.ok() && i == 0 && current != fallbackUrl && refused(r)) {
            current = fallbackUrl;
            started = Clock::now();
            r = send(current);
        }
        if (!r.ok()) {
            if (best >= 0)
                return best;
            error = r.error;
            return -1;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        const int64_t took = std::max<int64_t>(1, ms);
        best = best < 0 ? took : std::min(best, took);
    }
    return best;
}

DelayMeter::DelayMeter(Options options)
    : m_options(std::move(options))
    , m_pool(m_options.pool)
{ }

int64_t DelayMeter::measure(const DelayRequest &request, std::string &error)
{
    if (request.timeoutMs <= 0) {
        error = "delay timeout must be positive";
        return -1;
    }
    // Building the instance counts against the time-out but doesn't watch
    // it; the requests get what is left.
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
    // Parsed once: the chain rewrites a copy, and the pool reads the
    // configuration as it came.
    Json sent;
    if (!parseObject(request.config, sent, error))
        return -1;
    engine::Config loaded;
    if (error = loadEngineTree(sent, loaded); !error.empty())
        return -1;
    size_t target = 0;
    if (m_options.usePool) {
        // Whether it fits is read from the configuration as sent: the DNS
        // chain's loopback pieces serve only its DNS outbound, which the
        // test's routing never reaches. What is measured is the outbound as
        // the chain made it.
        if (poolTarget(sent, target)) {
            const std::string tag = textOf(sent["outbounds"][target], "tag");
            const Json outbounds = tag.empty() ? Json::array({sent["outbounds"][target]})
                                               : measuredOutbounds(loaded.json["outbounds"], tag, target);
            if (!outbounds.empty()) {
                std::unique_ptr<DelayPool::Lease> lease;
                if (error = m_pool.lease(outbounds, target, lease); !error.empty())
                    return -1;
                const int64_t ms = measureDelayVia(deadline, lease->account(), request.url, request.httpMethod,
                                                   request.mode, m_options.fallbackProbeUrl, error);
                if (ms < 0)
                    nameFailure(outbounds[target], deadline, error);
                return ms;
            }
        }
    }
    bool measured = false;
    const int64_t ms = [&]() -> int64_t {
        const engine::EngineBudget::Held place(engine::delayEngines());
        // The wait for a place counts against the time-out; an engine
        // started after it would have no time left for the request.
        if (Clock::now() >= deadline) {
            error = deadlineError(request.httpMethod == "HEAD" ? "HEAD" : "GET", request.url);
            return -1;
        }
        engine::StartOptions options;
        options.dialInbound = true;
        auto instance = engine::start(loaded, options, error);
        if (!instance)
            return -1;
        measured = true;
        const int64_t took = measureDelayVia(deadline, instance->dialAccount(), request.url, request.httpMethod,
                                             request.mode, m_options.fallbackProbeUrl, error);
        instance->close();
        return took;
    }();
    if (ms < 0 && measured) {
        // Only which outbound carries the test matters here, not whether the
        // rest (a policy, a DNS section) would fit a slot.
        Json routes = Json::object();
        for (const char *key : {"outbounds", "routing"})
            if (loaded.json.contains(key))
                routes[key] = loaded.json[key];
        if (poolTarget(routes, target))
            nameFailure(loaded.json["outbounds"][target], deadline, error);
    }
    return ms;
}

} // namespace tavrine::delay
