/*
 * Finds where the process spends CPU time by having a SIGPROF timer interrupt it and storing the
 * backtrace of the interrupted thread. record() installs the handler, sleeps while samples gather
 * in a fixed global buffer, stops the timer and only then turns addresses into names, since symbol
 * lookup and demangling allocate memory and must not run in a signal handler. Buffer, counter and
 * flag belong to the whole process, so g_recording admits one recording at a time.
 */
#include "cmd/tavrine-core/control/CpuProfiler.h"

#include <atomic>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/time.h>
#include <thread>

namespace tavrine::core {

namespace {

constexpr int kDepth = 32;
// At one sample per 10 ms this holds 40.96 s of CPU time, which four busy threads use up in about
// 10 s. Later samples are counted but not stored, so g_count can pass this bound.
constexpr size_t kMaxSamples = 4096;
constexpr auto kInterval = std::chrono::milliseconds(10);

struct Stack {
    int depth = 0;
    void *frames[kDepth];
};

// Written only by the signal handler, read after the timer stopped.
Stack g_stacks[kMaxSamples];
std::atomic<size_t> g_count {0};
std::atomic<bool> g_on {false};
std::mutex g_recording;

void onProf(int)
{
    if (!g_on.load(std::memory_order_relaxed))
        return;
    // The handler can land between a failed call and the reading of its errno.
    const int saved = errno;
    const size_t i = g_count.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxSamples)
        g_stacks[i].depth = ::backtrace(g_stacks[i].frames, kDepth);
    errno = saved;
}

// C names don't demangle and are returned as they are. An address without a symbol becomes file
// plus offset, such as libx.so+0x1a2b.
std::string symbol(void *address)
{
    Dl_info info {};
    if (::dladdr(address, &info) && info.dli_sname) {
        int status = 0;
        std::unique_ptr<char, void (*)(void *)> demangled(
            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
        return status == 0 && demangled ? demangled.get() : info.dli_sname;
    }
    if (info.dli_fname) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "+0x%zx",
                      size_t(static_cast<char *>(address) - static_cast<char *>(info.dli_fbase)));
        return std::string(info.dli_fname) + buf;
    }
    return "?";
}

} // namespace

std::string CpuProfiler::record(std::chrono::milliseconds length, CpuProfile &out)
{
    std::unique_lock lock(g_recording, std::try_to_lock);
    if (!lock.owns_lock())
        return "a profile is already being recorded";
    // backtrace loads its unwinder on first use; never inside the handler.
    void *warm[2];
    ::backtrace(warm, 2);
    struct sigaction action { };
    // The handler must be in place before the timer starts, because an uncaught SIGPROF ends the
    // process.
    action.sa_handler = onProf;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction previous { };
    if (::sigaction(SIGPROF, &action, &previous) != 0)
        return "cannot catch SIGPROF";
    g_count = 0;
    g_on = true;
    itimerval timer {};
    // tv_usec must stay below 1000000, so the interval has to be shorter than a second.
    timer.it_interval.tv_usec = std::chrono::microseconds(kInterval).count();
    timer.it_value = timer.it_interval;
    if (::setitimer(ITIMER_PROF, &timer, nullptr) != 0) {
        g_on = false;
        ::sigaction(SIGPROF, &previous, nullptr);
        return "cannot start the profiling timer";
    }
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    itimerval off {};
    ::setitimer(ITIMER_PROF, &off, nullptr);
    g_on = false;
    // A signal already on its way finds the flag off, or has finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::sigaction(SIGPROF, &previous, nullptr);
    out = {};
    out.length = std::chrono::steady_clock::now() - started;
    const size_t n = std::min(g_count.load(), kMaxSamples);
    // Samples share most of their addresses, so each is looked up once.
    std::map<void *, std::string> names;
    for (size_t i = 0; i < n; ++i) {
        CpuProfile::Sample sample;
        sample.value = std::chrono::nanoseconds(kInterval).count();
        // The first two frames are the handler and the signal trampoline.
        for (int f = 2; f < g_stacks[i].depth; ++f) {
            void *pc = g_stacks[i].frames[f];
            auto it = names.find(pc);
            if (it == names.end())
                it = names.emplace(pc, symbol(pc)).first;
            sample.stack.push_back(it->second);
        }
        out.samples.push_back(std::move(sample));
    }
    return {};
}

} // namespace tavrine::core
