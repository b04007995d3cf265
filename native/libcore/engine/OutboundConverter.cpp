/*
 * Turns a caller's outbounds into engine messages from the cheapest source that has them: the
 * cache of earlier conversions, then a checked shape, then a converter run. There is no worker
 * thread: callers queue jobs, and a waiting caller runs the whole queue itself, other callers'
 * jobs included. One mutex guards the queue, caches and counts and is released while the converter
 * runs; one condition variable announces both finished batches and settled shapes. Cached messages
 * and shapes are kept without a tag, so outbounds that differ in tag alone share an entry.
 */
#include "engine/OutboundConverter.h"

#include "engine/Engine.h"
#include "base/ProtoWire.h"

#include <numeric>

namespace tavrine::engine {

namespace {

// Limits m_cache and m_shapes separately. Past it the entry added first goes, however often it was
// used.
constexpr size_t kCacheSize = 2048;
const std::string kShapeTag = "tavrine-shape-";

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

std::string withTag(const std::string &tag, const std::string &rest)
{
    return proto::bytesFieldHead(1, tag.size()) + tag + rest;
}

// An outbound that names no other one doesn't depend on its slot but for
// its tag.
std::string cacheKey(const Json &outbound)
{
    // The empty key keeps such an outbound out of both the cache and the shapes, so it gets a
    // converter run every time.
    if (outbound.contains("proxySettings"))
        return {};
    Json copy = outbound;
    copy.erase("tag");
    return compact(copy);
}

} // namespace

OutboundConverter::Counts OutboundConverter::counts()
{
    std::lock_guard lock(m_mutex);
    Counts now = m_counts;
    now.queued = static_cast<int>(m_queue.size());
    return now;
}

std::string OutboundConverter::convert(const std::vector<Item> &items, std::vector<std::string> &messages)
{
    messages.assign(items.size(), {});
    struct Prepared {
        std::string key;
        bool shaped = false;
        shape::Split split;
    };
    std::vector<Prepared> prepared(items.size());
    // Done before the lock is taken, so the JSON work on a long list doesn't hold up other
    // callers.
    for (size_t i = 0; i < items.size(); ++i) {
        prepared[i].key = cacheKey(items[i].outbound);
        prepared[i].shaped = !prepared[i].key.empty() && shape::split(items[i].outbound, prepared[i].split);
    }
    std::vector<size_t> open(items.size());
    std::iota(open.begin(), open.end(), size_t {0});

    std::unique_lock lock(m_mutex);
    // Only outbounds whose shape is still being checked go round again. Of two new outbounds of
    // one shape, the first is run beside its probe and the second waits; the next pass finds it in
    // the cache, fills it from the shape or, if the shape proved unusable, gives it a run.
    while (!open.empty()) {
        auto job = std::make_shared<Job>();
        std::vector<Probe> probes;
        std::vector<size_t> waiting;
        for (const size_t i : open) {
            const Prepared &p = prepared[i];
            const auto hit = p.key.empty() ? m_cache.end() : m_cache.find(p.key);
            if (hit != m_cache.end()) {
                messages[i] = withTag(items[i].tag, hit->second);
                continue;
            }
            if (p.shaped) {
                const auto known = m_shapes.find(p.split.key);
                if (known == m_shapes.end()) {
                    // The first outbound of a shape is converted beside it
                    // and checks it.
                    rememberShape(p.split.key, Shape {});
                    Probe probe {p.split.key, p.split, std::make_shared<Job>(), i};
                    Item shapeItem {kShapeTag + std::to_string(m_nextProbe++), p.split.shape};
                    shapeItem.outbound["tag"] = shapeItem.tag;
                    // The empty key keeps the placeholders' conversion out of m_cache.
                    probe.job->items.push_back({0, std::move(shapeItem), {}});
                    probes.push_back(std::move(probe));
                } else if (known->second.state == Shape::Usable) {
                    messages[i] = withTag(items[i].tag, known->second.filled.fill(p.split.holes));
                    ++m_counts.filled;
                    continue;
                } else if (known->second.state == Shape::Checking) {
                    waiting.push_back(i);
                    continue;
                }
            }
            job->items.push_back({i, items[i], p.key});
        }
        if (!job->items.empty()) {
            // Pushed together, the probes run in the same batch as their
            // samples.
            m_queue.push_back(job);
            for (const auto &probe : probes)
                m_queue.push_back(probe.job);
            // The job and its probes were queued under one hold of the lock and a run takes the
            // whole queue, so once the job is finished its probes are too, and settle can read
            // them.
            runUntilFinished(lock, job);
            for (auto &probe : probes)
                settle(probe, *job);
            // The batch's own wake-up can come before its shapes are settled, so callers waiting
            // on a Checking shape need this second one. Settling and waking come before the error
            // return, or a failed job would leave them waiting.
            m_done.notify_all();
            if (!job->error.empty())
                return job->error;
            for (const auto &p : job->items)
                messages[p.index] = p.message;
        } else if (!waiting.empty()) {
            // Everything left hangs on another caller's check. A wake-up for an unrelated batch
            // does no harm, as the next pass looks again.
            m_done.wait(lock);
        }
        open = std::move(waiting);
    }
    return {};
}

// Returns with the lock held and the job finished. A caller whose job is in another's batch waits
// here too, but may run newer jobs meanwhile.
void OutboundConverter::runUntilFinished(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Job> &job)
{
    // A few runs side by side keep up with measurements that finish
    // together; each takes what waits when it starts.
    while (!job->finished && (m_runs >= kParallelRuns || m_queue.empty()))
        m_done.wait(lock);
    while (!job->finished) {
        ++m_runs;
        std::vector<std::shared_ptr<Job>> batch(m_queue.begin(), m_queue.end());
        m_queue.clear();
        // run() locks m_mutex itself to count, so it must not be held here.
        lock.unlock();
        run(batch);
        lock.lock();
        --m_runs;
        for (auto &j : batch) {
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

void OutboundConverter::settle(Probe &probe, const Job &samples)
{
    const Pending *sample = nullptr;
    for (const auto &p : samples.items)
        if (p.index == probe.sample)
            sample = &p;
    const Pending &converted = probe.job->items.front();
    if (!sample || sample->message.empty()) {
        // Nothing to check the shape against: the next of its kind tries.
        m_shapes.erase(probe.key);
        return;
    }
    // The shape is used only when its conversion, filled with the sample's
    // values, is the sample's own conversion byte for byte.
    Shape shape;
    // Stands unless every check below passes; later outbounds of the shape then get runs of their
    // own. locate comes before fill, which works on the message and paths it stored.
    shape.state = Shape::Unusable;
    if (probe.job->error.empty() && !converted.message.empty()
        && shape.filled.locate(withoutTag(converted.message), probe.split.holes)
        && shape.filled.fill(probe.split.holes) == withoutTag(sample->message))
        shape.state = Shape::Usable;
    rememberShape(probe.key, std::move(shape));
}

std::string OutboundConverter::convertJob(Job &job)
{
    Json list = Json::array();
    for (const auto &p : job.items)
        list.push_back(p.item.outbound);
    std::map<std::string, std::string> byTag;
    if (auto e = program ? program(list, byTag) : engine::convertOutbounds(list, byTag); !e.empty())
        return e;
    for (auto &p : job.items) {
        // Results are matched by tag, not by position, and one missing outbound fails the whole
        // job.
        const auto it = byTag.find(p.item.tag);
        if (it == byTag.end())
            return "engine: outbound " + p.item.tag + " missing after conversion";
        p.message = it->second;
    }
    return {};
}

void OutboundConverter::run(std::vector<std::shared_ptr<Job>> &batch)
{
    const auto counted = [this](int programs) {
        std::lock_guard lock(m_mutex);
        m_counts.runs += programs;
    };
    if (batch.size() == 1) {
        counted(1);
        batch[0]->error = convertJob(*batch[0]);
        return;
    }
    Job all;
    for (const auto &j : batch)
        for (const auto &p : j->items)
            all.items.push_back(p);
    counted(1);
    if (convertJob(all).empty()) {
        // The merged list was built in this same order, so one running index pairs the results.
        size_t at = 0;
        for (auto &j : batch)
            for (auto &p : j->items)
                p.message = all.items[at++].message;
        return;
    }
    // One bad configuration fails the whole run: find whose it is.
    counted(static_cast<int>(batch.size()));
    for (auto &j : batch)
        j->error = convertJob(*j);
}

void OutboundConverter::remember(const std::string &key, std::string message)
{
    // A key converted twice at once keeps its first entry and stands in m_order once, so the two
    // stay in step.
    if (m_cache.emplace(key, std::move(message)).second) {
        m_order.push_back(key);
        if (m_order.size() > kCacheSize) {
            m_cache.erase(m_order.front());
            m_order.pop_front();
        }
    }
}

void OutboundConverter::rememberShape(const std::string &key, Shape shape)
{
    // Replacing Checking with the result keeps the shape's place in the eviction order.
    const auto [at, added] = m_shapes.insert_or_assign(key, std::move(shape));
    if (!added)
        return;
    m_shapeOrder.push_back(key);
    if (m_shapeOrder.size() > kCacheSize) {
        m_shapes.erase(m_shapeOrder.front());
        m_shapeOrder.pop_front();
    }
}

} // namespace tavrine::engine
