// The pieces that read requests: cutting lines under a bound, and the pool
// that bounds the work in flight.
#include "cmd/tavrine-core/control/RequestLines.h"
#include "base/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace tavrine;
using namespace tavrine::core;

// Each row feeds its chunks in order to a fresh splitter with a bound of 10 bytes. Lines and
// refusals land in one list, so the comparison checks their order as well as their content.
TEST(LineSplitter, CutsLinesAndRefusesThoseOverTheBound)
{
    const struct {
        const char *what;
        std::vector<std::string> chunks;
        std::vector<std::string> pieces; // "L:<line>" or "T:<start of the message>"
    } cases[] = {
        {"lines across chunks", {"ab", "c\nde", "f\n\n"}, {"L:abc", "L:def", "L:"}},
        {"a line of exactly the bound", {"0123456789\n"}, {"L:0123456789"}},
        {"one byte over, in one chunk", {"0123456789X\nok\n"}, {"T:", "L:ok"}},
        {"over the bound across chunks, refused before its end", {"01234567", "89XYZ", "more", "\nok"}, {"T:", "L:ok"}},
        {"the last line without a line feed", {"a\nlast"}, {"L:a", "L:last"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LineSplitter lines(10);
        std::vector<std::string> got;
        const auto onLine = [&](std::string &&l) { got.push_back("L:" + l); };
        // The quoted start has to be whole even when the line came in parts: "01234567" and then
        // "89XYZ" must still be reported as beginning "0123456789".
        const auto onTooLong = [&](std::string m) {
            EXPECT_NE(m.find("longer than 10 bytes, beginning \"0123456789"), std::string::npos) << m;
            got.push_back("T:");
        };
        for (const auto &chunk : c.chunks) {
            lines.feed(chunk, onLine, onTooLong);
            // Checked after every chunk, so it also holds in the middle of a refused line, where
            // "more" must not pile up.
            EXPECT_LE(lines.pending(), 10u);
        }
        // Hands over what is left without a line feed, "last" in the final row. The other rows end
        // on a complete line or, as with "ok", rely on this call too.
        lines.finish(onLine);
        EXPECT_EQ(got, c.pieces);
    }
}

TEST(LineSplitter, QuotesOnlyTheStartOfARefusedLine)
{
    // The line has 900 + 6 + 200 = 1106 bytes. The word starts at byte 900, inside the bound of
    // 1000, so a message quoting all that was kept would contain it.
    LineSplitter lines(1000);
    std::string message;
    lines.feed(
        std::string(900, 'a') + "SECRET" + std::string(200, 'b') + "\n", [](std::string &&) {},
        [&](std::string m) { message = std::move(m); });
    EXPECT_EQ(message.find("SECRET"), std::string::npos);
    EXPECT_LT(message.size(), 120u) << message;
}

namespace {

// Counts tasks at work at once and lets them end on request.
struct Gauge {
    std::mutex mutex;
    std::condition_variable changed;
    int now = 0, most = 0, done = 0;
    bool open = false;

    void task()
    {
        std::unique_lock lock(mutex);
        most = std::max(most, ++now);
        changed.notify_all();
        // Holds the worker until release(). The flag stays set from then on, so tasks that start
        // later pass straight through.
        changed.wait(lock, [&] { return open; });
        --now;
        ++done;
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Useful only before release(), since the running count falls again afterwards; the done count
    // only grows.
    void waitRunning(int n)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return now >= n; });
    }
    void waitDone(int n)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done >= n; });
    }
};

} // namespace

TEST(WorkPool, HandingInWaitsWhileTheBoundIsReached)
{
    // By bytes, two tasks of 40 make 80 and a third would make 120, over 100. A task of 500 can
    // never fit, so it must be let in when nothing else runs.
    const struct {
        const char *what;
        size_t maxTasks, maxBytes, taskBytes;
        int atOnce;
    } cases[] = {
        {"bound by count", 3, 1 << 20, 10, 3},
        {"bound by bytes", 64, 100, 40, 2},
        {"a task over the byte bound runs alone", 64, 100, 500, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WorkPool pool(c.maxTasks, c.maxBytes);
        Gauge gauge;
        constexpr int kTasks = 20;
        // The feeder blocks in run() once the bound is reached.
        std::atomic<int> handedIn {0};
        // A thread of its own, because the main thread has to stay free to call release() while
        // run() blocks.
        std::thread feeder([&] {
            for (int i = 0; i < kTasks; ++i) {
                ASSERT_TRUE(pool.run(c.taskBytes, [&] { gauge.task(); }));
                ++handedIn;
            }
        });
        gauge.waitRunning(c.atOnce);
        EXPECT_EQ(pool.inFlight(), static_cast<size_t>(c.atOnce));
        // The counter goes up after run() returns, so it may lag behind the tasks already at work;
        // only the upper limit is certain here.
        EXPECT_LE(handedIn.load(), c.atOnce);
        gauge.release();
        gauge.waitDone(kTasks);
        feeder.join();
        // Equality shows both sides: the bound was reached and never passed, even while the
        // remaining tasks rushed through.
        EXPECT_EQ(gauge.most, c.atOnce);
        EXPECT_LE(pool.workers(), static_cast<size_t>(c.atOnce));
    }
}

TEST(WorkPool, ManyShortTasksNeverMakeMoreWorkersThanTheBound)
{
    WorkPool pool(4, 1 << 20);
    std::atomic<int> ran {0};
    size_t most = 0;
    constexpr int kTasks = 50000;
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.run(1, [&] { ++ran; }));
        most = std::max(most, pool.workers());
    }
    // The deadline turns a lost task into a failed check instead of a test that hangs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran < kTasks && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(ran.load(), kTasks);
    EXPECT_LE(most, 4u);
}

TEST(WorkPool, ClosingWakesAWaitingCallerAndIdleWorkersEnd)
{
    WorkPool pool(1, 100, std::chrono::milliseconds(20));
    Gauge gauge;
    ASSERT_TRUE(pool.run(1, [&] { gauge.task(); }));
    gauge.waitRunning(1);
    // Nothing waits for this call to be blocked. Whether run() or close() comes first, the answer
    // has to be false.
    auto blocked = std::async(std::launch::async, [&] { return pool.run(1, [] {}); });
    pool.close();
    // The first task is still held here, so the refusal must come without waiting for it to end.
    EXPECT_FALSE(blocked.get());
    gauge.release();
    gauge.waitDone(1);

    WorkPool idle(4, 100, std::chrono::milliseconds(20));
    std::promise<void> ran;
    ASSERT_TRUE(idle.run(1, [&] { ran.set_value(); }));
    // The task has to have run before the worker count is polled; the pool is not closed, so the
    // count must reach zero by itself.
    ran.get_future().wait();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (idle.workers() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(idle.workers(), 0u);
    EXPECT_EQ(idle.inFlight(), 0u);
}
