/*
 * Watches an engine's balancers from a thread of its own and overrides a balancer's choice when
 * the servers it uses stop answering. Configuration helpers first turn the balancers and their tag
 * prefixes into groups of outbounds, and start refuses to run unless the API account and the probe
 * accounts of those groups exist. The thread then wakes at a fixed interval, skips the round when
 * the user's uplink hasn't moved, and otherwise probes servers through their SOCKS accounts and
 * sets or clears overrides over the routing API. One cancel flag ends both the waiting and the
 * probes, and the engine instance has to outlive the watcher.
 */
#include "delay/Failover.h"

#include "delay/DelayMeter.h"
#include "base/HttpClient.h"
#include "base/Json.h"
#include "base/Net.h"
#include "base/Text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace tavrine::delay {

namespace {

std::string httpUrl(const Json &v)
{
    if (!v.is_string())
        return {};
    const std::string url = v.get<std::string>();
    return startsWith(url, "http://") || startsWith(url, "https://") ? url : std::string();
}

std::string join(const std::vector<std::string> &parts, const char *separator)
{
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}

// Gives a shared null for a missing key or a parent that is no object, so lookups can be nested
// without checks between them. The result is a reference into v, which has to stay alive while it
// is used.
const Json &at(const Json &v, const char *key)
{
    static const Json none;
    return v.is_object() && v.contains(key) ? v[key] : none;
}

} // namespace

// A text that doesn't parse gives no balancers and the default probe address, never an error.
std::vector<BalancerInfo> failoverTargets(const std::string &config, std::string &probeUrl)
{
    Json root;
    std::string error;
    if (!parseObject(config, root, error)) {
        probeUrl = kDefaultProbeUrl;
        return {};
    }
    return failoverTargetsOf(root, probeUrl);
}

// All or nothing: one entry of the wrong type discards every balancer, also those already read,
// and leaves the default probe address. A missing key reads as null and is accepted.
std::vector<BalancerInfo> failoverTargetsOf(const Json &root, std::string &probeUrl)
{
    probeUrl = kDefaultProbeUrl;
    std::vector<BalancerInfo> out;
    const Json &balancers = at(at(root, "routing"), "balancers");
    if (!balancers.is_null() && !balancers.is_array())
        return {};
    if (balancers.is_array()) {
        for (const auto &b : balancers) {
            if (!b.is_object())
                return {};
            BalancerInfo info;
            const Json &tag = at(b, "tag");
            const Json &selector = at(b, "selector");
            if ((!tag.is_null() && !tag.is_string()) || (!selector.is_null() && !selector.is_array()))
                return {};
            info.tag = tag.is_string() ? tag.get<std::string>() : "";
            if (selector.is_array())
                for (const auto &s : selector) {
                    if (!s.is_string())
                        return {};
                    info.selectors.push_back(s.get<std::string>());
                }
            // A balancer without a tag can't be addressed over the API, and one without selectors
            // has no servers, so both are left out without spoiling the rest.
            if (!info.tag.empty() && !info.selectors.empty())
                out.push_back(std::move(info));
        }
    }
    // The observatory's address wins over the burst observatory's; a value that is no http or
    // https text counts as absent.
    if (auto url = httpUrl(at(at(root, "observatory"), "probeUrl")); !url.empty())
        probeUrl = url;
    else if (auto url2 = httpUrl(at(at(at(root, "burstObservatory"), "pingConfig"), "destination")); !url2.empty())
        probeUrl = url2;
    return out;
}

// Selectors are prefixes, and the result keeps the order of outboundTags without duplicates:
// selector "proxy" on "proxy", "direct", "proxy-2", "proxy" gives "proxy", "proxy-2".
std::vector<std::string> selectOutbounds(const std::vector<std::string> &selectors,
                                         const std::vector<std::string> &outboundTags)
{
    std::vector<std::string> out;
    for (const auto &tag : outboundTags) {
        if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end())
            continue;
        for (const auto &s : selectors)
            if (startsWith(tag, s)) {
                out.push_back(tag);
                break;
            }
    }
    return out;
}

// Selectors of all balancers are pooled, so an outbound shared by two of them appears once.
// EngineHost passes this list to the engine as the outbounds to probe, and start later looks for
// an account for each.
std::vector<std::string> failoverOutbounds(const Json &config, const std::vector<std::string> &outboundTags)
{
    std::string url;
    std::vector<std::string> selectors;
    for (const auto &b : failoverTargetsOf(config, url))
        selectors.insert(selectors.end(), b.selectors.begin(), b.selectors.end());
    return selectOutbounds(selectors, outboundTags);
}

std::vector<std::string> failoverOutbounds(const std::string &config, const std::vector<std::string> &outboundTags)
{
    Json root;
    std::string error;
    return parseObject(config, root, error) ? failoverOutbounds(root, outboundTags) : std::vector<std::string> {};
}

std::unique_ptr<Failover> Failover::start(engine::Instance &instance, const std::string &config,
                                          const std::vector<std::string> &outboundTags, const FailoverTuning &tuning,
                                          std::string &why)
{
    Json root;
    std::string error;
    // An unreadable text is treated as an empty configuration, so the caller gets the "no
    // balancers to watch" reason instead of a parse error.
    if (!parseObject(config, root, error))
        root = Json::object();
    return start(instance, root, outboundTags, tuning, why);
}

std::unique_ptr<Failover> Failover::start(engine::Instance &instance, const Json &config,
                                          const std::vector<std::string> &outboundTags, const FailoverTuning &tuning,
                                          std::string &why)
{
    std::string probeUrl;
    auto balancers = failoverTargetsOf(config, probeUrl);
    if (balancers.empty()) {
        // EngineHost compares this exact text to keep quiet about the ordinary case; changing it
        // here alone would make every such start print a message.
        why = "no balancers to watch";
        return nullptr;
    }
    // Without the routing API behind its account the balancers can't be
    // forced, and without a probe account per server they can't be tested.
    if (instance.apiAccount().user.empty()) {
        why = "the engine's balancers can't be overridden";
        return nullptr;
    }
    for (const auto &b : balancers)
        for (const auto &tag : selectOutbounds(b.selectors, outboundTags))
            if (!instance.probeAccount(tag)) {
                why = "no way to probe " + tag;
                return nullptr;
            }
    std::unique_ptr<Failover> f(
        new Failover(instance, std::move(balancers), std::move(probeUrl), outboundTags, tuning));
    // The thread starts only after the constructor is done, so run finds every member set. It
    // holds a bare pointer, which is why the destructor joins it before the members go.
    f->m_thread = std::thread([w = f.get()] { w->run(); });
    return f;
}

Failover::Failover(engine::Instance &instance, std::vector<BalancerInfo> balancers, std::string probeUrl,
                   std::vector<std::string> outboundTags, FailoverTuning tuning)
    : m_instance(instance)
    , m_balancers(std::move(balancers))
    , m_probeUrl(std::move(probeUrl))
    , m_outboundTags(std::move(outboundTags))
    , m_tuning(std::move(tuning))
    , m_router(std::make_unique<api::RoutingClient>(instance.apiAccount()))
{ }

Failover::~Failover()
{
    stop();
}

void Failover::stop()
{
    {
        // Setting the flag under the mutex keeps the wake-up from falling between waitTick's test
        // of the flag and its sleep, which would delay the stop by a whole interval.
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
    // The joinable test lets stop be called again, as the destructor does after an explicit stop.
    if (m_thread.joinable())
        m_thread.join();
}

void Failover::log(const std::string &line)
{
    if (m_tuning.log) {
        m_tuning.log(line);
        return;
    }
    // In the engine's own form, so the line sits among its warnings.
    char stamp[64];
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    // The date and time take 19 characters and the fraction 7 more, well within the 64 bytes.
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%06lld", static_cast<long long>(micros));
    const std::string text = std::string(stamp) + " [Warning] " + line + "\n";
    if (!m_tuning.errorLog.empty()) {
        // Beside the engine's own lines: it appends to the same file.
        const int fd = ::open(m_tuning.errorLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // When the file can't be opened, a symbolic link at its path included, the line goes to
        // standard error instead.
        if (fd >= 0) {
            writeAll(fd, text);
            ::close(fd);
            return;
        }
    }
    writeAll(2, text);
}

bool Failover::waitTick()
{
    std::unique_lock lock(m_mutex);
    // True when the interval has passed, false as soon as the watcher is cancelled.
    return !m_wake.wait_for(lock, m_tuning.interval, [&] { return m_cancelled.load(); });
}

// Adds up the uplink bytes of the user's inbounds. False means there was nothing to read, which
// run must not mistake for an idle user.
bool Failover::uplink(int64_t &sum)
{
    std::map<std::string, int64_t> counters;
    std::string error;
    sum = 0;
    bool any = false;
    if (!m_instance.counters("inbound>>>", counters, error))
        return false;
    const auto &own = m_instance.ownInbounds();
    for (const auto &[name, value] : counters) {
        if (!startsWith(name, "inbound>>>") || !endsWith(name, ">>>uplink"))
            continue;
        // The watcher's own probes and API calls are no traffic of the user's.
        const std::string tag = name.substr(10, name.find(">>>", 10) - 10);
        if (std::find(own.begin(), own.end(), tag) != own.end())
            continue;
        sum += value;
        any = true;
    }
    return any;
}

void Failover::run()
{
    std::vector<State> states(m_balancers.size());
    // No sum is negative, so the first reading never looks idle.
    int64_t previous = -1;
    while (waitTick()) {
        int64_t sum = 0;
        // Without new uplink bytes the round is skipped and strikes stay as they are. When the
        // counters can't be read, the balancers are checked anyway.
        if (uplink(sum)) {
            const bool idle = sum == previous;
            previous = sum;
            if (idle)
                continue;
        }
        for (size_t i = 0; i < m_balancers.size(); ++i) {
            check(m_balancers[i], states[i]);
            if (m_cancelled)
                return;
        }
        ++m_checksMade;
    }
}

// One round for one balancer: test what it uses now, and only after two failed rounds in a row
// look for the fastest server of the whole group. A group of fewer than two has nothing to switch
// to.
void Failover::check(const BalancerInfo &balancer, State &state)
{
    const std::vector<std::string> group = selectOutbounds(balancer.selectors, m_outboundTags);
    if (group.size() < 2)
        return;
    api::RoutingClient::Balancer info;
    std::vector<std::string> principal;
    std::string current;
    // A failed query leaves both the override and the balancer's own choice empty, so the round
    // goes straight to testing the group.
    if (m_router->balancer(balancer.tag, info).empty()) {
        current = info.override;
        for (const auto &t : info.principal)
            if (!t.empty())
                principal.push_back(t);
    }
    std::vector<std::string> tested;
    if (!current.empty()) {
        ++state.checks;
        // Counts only rounds under an override, starting from 0 at each switch. On the 20th, 40th
        // and so on the balancer's own choice is tried, and if it answers the override is lifted;
        // otherwise the overriding server is tested as usual.
        if (state.checks % 20 == 0 && !principal.empty()
            && std::find(principal.begin(), principal.end(), current) == principal.end() && anyAlive(principal)) {
            m_router->setOverride(balancer.tag, "");
            state.strikes = 0;
            log("failover: " + balancer.tag + " back to its own choice " + join(principal, ", "));
            return;
        }
        tested = {current};
    } else {
        tested = principal;
    }
    if (!tested.empty()) {
        if (anyAlive(tested)) {
            state.strikes = 0;
            return;
        }
        // A first failure only raises strikes to 1 and waits; the second in a row reaches 2 and
        // goes on. A success in between sets it back to 0.
        if (++state.strikes < 2)
            return;
    }
    state.strikes = 0;
    const std::string best = fastest(group);
    // Cancelled probes report failure, so an empty result here could mean a stop rather than dead
    // servers; leaving now keeps the overrides untouched.
    if (m_cancelled)
        return;
    if (!best.empty()) {
        // The server in use has recovered and is the fastest, so the override already stands.
        if (best == current)
            return;
        m_router->setOverride(balancer.tag, best);
        state.checks = 0;
        log("failover: " + balancer.tag + " switched from " + (tested.empty() ? "its fallback" : join(tested, ", "))
            + " to " + best);
        return;
    }
    // With no server answering, an override would only pin the balancer to a dead one.
    if (!current.empty())
        m_router->setOverride(balancer.tag, "");
    log("failover: no server of " + balancer.tag + " answers, leaving it to the balancer");
}

// Up to three tags are all probed; from four on, a random three stand for the rest, which bounds
// the probes of a routine round. The list is taken by value because it is shuffled and cut.
bool Failover::anyAlive(std::vector<std::string> tags)
{
    if (tags.size() >= 4) {
        static thread_local std::mt19937 random {std::random_device {}()};
        std::shuffle(tags.begin(), tags.end(), random);
        tags.resize(3);
    }
    return !fastest(tags).empty();
}

std::string Failover::fastest(const std::vector<std::string> &tags)
{
    // All at once; on equal delays the first to arrive wins.
    std::mutex mutex;
    std::vector<std::pair<std::string, long>> results;
    std::vector<std::thread> probes;
    // One thread per tag, each with its own copy of the tag. The rest is shared by reference,
    // which holds because all threads are joined before the function returns.
    for (const auto &tag : tags)
        probes.emplace_back([&, tag] {
            const long delay = probe(tag);
            std::lock_guard lock(mutex);
            results.emplace_back(tag, delay);
        });
    for (auto &t : probes)
        t.join();
    std::string best;
    long bestDelay = -1;
    // Results lie in order of arrival and -1 marks a failure: 120, -1, 80, 80 picks the first 80.
    // With failures only, the name stays empty.
    for (const auto &[tag, delay] : results)
        if (delay >= 0 && (bestDelay < 0 || delay < bestDelay)) {
            best = tag;
            bestDelay = delay;
        }
    return best;
}

// Milliseconds one request through the outbound's account took, or -1 when it failed, was
// cancelled or has no account.
long Failover::probe(const std::string &tag)
{
    const SocksAccount *account = m_instance.probeAccount(tag);
    if (!account || m_cancelled)
        return -1;
    // Names are resolved by the server's side, as the outbound would.
    http::Options options;
    options.method = "HEAD";
    options.proxy = "socks5h://" + account->user + ":" + account->password + "@127.0.0.1:"
        + std::to_string(account->port);
    options.timeout = m_tuning.probeTimeout;
    options.freshConnection = true;
    options.cancel = &m_cancelled;
    http::Client client;
    auto started = std::chrono::steady_clock::now();
    http::Result r = client.perform(m_probeUrl, options, {});
    // The second address gets one try, and the clock restarts so that the first attempt doesn't
    // count towards the delay.
    if (!r.ok() && !m_cancelled && m_probeUrl != m_tuning.fallbackUrl && refused(r)) {
        started = std::chrono::steady_clock::now();
        r = client.perform(m_tuning.fallbackUrl, options, {});
    }
    if (!r.ok() || m_cancelled)
        return -1;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The cast drops fractions, so an answer within 0.4 ms would read as 0; it is reported as 1.
    return std::max<long>(1, static_cast<long>(ms));
}

} // namespace tavrine::delay
