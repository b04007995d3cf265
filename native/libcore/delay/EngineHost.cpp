#include "delay/EngineHost.h"

#include "engine/CertificateCheck.h"
#include "engine/ConfigChain.h"
#include "engine/DirectMark.h"
#include "dns/DnsOutbound.h"
#include "delay/Failover.h"
#include "base/Net.h"

#include <chrono>
#include <future>
#include <sys/socket.h>
#include <thread>

namespace tavrine::delay {

using engine::certificateProblemOf;

namespace {
const std::string kUp = "inbound>>>tun-in>>>traffic>>>uplink";
const std::string kDown = "inbound>>>tun-in>>>traffic>>>downlink";
constexpr std::chrono::milliseconds kDialTimeout {10000};
// The certificate check runs beside the engine's start; a connect waits for
// it only this much longer, and never for a slow server. The engine tries a
// refused handshake five times over about a second before it says why.
constexpr std::chrono::milliseconds kCertificateCheck {4000};
constexpr std::chrono::milliseconds kCertificateGrace {2500};

// The engine accepts a connection to a server whose certificate it then
// refuses on every request: the connect would seem made and carry nothing.
// The check runs on a thread of its own that may outlive the wait.
std::shared_future<std::string> checkCertificate(const Json &config)
{
    auto promise = std::make_shared<std::promise<std::string>>();
    std::shared_future<std::string> result = promise->get_future().share();
    std::thread([promise, config] { promise->set_value(certificateProblemOf(config, "proxy", kCertificateCheck)); })
        .detach();
    return result;
}

int64_t sumOutbound(const std::map<std::string, int64_t> &c, const std::string &tag)
{
    int64_t total = 0;
    for (const char *dir : {"uplink", "downlink"})
        if (auto it = c.find("outbound>>>" + tag + ">>>traffic>>>" + dir); it != c.end())
            total += it->second;
    return total;
}

int64_t valueOf(const std::map<std::string, int64_t> &c, const std::string &name)
{
    auto it = c.find(name);
    return it == c.end() ? 0 : it->second;
}
// Every lookup of every instance counts, temporary ones included.
const bool g_countLookups = [] {
    dns::setIPQueryHook(
        [](bool answered) { (answered ? EngineHost::dnsAnswered : EngineHost::dnsFailed).fetch_add(1); });
    return true;
}();
} // namespace

EngineHost::EngineHost(std::shared_ptr<tun::SystemChanges> changes)
    : m_changes(std::move(changes))
{ }

EngineHost::~EngineHost()
{
    stop();
}

std::string EngineHost::start(const std::string &config)
{
    Json sent;
    std::string error;
    if (!parseObject(config, sent, error)) {
        // A text that is no configuration still ends the running engine.
        stop();
        return error;
    }
    return start(std::move(sent));
}

std::string EngineHost::start(Json sent)
{
    std::lock_guard lock(m_mutex);
    if (m_connection) {
        // The close error of the engine being replaced doesn't matter.
        m_connection->failover.reset();
        m_connection->instance->close();
        m_connection.reset();
    }
    // The chain rewrites a copy, and the failover watcher reads the
    // configuration as it came.
    std::string error;
    engine::Config loaded;
    if (auto e = loadEngineTree(sent, loaded); !e.empty())
        return e;
    if (loaded.tun)
        loaded.tun->forwarder.changes = m_changes;
    engine::StartOptions options;
    options.tun = true;
    // The configuration as it came, so balancers the rewrites add are
    // never watched; their servers as the engine runs them.
    std::vector<std::string> outboundTags;
    if (const auto obs = loaded.json.find("outbounds"); obs != loaded.json.end() && obs->is_array())
        for (const auto &o : *obs)
            if (o.is_object() && o.contains("tag") && o["tag"].is_string())
                outboundTags.push_back(o["tag"].get<std::string>());
    options.probeOutbounds = failoverOutbounds(sent, outboundTags);
    const std::shared_future<std::string> certificate = checkCertificate(loaded.json);
    auto instance = engine::start(loaded, options, error);
    if (!instance)
        return error;
    if (certificate.wait_for(kCertificateGrace) == std::future_status::ready && !certificate.get().empty()) {
        instance->close();
        return certificate.get();
    }
    dnsAnswered.exchange(0);
    dnsFailed.exchange(0);
    std::string why;
    FailoverTuning tuning = m_failoverTuning;
    if (const auto log = loaded.json.find("log"); log != loaded.json.end() && log->is_object())
        if (const auto file = log->find("error"); file != log->end() && file->is_string() && *file != "none")
            tuning.errorLog = file->get<std::string>();
    auto failover = Failover::start(*instance, sent, outboundTags, tuning, why);
    if (!failover && why != "no balancers to watch")
        writeAll(2, "failover: " + why + "\n");
    auto connection = std::make_unique<Connection>();
    connection->instance = std::move(instance);
    connection->failover = std::move(failover);
    // The tun-in counters exist only when the configuration turns
    // statistics on; they are looked up by name on every read.
    m_connection = std::move(connection);
    return {};
}

std::string EngineHost::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_connection)
        return {};
    m_connection->failover.reset();
    std::string error = m_connection->instance->close();
    m_connection.reset();
    return error;
}

EngineHost::Connection::~Connection()
{
    // The watcher uses the instance until it has ended.
    failover.reset();
}

void EngineHost::setFailoverTuning(FailoverTuning tuning)
{
    std::lock_guard lock(m_mutex);
    m_failoverTuning = std::move(tuning);
}

bool EngineHost::hasFailover()
{
    std::lock_guard lock(m_mutex);
    return m_connection && m_connection->failover;
}

bool EngineHost::isRunning()
{
    std::lock_guard lock(m_mutex);
    return m_connection != nullptr;
}

std::vector<std::function<void(int)>> EngineHost::directSocketControls()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::function<void(int)>> controls;
    // The running engine marks its outbounds whenever it may, under its own
    // TUN and an outside provider's alike.
    if (m_connection && engine::canMarkSockets())
        controls.push_back([mark = engine::directMark()](int fd) {
            ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
        });
    return controls;
}

pid_t EngineHost::enginePid()
{
    std::lock_guard lock(m_mutex);
    return m_connection ? m_connection->instance->pid() : 0;
}

std::map<std::string, int64_t> EngineHost::readCounters()
{
    std::map<std::string, int64_t> counters;
    if (!m_connection)
        return counters;
    std::string error;
    // Only traffic counters; the injected API inbound's own are never asked
    // for by name, so they can't leak into a total.
    if (!m_connection->instance->counters(">>>traffic>>>", counters, error))
        counters.clear();
    return counters;
}

int64_t EngineHost::uplinkTotal()
{
    std::lock_guard lock(m_mutex);
    return valueOf(readCounters(), kUp);
}

int64_t EngineHost::downlinkTotal()
{
    std::lock_guard lock(m_mutex);
    return valueOf(readCounters(), kDown);
}

int64_t EngineHost::outboundTotal(const std::string &tag)
{
    std::lock_guard lock(m_mutex);
    return sumOutbound(readCounters(), tag);
}

EngineHost::Totals EngineHost::totals(const std::vector<std::string> &tags)
{
    std::lock_guard lock(m_mutex);
    Totals t;
    // An engine process that died by itself no longer runs, although it
    // stays the connection until it is stopped or replaced.
    t.running = m_connection != nullptr && m_connection->instance->alive();
    const auto counters = readCounters();
    t.uplink = valueOf(counters, kUp);
    t.downlink = valueOf(counters, kDown);
    for (const auto &tag : tags)
        t.outbounds[tag] = sumOutbound(counters, tag);
    return t;
}

std::string EngineHost::checkConfig(const std::string &config, uint32_t owner)
{
    engine::Config loaded;
    if (auto e = loadEngineConfig(config, loaded); !e.empty())
        return e;
    return engine::check(loaded, owner);
}

std::unique_ptr<engine::Instance> EngineHost::startTemporary(const std::string &config, std::string &error)
{
    engine::Config loaded;
    if (error = loadEngineConfig(config, loaded); !error.empty())
        return nullptr;
    engine::StartOptions options;
    options.dialInbound = true;
    return engine::start(loaded, options, error);
}

Fd EngineHost::dialThrough(engine::Instance &instance, const std::string &network, const std::string &address,
                           std::string &error)
{
    return instance.dial(network, address, kDialTimeout, error);
}

} // namespace tavrine::delay
