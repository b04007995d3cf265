#include "engine/EngineChild.h"

#include "engine/Engine.h"
#include "base/Net.h"
#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <unistd.h>

namespace tavrine::engine {

namespace {
// Enough for a panic line and the stack trace that follows it.
constexpr size_t kTailSize = 16384;

// Every engine child of the process, for runningPids().
std::mutex g_childrenMutex;
std::set<Child *> g_children;
} // namespace

Child::Child(std::unique_ptr<ChildProcess> process)
    : m_process(std::move(process))
{
    m_reader = std::thread([this] { readOutput(); });
    std::lock_guard lock(g_childrenMutex);
    g_children.insert(this);
}

Child::~Child()
{
    {
        std::lock_guard lock(g_childrenMutex);
        g_children.erase(this);
    }
    stop();
    if (m_reader.joinable())
        m_reader.join();
}

void Child::readOutput()
{
    // The engine's console goes on to our standard error (the desktop
    // program keeps it as the core's console log); the tail explains a
    // failed start.
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(m_process->outputFd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(2, std::string_view(buf, static_cast<size_t>(n)));
        std::lock_guard lock(m_outputMutex);
        m_tail.append(buf, static_cast<size_t>(n));
        if (m_tail.size() > kTailSize)
            m_tail.erase(0, m_tail.size() - kTailSize);
    }
    std::function<void()> hook;
    {
        std::lock_guard lock(m_endMutex);
        m_ended = true;
        hook = std::move(m_whenEnded);
    }
    if (hook)
        hook();
    // Say so when nobody asked it to end, so the console log shows why the
    // tunnel went away.
    if (!m_stopped)
        writeAll(2, "engine: process " + std::to_string(m_process->pid()) + " ended by itself\n");
}

void Child::whenEnded(std::function<void()> hook)
{
    {
        std::lock_guard lock(m_endMutex);
        if (!m_ended) {
            m_whenEnded = std::move(hook);
            return;
        }
    }
    hook();
}

std::string Child::lastOutput() const
{
    std::lock_guard lock(m_outputMutex);
    return m_tail;
}

std::string Child::waitReady(std::vector<int> readyPorts, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (m_process->waitEnded(std::chrono::milliseconds(0))) {
            // Let the reader catch the engine's last words.
            if (m_reader.joinable())
                m_reader.join();
            const int code = m_process->reap();
            m_failure = failureOf(lastOutput());
            const std::string why = engineReason(lastOutput());
            return "engine: " + (why.empty() ? "exited with code " + std::to_string(code) : why);
        }
        // Reading the socket tables takes milliseconds on a busy machine,
        // many times a connect's cost: they are read once every port answers.
        const bool answering = std::all_of(readyPorts.begin(), readyPorts.end(), loopbackPortAnswers);
        // Ports found ready stay ticked off. A port counts only as the
        // engine's own listener: another program that took it in between
        // would answer too, and the engine would then end on the clash. The
        // engine asks for port sharing, so another engine may even listen
        // beside it, and connections would be dealt out between the two.
        if (answering) {
            const std::vector<PortListeners> listeners = readyListeners(m_process->pid(), readyPorts);
            std::vector<int> waiting;
            for (size_t i = 0; i < readyPorts.size(); ++i) {
                if (listeners[i] == PortListeners::Shared) {
                    stop();
                    m_failure = portClashOn(readyPorts[i]);
                    return portClashError(readyPorts[i]);
                }
                if (listeners[i] != PortListeners::OnlyPid)
                    waiting.push_back(readyPorts[i]);
            }
            readyPorts = std::move(waiting);
            if (readyPorts.empty())
                return {};
        }
        if (std::chrono::steady_clock::now() >= end) {
            stop();
            return "engine: did not start within "
                + formatDuration(std::chrono::duration_cast<std::chrono::seconds>(limit));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string Child::stop()
{
    std::lock_guard lock(m_stopMutex);
    if (m_stopped.exchange(true))
        return {};
    if (m_process->waitEnded(std::chrono::milliseconds(0))) {
        const int code = m_process->reap();
        return code == 0 ? std::string() : "engine: had already ended with code " + std::to_string(code);
    }
    m_process->closeInput();
    const auto started = std::chrono::steady_clock::now();
    m_process->terminate(stopBound);
    if (std::chrono::steady_clock::now() - started >= stopBound)
        return "engine: did not stop within "
            + formatDuration(std::chrono::duration_cast<std::chrono::seconds>(stopBound)) + ", killed";
    return {};
}

bool Child::alive()
{
    return !m_process->waitEnded(std::chrono::milliseconds(0));
}

pid_t Child::pid() const
{
    return m_process->pid();
}

std::vector<pid_t> Child::runningPids()
{
    std::lock_guard lock(g_childrenMutex);
    std::vector<pid_t> pids;
    // One that ended by itself stays unreaped until it is stopped: its pid
    // can't have gone to another process, and a zombie has no memory.
    for (Child *c : g_children)
        if (!c->m_stopped)
            pids.push_back(c->pid());
    return pids;
}

} // namespace tavrine::engine
