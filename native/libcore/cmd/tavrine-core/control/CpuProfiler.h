// A sampling CPU profiler of this process: every 10 ms of CPU time the
// running thread's stack is recorded, for the CPU report.
#pragma once

#include "cmd/tavrine-core/control/CpuWatch.h"

#include <chrono>
#include <string>

namespace tavrine::core {

class CpuProfiler {
public:
    // Profiles the whole process for the length; one recording at a time.
    static std::string record(std::chrono::milliseconds length, CpuProfile &out);
};

} // namespace tavrine::core
