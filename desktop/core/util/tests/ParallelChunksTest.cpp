// The chunks of a parallel pass: every index once, in consecutive chunks
// numbered in order, however the count divides.
#include "util/ParallelChunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace tavrine;

TEST(ParallelChunks, EveryIndexOnceInOrderedChunks)
{
    struct Case {
        qsizetype count;
        qsizetype minChunk;
    };
    const Case cases[] = {{0, 10}, {1, 10}, {9, 10}, {10, 10}, {25, 10}, {10007, 1000}, {99, 1}, {5, 0}};
    for (const Case &c : cases) {
        const qsizetype chunks = chunkCount(c.count, c.minChunk);
        EXPECT_GE(chunks, 1);
        EXPECT_LE(chunks, std::max(1, QThread::idealThreadCount()));
        std::vector<std::atomic<int>> visits(size_t(c.count));
        std::vector<std::pair<qsizetype, qsizetype>> ranges(size_t(chunks), {-1, -1});
        std::mutex lock;
        forChunks(c.count, c.minChunk, [&](qsizetype chunk, qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i)
                ++visits[size_t(i)];
            const std::lock_guard<std::mutex> hold(lock);
            ASSERT_LT(chunk, chunks);
            ranges[size_t(chunk)] = {begin, end};
        });
        for (qsizetype i = 0; i < c.count; ++i)
            EXPECT_EQ(visits[size_t(i)].load(), 1) << "index " << i << " of " << c.count;
        // Chunk k ends where chunk k + 1 begins, and the last at the count.
        qsizetype next = 0;
        for (const auto &[begin, end] : ranges) {
            EXPECT_EQ(begin, next) << c.count;
            EXPECT_GE(end, begin);
            next = end;
        }
        EXPECT_EQ(next, c.count);
    }
}
