/*
 * Runs programs and talks to a service over a Unix socket, so tests can drive a real process from
 * outside. A started program's output is gathered by a background thread into a buffer shared
 * under a mutex, and waiting for the exit also waits for that thread to finish. Requests go out as
 * one line on a fresh connection, and the reply is read up to its line feed. Fake tools are shell
 * scripts that log their arguments to files, which are read back later.
 */
#include "ServiceTestKit.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::testkit {

std::vector<std::string> environmentWith(const std::map<std::string, std::string> &vars)
{
    std::vector<std::string> env;
    for (const std::string &entry : processEnvironment()) {
        // An entry without '=' makes find return npos, so the whole entry counts as the name.
        // Inherited entries named in vars are dropped here, so no name appears with both its old
        // and new value.
        const std::string name = entry.substr(0, entry.find('='));
        if (!vars.count(name))
            env.push_back(entry);
    }
    for (const auto &[name, value] : vars)
        env.push_back(name + "=" + value);
    return env;
}

Program::Program(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    SpawnSpec job;
    job.argv = argv;
    job.env = env;
    std::string error;
    m_child = ChildProcess::spawn(job, error);
    if (!m_child)
        return;
    m_child->closeInput();
    m_drain = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        // A read cut short by a signal gives -1 with EINTR and is retried; 0 or another error ends
        // the loop.
        while ((n = ::read(m_child->outputFd(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                m_output.append(buffer, static_cast<size_t>(n));
            }
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_drained.notify_all();
    });
}

Program::~Program()
{
    // The child must end before the join, because the reader thread stays in read while the pipe
    // is open for writing.
    if (m_child && !m_child->reaped())
        m_child->terminate(std::chrono::seconds(3));
    if (m_drain.joinable())
        m_drain.join();
}

int Program::waitExit(std::chrono::milliseconds limit)
{
    if (!m_child)
        return -1;
    // The child is reaped once; later calls return the stored code.
    if (m_child->reaped())
        return m_exit;
    if (!m_child->waitEnded(limit))
        return -1;
    m_exit = m_child->reap();
    // Its output ends with it, unless a child of its own still holds the
    // pipe.
    std::unique_lock lock(m_mutex);
    // The predicate covers a reader that finished before this wait began. After five seconds the
    // exit code is returned with whatever output has arrived.
    m_drained.wait_for(lock, std::chrono::seconds(5), [&] { return m_done; });
    return m_exit;
}

std::string Program::output() const
{
    std::lock_guard lock(m_mutex);
    return m_output;
}

std::string ask(const std::string &socketPath, const std::string &line)
{
    Fd s = connectUnix(socketPath);
    if (!s.valid())
        return "<no connection>";
    writeAll(s.get(), line + "\n");
    std::string out;
    char buffer[4096];
    ssize_t n;
    // A reply may arrive in pieces, so reading goes on until one ends in a line feed or the peer
    // closes.
    while ((n = ::recv(s.get(), buffer, sizeof buffer, 0)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
        if (!out.empty() && out.back() == '\n')
            break;
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

Json askJson(const std::string &socketPath, const Json &request)
{
    const std::string reply = ask(socketPath, request.dump());
    // With exceptions off, text that isn't JSON, such as "<no connection>", gives a discarded
    // value for which is_object() is false.
    return Json::parse(reply, nullptr, false);
}

HoldConnection::HoldConnection(const std::string &socketPath)
    : m_fd(connectUnix(socketPath))
{
    if (!m_fd.valid())
        return;
    writeAll(m_fd.get(), "{\"id\":0,\"method\":\"hold\"}\n");
    char c;
    // Reading to the line feed makes the constructor return only after the hold was answered or
    // the connection ended.
    while (::recv(m_fd.get(), &c, 1, 0) == 1 && c != '\n')
        m_reply += c;
}

Json tunInbound(const std::string &name)
{
    return {{"tag", "tun-in"},
            {"protocol", "tun"},
            {"port", 0},
            {"settings",
             {{"name", name},
              {"mtu", 1500},
              {"gateway", Json::array({"10.199.36.1/30", "fd74:6176:7269::1/126"})},
              {"autoSystemRoutingTable", Json::array({"0.0.0.0/0", "::/0"})},
              {"autoOutboundsInterface", "auto"}}}};
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

FakeTools::FakeTools(const std::string &folder)
    : m_folder(folder)
{
    ::mkdir(folder.c_str(), 0755);
}

void FakeTools::add(const std::string &name, const std::string &script)
{
    const std::string path = m_folder + "/" + name;
    // "$*" joins the arguments with spaces: running a fake "ip" as `ip link show` appends "link
    // show" to ip.calls.
    writeText(path, "#!/bin/sh\necho \"$*\" >> \"" + path + ".calls\"\n" + script + "\n");
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> FakeTools::calls(const std::string &name) const
{
    std::vector<std::string> lines;
    // A fake that never ran has no calls file, which reads as "" and gives an empty list.
    std::istringstream in(readText(m_folder + "/" + name + ".calls"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string FakeTools::path() const
{
    const char *rest = std::getenv("PATH");
    return m_folder + ":" + (rest ? rest : "/usr/bin:/bin");
}

} // namespace tavrine::testkit
