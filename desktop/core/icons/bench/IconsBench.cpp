// Prints what the painted icons pay per frame and per icon change: the
// cached stroke lookup, a morph plan between two icons and one sample.
#include "icons/MorphPlan.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

using namespace tavrine;

namespace {

// Mean wall-clock time of one call, loop overhead included. The round number is handed to the work
// so it can vary its input; rounds must be above zero because it is the divisor.
template <typename F> double nanosecondsPer(int rounds, F &&work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        work(i);
    return double(timer.nsecsElapsed()) / rounds;
}

} // namespace

int main()
{
    const QStringList names = Icons::paths().keys();
    QElapsedTimer first;
    first.start();
    // Must run before any other strokes() call, or the cache would already hold some icons and the
    // first-use cost would read too low.
    for (const QString &name : names)
        Icons::strokes(name);
    std::printf("first strokes() of all %lld icons: %.2f ms\n", qlonglong(names.size()), first.nsecsElapsed() / 1e6);

    // Writing each result to a volatile keeps the compiler from dropping calls whose value is
    // otherwise unused.
    volatile qsizetype sink = 0;
    const double lookup =
        nanosecondsPer(1'000'000, [&](int i) { sink = sink + Icons::strokes(names[i % names.size()]).size(); });
    std::printf("cached strokes() lookup: %.0f ns\n", lookup);

    const QList<Stroke> settings = Icons::strokes("Settings");
    const QList<Stroke> qr = Icons::strokes("QrCode");
    const QList<Stroke> sliders = Icons::strokes("Sliders");
    std::printf("plan Settings -> QrCode: %.0f us\n",
                nanosecondsPer(50, [&](int) { sink = sink + MorphPlan::plan(settings, qr).from.size(); }) / 1e3);
    std::printf("plan QrCode -> Sliders: %.0f us\n",
                nanosecondsPer(50, [&](int) { sink = sink + MorphPlan::plan(qr, sliders).from.size(); }) / 1e3);

    // Built once outside the timed loop, so the last figure covers only at(), with t stepping from
    // 0 to 0.99.
    const MorphPlan plan = MorphPlan::plan(qr, sliders);
    std::printf("sample of a %lld-stroke morph: %.0f ns\n", qlonglong(plan.from.size()),
                nanosecondsPer(100'000, [&](int i) { sink = sink + plan.at((i % 100) / 100.0).size(); }));
    return 0;
}
