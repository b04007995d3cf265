// Splits an index range into consecutive chunks run on threads of their own,
// for the long per-server passes of a subscription update (tens of thousands
// of independent items) that would otherwise hold one core for seconds.
#pragma once

#include <QThread>

#include <algorithm>
#include <thread>
#include <vector>

namespace tavrine {

// How many chunks forChunks() makes of count items: at most one per core,
// each of at least minChunk items, and always one.
inline qsizetype chunkCount(qsizetype count, qsizetype minChunk)
{
    const qsizetype most = std::max<qsizetype>(1, QThread::idealThreadCount());
    return std::clamp<qsizetype>(count / std::max<qsizetype>(1, minChunk), 1, most);
}

// Calls work(chunk, begin, end) over [0, count) in chunkCount() chunks, the
// first on the calling thread, and returns when all are done. Chunks are
// consecutive and numbered in order, so a caller that keeps one result per
// chunk can join them in input order.
template <typename Work> void forChunks(qsizetype count, qsizetype minChunk, Work &&work)
{
    const qsizetype chunks = chunkCount(count, minChunk);
    const qsizetype size = (count + chunks - 1) / chunks;
    std::vector<std::thread> others;
    others.reserve(size_t(chunks - 1));
    for (qsizetype c = 1; c < chunks; ++c) {
        const qsizetype begin = std::min(count, c * size);
        const qsizetype end = std::min(count, begin + size);
        others.emplace_back([&work, c, begin, end] { work(c, begin, end); });
    }
    work(qsizetype(0), qsizetype(0), std::min(count, size));
    for (std::thread &thread : others)
        thread.join();
}

} // namespace tavrine
