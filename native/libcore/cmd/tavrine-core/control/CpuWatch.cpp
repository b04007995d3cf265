/*
 * Turns running totals of CPU time into load figures over a sliding window and writes a text
 * report on a process that is too busy for the traffic it carries. The thread runs tick(), which
 * passes the processes from the hooks to sampleCpu(), asks reportDue() about each flagged series,
 * builds the text with cpuReport() and appends it to the pending string that take() hands over.
 * The series map has no lock, so tick() must not run on two threads at once; the pending text and
 * the report times share m_reportMutex. The hooks are called with no lock held.
 */
#include "cmd/tavrine-core/control/CpuWatch.h"

#include "cmd/tavrine-core/control/CpuProfiler.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <utility>

namespace tavrine::core {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::nanoseconds kTick = std::chrono::milliseconds(10); // /proc's clock tick
constexpr size_t kProfileLines = 18;

std::string format(const char *fmt, double a)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

bool parseStatCpu(const std::string &stat, std::chrono::nanoseconds &out)
{
    // The command name in parentheses may itself hold spaces and parentheses, so fields are
    // counted from the last ')'. What follows starts at field 3 of the line, the state, which puts
    // utime (field 14) at f[11] and stime (field 15) at f[12]; hence the minimum of 13.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; fields >> w;)
        f.push_back(w);
    if (f.size() < 13)
        return false;
    long long user = 0, system = 0;
    try {
        size_t used = 0;
        // stoll stops quietly at the first character that isn't a digit, so the length used must
        // match the field: "12x" is refused here, while "x" throws and ends in the catch.
        user = std::stoll(f[11], &used);
        if (used != f[11].size())
            return false;
        system = std::stoll(f[12], &used);
        if (used != f[12].size())
            return false;
    } catch (const std::exception &) {
        return false;
    }
    // 250 user and 50 system ticks give 300 * 10 ms = 3 s. On failure out is left untouched.
    out = (user + system) * kTick;
    return true;
}

bool processCpu(pid_t pid, std::chrono::nanoseconds &out, std::string &error)
{
    // getrusage counts in microseconds, finer than the 10 ms ticks of /proc, and needs no file.
    if (pid == 0) {
        rusage u {};
        ::getrusage(RUSAGE_SELF, &u);
        out = std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
            + std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        return true;
    }
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!file || !std::getline(file, text)) {
        error = "no such process";
        return false;
    }
    if (!parseStatCpu(text, out)) {
        error = "bad stat";
        return false;
    }
    return true;
}

std::vector<std::string> sampleCpu(CpuSeriesMap &series, const std::vector<WatchedProcess> &processes,
                                   Clock::time_point now, int64_t traffic,
                                   const std::function<bool(pid_t, std::chrono::nanoseconds &)> &readCpu)
{
    std::set<std::string> seen;
    std::vector<std::string> flagged;
    for (const auto &p : processes) {
        std::chrono::nanoseconds cpu {0};
        // A process that can't be read is not marked as seen, so the loop at the end drops its
        // series.
        if (!readCpu(p.pid, cpu))
            continue;
        // With the pid in the key, a process that restarts under a new pid begins a new series.
        const std::string key = p.name + ":" + std::to_string(p.pid);
        seen.insert(key);
        CpuSeries &s = series[key];
        s.process = p;
        s.samples.push_back({now, cpu, traffic});
        if (s.samples.size() > kCpuWindow)
            s.samples.erase(s.samples.begin(), s.samples.end() - kCpuWindow);
        // Five samples span four periods, 60 s at the default period of 15 s; before that there is
        // no load figure.
        if (s.samples.size() < kCpuWindow)
            continue;
        const CpuSample &oldest = s.samples.front();
        const CpuSample &newest = s.samples.back();
        const double elapsed = seconds(newest.at - oldest.at);
        const double rate = elapsed > 0 ? double(newest.traffic - oldest.traffic) / elapsed : 0;
        if (rate < 0 || newest.cpu < oldest.cpu || elapsed <= 0) {
            // The engine restarted or the pid was reused: start again.
            s.samples.erase(s.samples.begin(), s.samples.end() - 1);
            // The newest sample stays as the first of a new window, so four more are needed for a
            // figure. Until then -1 keeps the series out of the report's list of others.
            s.cores = -1;
            continue;
        }
        s.cores = std::chrono::duration<double>(newest.cpu - oldest.cpu).count() / elapsed;
        // 120 s of CPU in 60 s is 2 cores: flagged while traffic is below 1 MiB/s, not flagged
        // above it. From 3 cores up the traffic no longer matters.
        if (s.cores >= kCpuBusyCores || (s.cores >= kCpuIdleCores && rate < kCpuQuietTraffic))
            flagged.push_back(key);
    }
    for (auto it = series.begin(); it != series.end();)
        it = seen.count(it->first) ? std::next(it) : series.erase(it);
    return flagged;
}

std::string reportName(const std::string &name)
{
    // Changes only the dots after the last slash: "a/b.c/d.e" becomes "a/b.c/d!e".
    const auto slash = name.rfind('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    std::string out = name;
    std::replace(out.begin() + long(from), out.end(), '.', '!');
    return out;
}

std::string summarizeProfile(const CpuProfile &profile)
{
    std::map<std::string, int64_t> flat, cum;
    int64_t total = 0;
    for (const auto &s : profile.samples) {
        if (s.stack.empty())
            continue;
        flat[s.stack.front()] += s.value;
        // The set counts a recursive function once per sample. For the stack f, g, f worth 10 ms,
        // flat gives f 10 ms, and cum gives f and g 10 ms each, so no share exceeds 100%.
        std::set<std::string> once(s.stack.begin(), s.stack.end());
        for (const auto &f : once)
            cum[f] += s.value;
        total += s.value;
    }
    // Returning here also keeps the percentages below from dividing by zero.
    if (total == 0)
        return "profile: no samples\n";
    const auto secs = std::chrono::round<std::chrono::seconds>(profile.length).count();
    std::string out = "profile " + std::to_string(secs) + "s, " + format("%.1f", double(total) / 1e9) + " s of CPU\n";
    for (const auto &[title, totals] : {std::pair {"flat", &flat}, std::pair {"cum", &cum}}) {
        out += std::string("== ") + title + "\n";
        std::vector<std::pair<std::string, int64_t>> sorted(totals->begin(), totals->end());
        // The map delivers the names in alphabetical order, and the stable sort keeps that order
        // among equal totals.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
        for (size_t i = 0; i < sorted.size() && i < kProfileLines; ++i)
            out += format("%5.1f%% ", 100.0 * double(sorted[i].second) / double(total)) + reportName(sorted[i].first)
                + "\n";
    }
    return out;
}

std::string cpuReport(const CpuSeries &series, const CpuSeriesMap &all, const CpuFacts &facts,
                      const std::function<std::string()> &coreDetails)
{
    const std::string &name = series.process.name;
    std::string out = "high CPU in " + name + "\n";
    // The series must hold at least one sample; those flagged by sampleCpu() hold a full window.
    const CpuSample &oldest = series.samples.front();
    const CpuSample &newest = series.samples.back();
    const double elapsed = seconds(newest.at - oldest.at);
    const double kbs = elapsed > 0 ? double(newest.traffic - oldest.traffic) / elapsed / 1024 : 0;
    out += name + " used " + format("%.2f", series.cores) + " cores (of " + std::to_string(facts.cpus)
        + ") for a minute with " + format("%.0f", kbs) + " KB/s through the tunnel\n";
    std::vector<std::string> others;
    // The reported series is recognised by its address, so it must be the element of the map
    // itself; a copy would be listed among the others. Series below 0 have no figure yet.
    for (const auto &[key, s] : all)
        if (&s != &series && s.cores >= 0)
            others.push_back(s.process.name + " " + format("%.2f", s.cores));
    std::sort(others.begin(), others.end());
    if (!others.empty()) {
        out += "others, cores: ";
        for (size_t i = 0; i < others.size(); ++i)
            out += (i ? ", " : "") + others[i];
        out += "\n";
    }
    out += facts.engine + ", linux/amd64, service " + (facts.serviceMode ? "true" : "false") + ", threads "
        + std::to_string(std::max(1, facts.tasks)) + "\n";
    if (series.process.detail)
        out += series.process.detail() + "\n";
    if (series.process.pid == 0 && coreDetails)
        out += coreDetails();
    return out;
}

std::string coreCpuDetails(std::chrono::milliseconds profileLength)
{
    const struct mallinfo2 m = ::mallinfo2();
    std::string out = "heap " + std::to_string(m.uordblks / 1048576) + " MB, arena " + std::to_string(m.arena / 1048576)
        + " MB, mapped " + std::to_string(m.hblkhd / 1048576) + " MB\n";
    CpuProfile profile;
    // When recording fails, the heap line is still returned, with the error in place of the
    // summary.
    if (std::string e = CpuProfiler::record(profileLength, profile); !e.empty())
        return out + "profile: " + e + "\n";
    return out + summarizeProfile(profile);
}

CpuWatch::CpuWatch(Hooks hooks)
    : m_hooks(std::move(hooks))
{ }

CpuWatch::~CpuWatch()
{
    {
        // The flag is set under the mutex so that run() can't test it, miss the notification and
        // sleep on. A tick under way is finished before join() returns.
        std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CpuWatch::start()
{
    // To be called once: assigning to a std::thread that is still joinable ends the program.
    m_thread = std::thread([this] { run(); });
}

void CpuWatch::run()
{
    // The first tick comes one full period after the start, and later deadlines are counted from
    // the previous deadline, so short ticks don't add up to a drift.
    auto next = Clock::now() + m_hooks.period;
    for (;;) {
        {
            std::unique_lock lock(m_stopMutex);
            // True only when m_stop is set; a timeout gives false and leads to a tick. The lock is
            // released before the tick, so the destructor can set the flag during a long one.
            if (m_stopCv.wait_until(lock, next, [this] { return m_stop; }))
                return;
        }
        tick(Clock::now());
        // A report of the core takes the profile's time; the next tick
        // comes a period after it.
        next = std::max(next + m_hooks.period, Clock::now());
    }
}

void CpuWatch::tick(Clock::time_point now)
{
    // Dropping the series keeps a window from spanning two runs of the engine.
    if (!m_hooks.engineRuns()) {
        m_series.clear();
        return;
    }
    const auto flagged = sampleCpu(m_series, m_hooks.processes(), now, m_hooks.traffic(), m_hooks.readCpu);
    for (const auto &key : flagged) {
        CpuSeries &s = m_series.at(key);
        // reportDue() also records the time, so it is asked only when a report will follow.
        if (!reportDue(s.process.name, now))
            continue;
        const std::string report = cpuReport(s, m_series, m_hooks.facts(), m_hooks.coreDetails);
        m_hooks.log("high CPU:\n" + report);
        {
            std::lock_guard lock(m_reportMutex);
            if (!m_pending.empty())
                m_pending += "\n";
            m_pending += report;
        }
        // The next report needs five fresh samples. A series reported later in this same tick no
        // longer lists this one among the others.
        s.samples.clear();
        s.cores = -1;
    }
}

bool CpuWatch::reportDue(const std::string &name, Clock::time_point now)
{
    std::lock_guard lock(m_reportMutex);
    // The limit goes by name, not by name and pid, so a restarted process doesn't get a new report
    // early.
    const auto it = m_lastReport.find(name);
    if (it != m_lastReport.end() && now - it->second < m_hooks.reportEvery)
        return false;
    m_lastReport[name] = now;
    return true;
}

std::string CpuWatch::take()
{
    std::lock_guard lock(m_reportMutex);
    return std::exchange(m_pending, std::string());
}

} // namespace tavrine::core
