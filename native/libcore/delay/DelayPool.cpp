/*
 * Keeps one shared engine instance with a fixed number of slots, each a SOCKS inbound routed to
 * its own outbound tag, and lends them out for measurements. lease starts the instance if none is
 * alive, takes a free slot, then renames, converts and adds the caller's outbounds through the
 * instance's API. Destroying the Lease calls release, which removes them and frees the slot, and a
 * reaper thread closes an instance left idle. m_mutex guards the current generation, its free list
 * and the counters; slow work such as starting, converting and API calls runs without it.
 */
#include "delay/DelayPool.h"

#include "engine/DirectMark.h"
#include "engine/EngineBudget.h"
#include "engine/Engine.h"
#include "api/HandlerClient.h"
#include "engine/OutboundConverter.h"
#include "delay/Relay.h"
#include "base/Text.h"

#include <map>
#include <stdexcept>

namespace tavrine::delay {

using engine::delayEngines;
using engine::EngineBudget;
using engine::OutboundConverter;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kPrefix = "tavrine-pool-";

// For slot 3 the measured outbound is "tavrine-pool-3", its inbound "tavrine-pool-3-in", and a
// chained outbound at index 0 "tavrine-pool-3-0".
std::string slotTag(int slot)
{
    return kPrefix + std::to_string(slot);
}

} // namespace

// One run of the shared instance. The pool and each lease share ownership, so a lease that
// outlives a dead instance still releases into its own generation and not into the next one's
// slots. Members are destroyed in reverse order, which is why place stands first.
struct DelayPool::Generation {
    // Given back once the instance below has ended.
    EngineBudget::Held place;
    std::unique_ptr<engine::Instance> inst;
    std::unique_ptr<api::HandlerClient> api;
    std::vector<SocksAccount> slots;
    // Indexes into slots that no lease holds; the same index selects the entry in leftovers.
    std::vector<int> free;
    // Tags a lease couldn't remove; taken out before the slot is used again.
    std::vector<std::vector<std::string>> leftovers;
};

namespace {

// Conversions that wait while a run goes on are done together by the next
// run, so more runs at once would cost memory rather than time.
EngineBudget &converterRuns()
{
    // Never deleted, so no destructor runs at exit while another thread may still hold a place.
    static EngineBudget *runs = new EngineBudget(2);
    return *runs;
}

OutboundConverter &converter()
{
    static OutboundConverter c;
    // Initializing this static sets c.program exactly once, before any caller gets the converter,
    // even when several threads arrive together.
    [[maybe_unused]] static const bool budgeted = [] {
        c.program = [](const Json &outbounds, std::map<std::string, std::string> &byTag) {
            // The run's place is taken first, so a conversion waiting for one doesn't keep an
            // engine place from others.
            const EngineBudget::Held run(converterRuns());
            const EngineBudget::Held engine(delayEngines());
            return engine::convertOutbounds(outbounds, byTag);
        };
        return true;
    }();
    return c;
}

} // namespace

DelayPool::Lease::~Lease()
{
    // lease sets m_pool before any step that can fail, so its early returns give the slot back
    // here too. The pointer doesn't own the pool, which must outlive its leases.
    if (m_pool)
        m_pool->release(*this);
}

DelayPool::DelayPool(Options options)
    : m_options(options)
    , m_lastUse(Clock::now())
{
    // Started in the body, once all members are initialized, because reap uses them at once.
    m_reaper = std::thread([this] { reap(); });
}

DelayPool::~DelayPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // Joined before the instance is closed, so that the reaper can't be moving m_generation away
    // at the same time.
    m_reaper.join();
    if (m_generation)
        m_generation->inst->close();
}

bool DelayPool::running()
{
    std::lock_guard lock(m_mutex);
    return m_generation && m_generation->inst->alive();
}

std::string DelayPool::startGeneration(std::shared_ptr<Generation> &out)
{
    EngineBudget::Held place(delayEngines());
    const std::string error = engine::retryOnPortClash([&]() -> engine::PortTry {
        // An escaping failure (no randomness for the accounts) would leave
        // the pool starting for ever, and every later lease waiting on it.
        try {
            return tryStartGeneration(out);
        } catch (const std::exception &e) {
            return {std::string("engine: ") + e.what()};
        }
    });
    // Only a started generation keeps the place; after a failure the local one gives it back on
    // return.
    if (error.empty())
        out->place = std::move(place);
    return error;
}

engine::PortTry DelayPool::tryStartGeneration(std::shared_ptr<Generation> &out)
{
    auto g = std::make_shared<Generation>();
    // Ports of one configuration must differ: the engine would share a port
    // between two inbounds, and the API's connection could reach a slot.
    const std::vector<int> ports =
        engine::chooseOwnPorts(m_options.freePorts, static_cast<size_t>(m_options.slots) + 1);
    if (ports.empty())
        return {"engine: no free loopback port"};
    // ports[0] serves the API and slot k gets ports[k + 1], so 4 slots need 5 ports.
    SocksAccount api {ports[0], randomHex(8), randomHex(16)};
    Json inbounds = Json::array();
    Json rules = Json::array();
    std::vector<int> ready {api.port};
    const auto socks = [](const std::string &tag, const SocksAccount &a) {
        return engine::accountsInbound(tag, a.port, Json::array({engine::accountJson(a)}));
    };
    inbounds.push_back(socks(kPrefix + "api-in", api));
    rules.push_back({{"type", "field"}, {"inboundTag", {kPrefix + "api-in"}}, {"outboundTag", kPrefix + "api"}});
    for (int k = 0; k < m_options.slots; ++k) {
        SocksAccount slot {ports[static_cast<size_t>(k) + 1], randomHex(8), randomHex(16)};
        inbounds.push_back(socks(slotTag(k) + "-in", slot));
        // No outbound has this tag until a lease adds one.
        rules.push_back({{"type", "field"}, {"inboundTag", {slotTag(k) + "-in"}}, {"outboundTag", slotTag(k)}});
        ready.push_back(slot.port);
        g->slots.push_back(slot);
        g->free.push_back(k);
    }
    // A port that answers already belongs to someone else; every port here
    // is one the pool chose, so any clash is worth another try.
    for (const int port : ready)
        if (loopbackPortAnswers(port))
            return {engine::portClashError(port), true};
    g->leftovers.resize(g->slots.size());
    // The first outbound takes what reaches a slot between two leases.
    const Json config = {
        {"log", {{"loglevel", "none"}, {"access", "none"}}},
        {"api", {{"tag", kPrefix + "api"}, {"services", {"HandlerService"}}}},
        {"inbounds", inbounds},
        {"outbounds", Json::array({{{"tag", kPrefix + "none"}, {"protocol", "blackhole"}}})},
        {"routing", {{"rules", rules}}},
    };
    std::string error;
    engine::Failure failure;
    g->inst = engine::launch(config, SocksAccount {0, {}, {}}, {}, ready, {}, error, failure);
    if (!g->inst)
        return {error, failure.kind == engine::Failure::Kind::PortInUse};
    g->api = std::make_unique<api::HandlerClient>(api);
    out = std::move(g);
    return {};
}

// On success out owns the slot. Once the Lease object exists, any error return destroys it, which
// removes the outbounds added so far and frees the slot.
std::string DelayPool::lease(const Json &outbounds, size_t target, std::unique_ptr<Lease> &out)
{
    if (!outbounds.is_array() || target >= outbounds.size())
        return "delay: no outbound to measure";
    std::shared_ptr<Generation> g;
    int slot = -1;
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stop)
                return "delay: shutting down";
            // One caller starts the instance while the others wait, so two never start side by
            // side.
            if (m_starting) {
                m_changed.wait(lock);
                continue;
            }
            if (!m_generation || !m_generation->inst->alive()) {
                m_generation.reset();
                m_starting = true;
                lock.unlock();
                std::shared_ptr<Generation> fresh;
                const std::string error = startGeneration(fresh);
                lock.lock();
                m_starting = false;
                // After a failure fresh is null, so the next waiter to wake makes its own attempt.
                m_generation = std::move(fresh);
                m_changed.notify_all();
                if (!error.empty())
                    return error;
                // The checks run again because the pool may have been stopped during the start.
                // The lock stays held from here until the slot is taken, so the reaper can't close
                // the new instance on account of an old m_lastUse.
                continue;
            }
            if (m_generation->free.empty()) {
                m_changed.wait(lock);
                continue;
            }
            g = m_generation;
            slot = g->free.back();
            g->free.pop_back();
            ++m_leased;
            break;
        }
    }
    auto lease = std::make_unique<Lease>();
    lease->m_pool = this;
    lease->m_generation = g;
    lease->m_slot = slot;
    lease->m_account = g->slots[static_cast<size_t>(slot)];

    // The slot's own tags, chains pointed at them.
    std::map<std::string, std::string> renamed;
    std::vector<OutboundConverter::Item> items;
    for (size_t i = 0; i < outbounds.size(); ++i) {
        // With slot 2 and target 1 of three outbounds, the tags end in "2-0", "2" and "2-2". They
        // must differ between slots, since all slots share one instance.
        const std::string tag = i == target ? slotTag(slot) : slotTag(slot) + "-" + std::to_string(i);
        const Json &o = outbounds[i];
        // emplace keeps the first of two outbounds with the same tag.
        if (o.is_object() && o.contains("tag") && o["tag"].is_string())
            renamed.emplace(o["tag"].get<std::string>(), tag);
        items.push_back({tag, o.is_object() ? o : Json::object()});
        items.back().outbound["tag"] = tag;
        // The measurement leaves beside a running tunnel, as every engine
        // connection of ours does.
        if (engine::canMarkSockets())
            engine::markOutbound(items.back().outbound, engine::directMark());
    }
    const auto pointAtSlot = [&](Json &name) {
        const auto to = renamed.find(name.get<std::string>());
        // A name outside the leased outbounds gets a tag the pool never adds, so it can't reach
        // another slot's outbound.
        name = to == renamed.end() ? kPrefix + "missing" : to->second;
    };
    for (auto &item : items) {
        auto chain = item.outbound.find("proxySettings");
        if (chain != item.outbound.end() && chain->is_object() && chain->contains("tag") && (*chain)["tag"].is_string())
            pointAtSlot((*chain)["tag"]);
        auto stream = item.outbound.find("streamSettings");
        if (stream != item.outbound.end() && stream->is_object() && stream->contains("sockopt")
            && (*stream)["sockopt"].is_object() && (*stream)["sockopt"].contains("dialerProxy")
            && (*stream)["sockopt"]["dialerProxy"].is_string())
            pointAtSlot((*stream)["sockopt"]["dialerProxy"]);
    }
    std::vector<std::string> messages;
    if (auto e = converter().convert(items, messages); !e.empty())
        return e;

    // Needs no lock: while the slot is leased, only its holder touches this entry.
    for (const auto &tag : std::exchange(g->leftovers[static_cast<size_t>(slot)], {}))
        g->api->removeOutbound(tag);
    // The measured outbound comes last, so that its chain is in place when
    // traffic can reach it.
    for (size_t n = 0; n < items.size(); ++n) {
        // With three items and target 1 the order is 2, 0, 1.
        const size_t i = (target + 1 + n) % items.size();
        if (auto e = g->api->addOutbound(messages[i]); !e.empty())
            return e;
        // Recorded only after a successful add, so release removes just what this lease put in.
        lease->m_tags.push_back(items[i].tag);
    }
    out = std::move(lease);
    return {};
}

// The removals run before the lock is taken, and the slot isn't in the free list until they are
// done, so no new lease can meet outbounds that are still being removed. Tags that couldn't be
// removed are stored before the slot is freed, for the next lease to try again.
void DelayPool::release(Lease &lease)
{
    std::vector<std::string> left;
    for (const auto &tag : lease.m_tags)
        if (!lease.m_generation->api->removeOutbound(tag).empty())
            left.push_back(tag);
    std::lock_guard lock(m_mutex);
    lease.m_generation->leftovers[static_cast<size_t>(lease.m_slot)] = std::move(left);
    lease.m_generation->free.push_back(lease.m_slot);
    --m_leased;
    m_lastUse = Clock::now();
    m_changed.notify_all();
}

void DelayPool::reap()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Each release wakes this thread as well and the wait starts over, so an instance is
        // closed about one idle span after its last lease ended.
        m_changed.wait_for(lock, m_options.idle);
        if (m_stop || !m_generation || m_leased > 0 || m_starting || Clock::now() - m_lastUse < m_options.idle)
            continue;
        // Emptying m_generation under the lock makes a lease that arrives during the close start a
        // new instance instead of using the one that is ending.
        auto idle = std::move(m_generation);
        lock.unlock();
        idle->inst->close();
        lock.lock();
    }
}

} // namespace tavrine::delay
