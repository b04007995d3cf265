// One engine program while it comes up and runs: its process, the reader of
// its output (passed on to our standard error, its tail kept), the wait for
// its loopback ports, and its end. An Instance is built from one that is
// ready.
#pragma once

#include "base/ChildProcess.h"
#include "engine/EngineFailure.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tavrine::engine {

class Child {
public:
    // Reads the process's output from the start, so the engine never stalls
    // on a full pipe.
    explicit Child(std::unique_ptr<ChildProcess> process);
    // Stops the process and waits for the end of its output.
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Waits until the loopback TCP readyPorts answer from this process; the
    // engine's own last words when it ends first or doesn't come up within
    // the limit (and then it is stopped).
    std::string waitReady(std::vector<int> readyPorts, std::chrono::milliseconds limit);
    // What a failed waitReady failed of (kind None for a timeout).
    const Failure &failure() const { return m_failure; }

    // Runs hook once, on the reader's thread, when the engine's output ends
    // with the engine; at once when it already has.
    void whenEnded(std::function<void()> hook);

    // SIGTERM, and SIGKILL when it hasn't ended within the bound. An error
    // when it had to be killed or had already died. Safe to call twice.
    std::string stop();
    static constexpr std::chrono::milliseconds stopBound {2000};

    bool alive();
    pid_t pid() const;
    // The last lines the engine printed.
    std::string lastOutput() const;

    // The process ids of this process's engine children that run now: their
    // memory is the core's.
    static std::vector<pid_t> runningPids();

private:
    void readOutput();

    std::unique_ptr<ChildProcess> m_process;
    Failure m_failure;
    std::mutex m_stopMutex;
    std::atomic<bool> m_stopped {false};
    mutable std::mutex m_outputMutex;
    std::string m_tail;
    std::mutex m_endMutex;
    bool m_ended = false;
    std::function<void()> m_whenEnded;
    std::thread m_reader;
};

} // namespace tavrine::engine
