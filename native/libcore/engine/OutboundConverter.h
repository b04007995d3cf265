// Converts outbounds into the engine's own messages for its handler API, as
// cheaply as the converter program allows: conversions that wait while one
// runs are done together by the next run, an outbound converted once is
// kept, and an outbound whose shape was converted and checked before is
// filled in from that shape without a run.
#pragma once

#include "base/Json.h"
#include "engine/OutboundShape.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrine::engine {

class OutboundConverter {
public:
    struct Item {
        std::string tag;
        Json outbound; // already carrying tag
    };

    // What was done so far (for tests and the benchmark).
    struct Counts {
        int runs = 0; // converter programs started
        int filled = 0; // outbounds filled in from a shape
        int queued = 0; // waiting for a run now: a caller's outbounds, or a new shape
    };

    // The most converter runs at once.
    static constexpr int kParallelRuns = 4;

    // messages[i] is the engine's message for items[i].
    std::string convert(const std::vector<Item> &items, std::vector<std::string> &messages);
    Counts counts();

    // Runs the converter program on a list of outbounds, the engine's own
    // when empty; tests put one in front of it that holds runs back.
    std::function<std::string(const Json &outbounds, std::map<std::string, std::string> &byTag)> program;

private:
    struct Pending {
        size_t index;
        Item item;
        std::string key;
        std::string message = {};
    };
    struct Job {
        std::vector<Pending> items;
        std::string error;
        bool finished = false;
    };
    // A shape whose conversion runs, or ran and was checked against a real
    // outbound's own conversion.
    struct Shape {
        enum State { Checking, Usable, Unusable } state = Checking;
        shape::Template filled;
    };
    // A shape converted beside the outbound that checks it.
    struct Probe {
        std::string key;
        shape::Split split;
        std::shared_ptr<Job> job;
        size_t sample; // index among the caller's items
    };

    void runUntilFinished(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Job> &job);
    void settle(Probe &probe, const Job &samples);
    std::string convertJob(Job &job);
    void run(std::vector<std::shared_ptr<Job>> &batch);
    void remember(const std::string &key, std::string message);
    void rememberShape(const std::string &key, Shape shape);

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Job>> m_queue;
    int m_runs = 0;
    Counts m_counts;
    uint64_t m_nextProbe = 0; // probes of one batch need tags of their own
    std::map<std::string, std::string> m_cache;
    std::deque<std::string> m_order;
    std::map<std::string, Shape> m_shapes;
    std::deque<std::string> m_shapeOrder;
};

} // namespace tavrine::engine
