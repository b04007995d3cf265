// The CPU watch: while the engine runs, samples the processor time of the
// core, its engine, its TUN provider and any interceptor every 15 seconds,
// and writes a report when one of them uses CPU out of proportion to the
// traffic through the tunnel. Reports are logged and wait for the next
// stats request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tavrine::core {

struct WatchedProcess {
    std::string name;
    pid_t pid = 0; // 0: the core's own process
    std::function<std::string()> detail; // may be empty
};

struct CpuSample {
    std::chrono::steady_clock::time_point at;
    std::chrono::nanoseconds cpu {0};
    int64_t traffic = 0;
};

struct CpuSeries {
    WatchedProcess process;
    std::vector<CpuSample> samples; // the last 5, oldest first
    double cores = -1;
};

using CpuSeriesMap = std::map<std::string, CpuSeries>;

inline constexpr size_t kCpuWindow = 5;
inline constexpr double kCpuBusyCores = 3.0;
inline constexpr double kCpuIdleCores = 0.5;
inline constexpr double kCpuQuietTraffic = 1048576; // bytes per second

// User plus system time from the text of /proc/<pid>/stat; false ("bad
// stat") when it doesn't read.
bool parseStatCpu(const std::string &stat, std::chrono::nanoseconds &out);
// A process's CPU time so far (pid 0: this process).
bool processCpu(pid_t pid, std::chrono::nanoseconds &out, std::string &error);

// Adds one sample per readable process and returns the keys of the flagged
// series in the order of the processes; series not seen are dropped.
std::vector<std::string> sampleCpu(CpuSeriesMap &series, const std::vector<WatchedProcess> &processes,
                                   std::chrono::steady_clock::time_point now, int64_t traffic,
                                   const std::function<bool(pid_t, std::chrono::nanoseconds &)> &readCpu);

// One profile: its length and samples, each a CPU time and its stack of
// function names, innermost first.
struct CpuProfile {
    std::chrono::nanoseconds length {0};
    struct Sample {
        int64_t value = 0;
        std::vector<std::string> stack;
    };
    std::vector<Sample> samples;
};
std::string summarizeProfile(const CpuProfile &profile);
std::string reportName(const std::string &name);

// Facts of the report's fourth line.
struct CpuFacts {
    std::string engine; // "tavrine-engine 26.3.27"
    bool serviceMode = false;
    int tasks = 1;
    int cpus = 1;
};
std::string cpuReport(const CpuSeries &series, const CpuSeriesMap &all, const CpuFacts &facts,
                      const std::function<std::string()> &coreDetails);

class CpuWatch {
public:
    struct Hooks {
        std::function<bool()> engineRuns;
        std::function<int64_t()> traffic;
        std::function<std::vector<WatchedProcess>()> processes;
        std::function<CpuFacts()> facts;
        // The heap line and profile summary of the core's own report.
        std::function<std::string()> coreDetails;
        std::function<void(const std::string &)> log;
        std::function<bool(pid_t, std::chrono::nanoseconds &)> readCpu = [](pid_t pid, std::chrono::nanoseconds &out) {
            std::string error;
            return processCpu(pid, out, error);
        };
        std::chrono::milliseconds period {15000};
        std::chrono::seconds reportEvery {6 * 3600};
    };

    explicit CpuWatch(Hooks hooks);
    ~CpuWatch();
    void start();

    // One tick of the watch (the task runs these on its ticker).
    void tick(std::chrono::steady_clock::time_point now);

    bool reportDue(const std::string &name, std::chrono::steady_clock::time_point now);
    // The pending report, cleared.
    std::string take();

private:
    void run();

    Hooks m_hooks;
    CpuSeriesMap m_series;
    std::mutex m_reportMutex;
    std::string m_pending;
    std::map<std::string, std::chrono::steady_clock::time_point> m_lastReport;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
    std::thread m_thread;
};

// The core's own part of a report: heap in use and a profile of the given
// length.
std::string coreCpuDetails(std::chrono::milliseconds profileLength);

} // namespace tavrine::core
