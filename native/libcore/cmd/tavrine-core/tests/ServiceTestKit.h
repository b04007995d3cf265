// Helpers for tests of the system service: a real `tavrine-core` run with
// every path under a temporary root, clients on its Unix socket, and fake
// system tools on the search path.
#pragma once

#include "base/ChildProcess.h"
#include "testkit/EngineTestKit.h"
#include "base/Json.h"
#include "base/Net.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrine::testkit {

// The environment of this process with some variables set (or replaced).
std::vector<std::string> environmentWith(const std::map<std::string, std::string> &vars);

// A program run with its output (standard output and error) collected.
class Program {
public:
    Program(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    ~Program();
    bool ok() const { return m_child != nullptr; }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }
    // The exit code, or -1 when it still runs at the limit; once it has
    // ended, its output is complete.
    int waitExit(std::chrono::milliseconds limit);
    std::string output() const;

private:
    std::unique_ptr<ChildProcess> m_child;
    std::thread m_drain;
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    bool m_done = false;
    std::string m_output;
    int m_exit = -1;
};

// One request line on a new connection; the reply line without its line
// feed, "" when the service closed without one.
std::string ask(const std::string &socketPath, const std::string &line);
Json askJson(const std::string &socketPath, const Json &request);

// A hold connection: sends hold, reads its reply, stays open until closed.
class HoldConnection {
public:
    explicit HoldConnection(const std::string &socketPath);
    const std::string &reply() const { return m_reply; }
    void close() { m_fd.reset(); }

private:
    Fd m_fd;
    std::string m_reply;
};

// The engine's own TUN inbound "tun-in" as the desktop program writes it:
// the interface's name, its gateways and routes over everything.
Json tunInbound(const std::string &name);

// Reads a whole file; "" when it can't be read.
std::string readText(const std::string &path);
void writeText(const std::string &path, const std::string &text);

// Waits until pred() holds, ten seconds unless said otherwise.
inline bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return testkit::waitFor(pred, limit);
}

// A folder of fake tools put first on the search path. Each fake records
// its arguments, one call per line, in "<name>.calls" beside it.
class FakeTools {
public:
    explicit FakeTools(const std::string &folder);
    // A fake whose body is this shell script (after the recording line).
    void add(const std::string &name, const std::string &script);
    std::vector<std::string> calls(const std::string &name) const;
    // PATH with this folder first.
    std::string path() const;
    const std::string &folder() const { return m_folder; }

private:
    std::string m_folder;
};

} // namespace tavrine::testkit
