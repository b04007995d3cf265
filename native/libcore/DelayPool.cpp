/*
 * Lends out measuring slots on a local engine: each slot is a password-protected SOCKS inbound on
 * loopback whose traffic is routed to an outbound tag of its own. A lease starts the engine if
 * none is alive, takes a free slot, converts the caller's outbounds under that slot's tags and
 * adds them through the handler API; destroying the lease removes them and frees the slot. A
 * background thread closes the engine once no lease is out and the idle time has passed. m_mutex
 * guards the shared state and m_changed announces each change to it. Leases call back into the
 * pool, so they must be gone before it is destroyed.
 */
#include "DelayPool.h"

#include "DirectMark.h"
#include "Engine.h"
#include "HandlerClient.h"
#include "ProtoWire.h"
#include "Relay.h"
#include "Text.h"

#include <deque>
#include <map>
#include <stdexcept>

namespace tavrine {

namespace {

using Clock = std::chrono::steady_clock;
const std::string kPrefix = "tavrine-pool-";
// Counts converted outbounds, not bytes; past it the entry stored first is dropped.
constexpr size_t kCacheSize = 2048;
constexpr int kParallelRuns = 4;

// Slot 3 gives "tavrine-pool-3". That bare tag is what the slot's routing rule points at, so only
// the measured outbound may carry it; the inbound and the chained outbounds add a suffix.
std::string slotTag(int slot)
{
    return kPrefix + std::to_string(slot);
}

// The engine's outbound message without its tag, which a lease puts back.
std::string withoutTag(std::string_view message)
{
    proto::Reader reader(message);
    proto::Field field;
    std::string rest;
    while (reader.next(field))
        if (field.number != 1)
            rest.append(field.raw);
    return rest;
}

// Field 1 is the tag. Writing it anew in front lets one cached message serve whichever slot asks
// for it.
std::string withTag(const std::string &tag, const std::string &rest)
{
    return proto::bytesFieldHead(1, tag.size()) + tag + rest;
}

} // namespace

// One started engine with its slots. The pool and each lease share ownership, so a lease keeps its
// engine's objects even after the pool has dropped this generation for a newer one.
struct DelayPool::Generation {
    std::unique_ptr<engine::Instance> inst;
    std::unique_ptr<HandlerClient> api;
    std::vector<SocksAccount> slots;
    // Slot numbers not leased, used as a stack under the pool's mutex. A slot missing from here
    // belongs to one lease, which may then touch its leftovers without the lock.
    std::vector<int> free;
    // Tags a lease couldn't remove; taken out before the slot is used again.
    std::vector<std::vector<std::string>> leftovers;
};

// Converts outbounds for the engine's handler API. Conversions that wait
// while one runs are done together by the next run, and what was converted
// once is kept (an outbound that names no other one doesn't depend on its
// slot but for its tag).
class OutboundConverter {
public:
    struct Item {
        std::string tag;
        Json outbound; // already carrying tag
    };

    // Fills messages so that messages[i] belongs to items[i]: cache hits at once, the rest through
    // one job. Returns an empty text on success, otherwise the error.
    std::string convert(const std::vector<Item> &items, std::vector<std::string> &messages)
    {
        messages.assign(items.size(), {});
        auto job = std::make_shared<Job>();
        {
            std::unique_lock lock(m_mutex);
            for (size_t i = 0; i < items.size(); ++i) {
                const std::string key = cacheKey(items[i].outbound);
                const auto hit = key.empty() ? m_cache.end() : m_cache.find(key);
                if (hit != m_cache.end())
                    messages[i] = withTag(items[i].tag, hit->second);
                else
                    job->items.push_back({i, items[i], key});
            }
            if (job->items.empty())
                return {};
            m_queue.push_back(job);
            // A few runs side by side keep up with measurements that finish
            // together; each takes what waits when it starts.
            while (!job->finished && (m_runs >= kParallelRuns || m_queue.empty()))
                m_done.wait(lock);
            // The queue taken here may hold other callers' jobs, and may lack this caller's own
            // when another run already took it. Hence the loop: a caller keeps running or waiting
            // until its own job is finished.
            while (!job->finished) {
                ++m_runs;
                std::vector<std::shared_ptr<Job>> batch(m_queue.begin(), m_queue.end());
                m_queue.clear();
                // The conversion runs unlocked, so that other callers can use the cache, queue
                // their jobs or start a run of their own meanwhile.
                lock.unlock();
                run(batch);
                lock.lock();
                --m_runs;
                for (auto &j : batch) {
                    // Set under the mutex after the run's last write to the job, so its owner can
                    // read the messages and the error without the lock once it sees this.
                    j->finished = true;
                    for (const auto &p : j->items)
                        if (!p.key.empty() && !p.message.empty())
                            remember(p.key, withoutTag(p.message));
                }
                m_done.notify_all();
                while (!job->finished && (m_runs >= kParallelRuns || m_queue.empty()))
                    m_done.wait(lock);
            }
        }
        if (!job->error.empty())
            return job->error;
        for (const auto &p : job->items)
            messages[p.index] = p.message;
        return {};
    }

private:
    // A cache miss; index is its place in the caller's list, since hits leave gaps between the
    // misses.
    struct Pending {
        size_t index;
        Item item;
        std::string key;
        std::string message = {};
    };
    // Shared by the caller that waits for it and the run that converts it, which may be on another
    // thread.
    struct Job {
        std::vector<Pending> items;
        std::string error;
        bool finished = false;
    };

    // The outbound's text without its tag, so the same server measured in slot 2 and later in slot
    // 7 finds one entry. An empty key means don't cache: proxySettings holds a tag that changes
    // with the slot.
    static std::string cacheKey(const Json &outbound)
    {
        if (outbound.contains("proxySettings"))
            return {};
        Json copy = outbound;
        copy.erase("tag");
        return compact(copy);
    }

    static std::string convertJob(Job &job)
    {
        Json list = Json::array();
        for (const auto &p : job.items)
            list.push_back(p.item.outbound);
        // Results come back by tag, not by position, so the items of one job need different tags.
        std::map<std::string, std::string> byTag;
        if (auto e = engine::convertOutbounds(list, byTag); !e.empty())
            return e;
        for (auto &p : job.items) {
            const auto it = byTag.find(p.item.tag);
            if (it == byTag.end())
                return "engine: outbound " + p.item.tag + " missing after conversion";
            p.message = it->second;
        }
        return {};
    }

    static void run(std::vector<std::shared_ptr<Job>> &batch)
    {
        if (batch.size() == 1) {
            batch[0]->error = convertJob(*batch[0]);
            return;
        }
        Job all;
        for (const auto &j : batch)
            for (const auto &p : j->items)
                all.items.push_back(p);
        if (convertJob(all).empty()) {
            // The items were gathered in this same order, so a running index leads each message
            // back to its job.
            size_t at = 0;
            for (auto &j : batch)
                for (auto &p : j->items)
                    p.message = all.items[at++].message;
            return;
        }
        // One bad configuration fails the whole run: find whose it is.
        for (auto &j : batch)
            j->error = convertJob(*j);
    }

    void remember(const std::string &key, std::string message)
    {
        // An existing key is left alone, as two runs may have converted the same outbound side by
        // side. Thus m_order names each cached key once, and both containers shrink together.
        if (m_cache.emplace(key, std::move(message)).second) {
            m_order.push_back(key);
            if (m_order.size() > kCacheSize) {
                m_cache.erase(m_order.front());
                m_order.pop_front();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Job>> m_queue;
    int m_runs = 0;
    std::map<std::string, std::string> m_cache;
    std::deque<std::string> m_order;
};

namespace {
// One converter for the whole process, so its cache outlives an engine that is closed and started
// again.
OutboundConverter &converter()
{
    static OutboundConverter c;
    return c;
}
} // namespace

// Also runs when lease() fails halfway, which is how the slot and the outbounds added so far are
// given back.
DelayPool::Lease::~Lease()
{
    if (m_pool)
        m_pool->release(*this);
}

DelayPool::DelayPool(Options options)
    : m_options(options)
    , m_lastUse(Clock::now())
{
    m_reaper = std::thread([this] { reap(); });
}

// The reaper is joined before the engine is closed, because it may be closing an idle one itself
// and reads m_generation until it ends.
DelayPool::~DelayPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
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
    // The free ports are found before the engine binds them, and another
    // program may take one in between: a clash is tried again on fresh ports.
    std::string error;
    for (int attempt = 0; attempt < engine::kPortClashAttempts; ++attempt) {
        // An escaping failure (no randomness for the accounts) would leave
        // the pool starting for ever, and every later lease waiting on it.
        try {
            error = tryStartGeneration(out);
        } catch (const std::exception &e) {
            return std::string("engine: ") + e.what();
        }
        if (!engine::isPortClash(error))
            break;
    }
    return error;
}

// Sets out only after the engine is up and its API client exists; on an error out stays as it was.
std::string DelayPool::tryStartGeneration(std::shared_ptr<Generation> &out)
{
    auto g = std::make_shared<Generation>();
    // Ports of one configuration must differ: the engine would share a port
    // between two inbounds, and the API's connection could reach a slot.
    const std::vector<int> ports = freeLoopbackPorts(static_cast<size_t>(m_options.slots) + 1);
    if (ports.empty())
        return "engine: no free loopback port";
    SocksAccount api {ports[0], randomHex(8), randomHex(16)};
    Json inbounds = Json::array();
    Json rules = Json::array();
    std::vector<int> ready {api.port};
    const auto socks = [](const std::string &tag, const SocksAccount &a) {
        return Json {{"tag", tag},
                     {"protocol", "socks"},
                     {"listen", "127.0.0.1"},
                     {"port", a.port},
                     {"settings",
                      {{"auth", "password"},
                       {"udp", false},
                       {"accounts", Json::array({{{"user", a.user}, {"pass", a.password}}})}}}};
    };
    inbounds.push_back(socks(kPrefix + "api-in", api));
    // The target is the tag the "api" section declares, so what enters this inbound reaches the
    // handler service.
    rules.push_back({{"type", "field"}, {"inboundTag", {kPrefix + "api-in"}}, {"outboundTag", kPrefix + "api"}});
    for (int k = 0; k < m_options.slots; ++k) {
        SocksAccount slot {ports[static_cast<size_t>(k) + 1], randomHex(8), randomHex(16)};
        inbounds.push_back(socks(slotTag(k) + "-in", slot));
        // No outbound has this tag yet; a lease adds it later, and the rule needn't change between
        // leases.
        rules.push_back({{"type", "field"}, {"inboundTag", {slotTag(k) + "-in"}}, {"outboundTag", slotTag(k)}});
        ready.push_back(slot.port);
        g->slots.push_back(slot);
        g->free.push_back(k);
    }
    // A port that answers already belongs to someone else.
    for (const int port : ready)
        if (loopbackPortAnswers(port))
            return engine::portClashError(port);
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
    g->inst = engine::launch(config, 0, {}, ready, error);
    if (!g->inst)
        return error;
    g->api = std::make_unique<HandlerClient>(api);
    out = std::move(g);
    return {};
}

// Returns an empty text and sets out on success. The steps are: get a slot under the lock, give
// the outbounds the slot's tags, convert them, then add them to the engine.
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
            // One caller starts the engine while the others wait. If the start fails, each waiter
            // finds no generation when it wakes and tries for itself.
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
                // The lock is now kept until the slot is counted as leased. The reaper therefore
                // can't see the fresh engine unused and close it because m_lastUse is old.
                lock.lock();
                m_starting = false;
                m_generation = std::move(fresh);
                m_changed.notify_all();
                if (!error.empty())
                    return error;
                continue;
            }
            if (m_generation->free.empty()) {
                m_changed.wait(lock);
                continue;
            }
            g = m_generation;
            slot = g->free.back();
            g->free.pop_back();
            // Counts leases of every generation, so one still out on a dead engine also keeps the
            // reaper away.
            ++m_leased;
            break;
        }
    }
    // From here the lease owns the slot, and each early return below gives it back through the
    // destructor.
    auto lease = std::make_unique<Lease>();
    lease->m_pool = this;
    lease->m_generation = g;
    lease->m_slot = slot;
    lease->m_account = g->slots[static_cast<size_t>(slot)];

    // The slot's own tags, chains pointed at them.
    std::map<std::string, std::string> renamed;
    std::vector<OutboundConverter::Item> items;
    for (size_t i = 0; i < outbounds.size(); ++i) {
        // With slot 3 and target 1 of three outbounds the tags are "tavrine-pool-3-0",
        // "tavrine-pool-3" and "tavrine-pool-3-2".
        const std::string tag = i == target ? slotTag(slot) : slotTag(slot) + "-" + std::to_string(i);
        const Json &o = outbounds[i];
        if (o.is_object() && o.contains("tag") && o["tag"].is_string())
            renamed.emplace(o["tag"].get<std::string>(), tag);
        // An entry that isn't an object becomes an empty one, which keeps the positions in step
        // with target.
        items.push_back({tag, o.is_object() ? o : Json::object()});
        items.back().outbound["tag"] = tag;
        // The measurement leaves beside a running tunnel, as every engine
        // connection of ours does.
        if (engine::canMarkSockets())
            engine::markOutbound(items.back().outbound, engine::directMark());
    }
    // A second pass, because a chain may name an outbound that stands later in the list. A name
    // not in the list gets a tag that no slot uses, so it can't lead into another lease's
    // outbound.
    for (auto &item : items) {
        auto chain = item.outbound.find("proxySettings");
        if (chain == item.outbound.end() || !chain->is_object() || !chain->contains("tag")
            || !(*chain)["tag"].is_string())
            continue;
        const auto to = renamed.find((*chain)["tag"].get<std::string>());
        (*chain)["tag"] = to == renamed.end() ? kPrefix + "missing" : to->second;
    }
    std::vector<std::string> messages;
    if (auto e = converter().convert(items, messages); !e.empty())
        return e;

    for (const auto &tag : std::exchange(g->leftovers[static_cast<size_t>(slot)], {}))
        g->api->removeOutbound(tag);
    // The measured outbound comes last, so that its chain is in place when
    // traffic can reach it.
    for (size_t n = 0; n < items.size(); ++n) {
        // With three items and target 1 the order is 2, 0, 1.
        const size_t i = (target + 1 + n) % items.size();
        if (auto e = g->api->addOutbound(messages[i]); !e.empty())
            return e;
        // Noted only once the engine took it, so release() removes just what was added.
        lease->m_tags.push_back(items[i].tag);
    }
    out = std::move(lease);
    return {};
}

// The API calls are made before locking, as the slot can't be leased again until it is back in
// free. Tags that fail to go are kept for the slot's next lease.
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
        // Every notification ends this wait early, so all conditions are checked anew each time; a
        // release moves m_lastUse and so restarts the idle time.
        m_changed.wait_for(lock, m_options.idle);
        if (m_stop || !m_generation || m_leased > 0 || m_starting || Clock::now() - m_lastUse < m_options.idle)
            continue;
        // Moving the generation out under the lock means a lease arriving during the close finds
        // none and starts a new engine.
        auto idle = std::move(m_generation);
        lock.unlock();
        idle->inst->close();
        lock.lock();
    }
}

} // namespace tavrine
