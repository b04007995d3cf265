/*
 * Finds running DPI-bypass tools by the names in the process folder and ends them, through their
 * systemd unit when they run in one and by signals otherwise. A scan turns numeric folders into
 * records; listing reduces those to JSON, while stopping everything takes a scan, a permission
 * pass over the units, the stops themselves and a second scan. No record is kept between calls.
 * Listing and stopping report failure as a text that is empty on success.
 */
#include "cmd/tavrine-core/control/Interceptors.h"

#include "base/ChildProcess.h"
#include "base/Net.h"
#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <climits>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace {

// Keys are lower case and without ".exe", since interceptorTool makes both changes before it looks
// a name up; a key in another form would not match. Several programs share one tool: nfqws and
// tpws both give "zapret".
const std::map<std::string, std::string> &toolTable()
{
    static const std::map<std::string, std::string> table = {
        {"winws", "zapret"},  {"goodbyedpi", "GoodbyeDPI"}, {"nfqws", "zapret"},
        {"nfqws2", "zapret"}, {"tpws", "zapret"},           {"dvtws", "zapret"},
        {"ciadpi", "ByeDPI"}, {"byedpi", "ByeDPI"},         {"spoofdpi", "SpoofDPI"},
    };
    return table;
}

bool readFile(const std::string &path, std::string &out)
{
    // Read to the end of the stream, not by file size, because files under /proc report a size of
    // zero. An empty file still counts as read and gives an empty text.
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

bool decimal(const char *text)
{
    // The loop would let an empty text through. Of the entries in /proc, "1234" passes as a pid
    // and "self" does not.
    if (!*text)
        return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The distinct values of a field, in the order found.
template <typename F> Json distinct(const std::vector<Interceptor> &found, F &&field)
{
    // Searched linearly instead of kept in a set, which would sort the values and lose the order
    // of the scan.
    std::vector<std::string> seen;
    for (const auto &i : found) {
        const std::string v = field(i);
        if (std::find(seen.begin(), seen.end(), v) == seen.end())
            seen.push_back(v);
    }
    // Nothing found becomes JSON null, not an empty array.
    return seen.empty() ? Json() : Json(seen);
}

std::string findInPath(const std::string &program)
{
    // Used when the environment has no PATH entry.
    std::string path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    for (const auto &e : processEnvironment())
        if (startsWith(e, "PATH="))
            path = e.substr(5);
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty element stands for the current directory, as in "/usr/bin::/bin".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // Without a match the bare name goes back, so the caller still has something to launch.
    return program;
}

// A process that has ended but whose parent hasn't collected it yet runs
// no more: it counts as gone.
bool zombie(const std::string &procEntry)
{
    std::string stat;
    if (!readFile(procEntry + "/stat", stat))
        return false;
    // The process name stands in parentheses and may itself hold spaces or ")", so the state
    // letter is sought from the last one: in "12 (a) b) Z 1" it is the "Z" two characters on.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Debian 12's C library declares these without C linkage: called through
// the kernel directly.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

int pidfdSignal(int pidfd, int signal)
{
    // A null info argument makes the kernel fill in the same details as for kill(). Failure is -1
    // with errno set, which stop() reads.
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

// Whether the process behind a pidfd has ended (a zombie has).
bool ended(int pidfd)
{
    // A pidfd turns readable when its process ends. The zero timeout makes this a look, not a
    // wait, and a failed poll counts as still running.
    pollfd p {pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The real, effective and saved uids from a process's status text.
bool statusUids(const std::string &status, uid_t (&uids)[3])
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (!startsWith(line, "Uid:"))
            continue;
        // The line reads like "Uid: 1000 1000 1000 1000"; the fourth number, the filesystem uid,
        // is left unread.
        std::istringstream fields(line.substr(4));
        unsigned long long v[3];
        if (!(fields >> v[0] >> v[1] >> v[2]))
            return false;
        for (int i = 0; i < 3; ++i)
            uids[i] = static_cast<uid_t>(v[i]);
        return true;
    }
    return false;
}

// The path of a process's executable file; a file replaced or removed since
// it started still reads as its old path.
std::string executablePath(const std::string &procEntry)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink((procEntry + "/exe").c_str(), target, sizeof target);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
    // treated as unreadable instead of judged by a shortened name.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return {};
    std::string path(target, static_cast<size_t>(n));
    // Linux appends this to the link of a removed file: "/usr/bin/tpws (deleted)" becomes
    // "/usr/bin/tpws".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

} // namespace

Json Interceptor::toJson() const
{
    Json j = {{"name", name}, {"label", label}, {"pid", pid}};
    if (!service.empty())
        j["service"] = service;
    return j;
}

std::string interceptorTool(const std::string &processName)
{
    // The kernel ends a comm file with a newline, which trim removes: "GoodbyeDPI.exe" with its
    // newline is looked up as "goodbyedpi".
    std::string name = lower(trim(processName));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    const auto it = toolTable().find(name);
    return it == toolTable().end() ? std::string() : it->second;
}

std::string systemUnit(const std::string &cgroup)
{
    std::istringstream lines(cgroup);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        if (first == std::string::npos)
            continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        // A line reads "hierarchy:controllers:path". It is cut at the first two colons, so a path
        // with colons of its own stays whole.
        const std::string path = line.substr(second + 1);
        const std::string prefix = "/system.slice/";
        if (!startsWith(path, prefix))
            continue;
        // Takes the first element below the slice: "0::/system.slice/zapret.service/sub" gives
        // "zapret.service". With no further slash the count is huge and substr takes the rest.
        const std::string element = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
        if (element.size() > 8 && element.compare(element.size() - 8, 8, ".service") == 0)
            return element;
    }
    return {};
}

std::string findInterceptorsIn(const std::string &folder, std::vector<Interceptor> &out)
{
    // Cleared before the open, so a failure leaves no earlier records behind.
    out.clear();
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return "open " + folder + ": " + std::strerror(errno);
    while (const dirent *e = ::readdir(dir)) {
        if (!decimal(e->d_name))
            continue;
        const std::string base = folder + "/" + e->d_name;
        std::string comm, cgroup;
        // A process may end between readdir and this read; it is skipped, not reported as an
        // error.
        if (!readFile(base + "/comm", comm) || zombie(base))
            continue;
        // The result is ignored on purpose of the flow below: an unreadable cgroup leaves the text
        // empty, and the process is then handled as one without a unit.
        readFile(base + "/cgroup", cgroup);
        const std::string tool = interceptorTool(comm);
        if (tool.empty())
            continue;
        Interceptor found;
        found.name = tool;
        found.label = tool + " (" + std::string(trim(comm)) + ")";
        found.pid = static_cast<pid_t>(std::atol(e->d_name));
        found.service = systemUnit(cgroup);
        out.push_back(std::move(found));
    }
    ::closedir(dir);
    return {};
}

std::string stopRefusal(const std::string &procEntry, const Interceptor &interceptor, uid_t asker)
{
    const std::string what = "stop " + interceptor.name + " (" + std::to_string(interceptor.pid) + "): ";
    std::string status;
    uid_t uids[3] = {};
    // What can't be read is refused, so missing information does not lead to a stop.
    if (!readFile(procEntry + "/status", status) || !statusUids(status, uids))
        return what + "its owner can't be read";
    // One foreign uid is enough to refuse: for asker 1000, a process with uids 1000, 1001, 1001 is
    // left alone.
    for (const uid_t uid : uids)
        if (uid != 0 && uid != asker)
            return what + "run by uid " + std::to_string(uid) + ", not by uid " + std::to_string(asker) + " or root";
    const std::string program = executablePath(procEntry);
    if (program.empty())
        return what + "its executable can't be read";
    const std::string file = program.substr(program.rfind('/') + 1);
    // Compared by tool, not by file name: a process called "tpws" whose file is "nfqws" passes, as
    // both are zapret, while one whose file is "python3" is refused.
    if (interceptorTool(file) != interceptor.name)
        return what + "its executable " + quote(program) + " is not " + interceptor.name + "'s";
    return {};
}

std::string Interceptors::list(Json &result) const
{
    std::vector<Interceptor> found;
    if (auto e = findInterceptorsIn(procFolder, found); !e.empty())
        return e;
    Json records = Json::array();
    for (const auto &i : found)
        records.push_back(i.toJson());
    result = {{"names", distinct(found, [](const Interceptor &i) { return i.name; })},
              {"labels", distinct(found, [](const Interceptor &i) { return i.label; })},
              {"found", found.empty() ? Json() : records}};
    return {};
}

std::string Interceptors::stopAll(Json &result, uid_t asker) const
{
    std::vector<Interceptor> before;
    if (auto e = findInterceptorsIn(procFolder, before); !e.empty())
        return e;
    std::vector<std::string> done;
    std::string firstError;
    // A unit is stopped only when every process found in it may be: a
    // refused one would end with it.
    for (const auto &i : before) {
        // Processes without a unit wait for the second loop, where stop() judges them singly.
        if (i.service.empty() || std::find(done.begin(), done.end(), i.service) != done.end())
            continue;
        if (auto e = stopRefusal(procFolder + "/" + std::to_string(i.pid), i, asker); !e.empty()) {
            // Marking the unit as done keeps the second loop off it. If pid 10 may be stopped and
            // pid 11 of the same unit may not, both stay.
            done.push_back(i.service);
            if (firstError.empty())
                firstError = e;
        }
    }
    for (const auto &i : before) {
        // A unit with five processes is stopped once. Pids and units can share the list because a
        // unit name ends in ".service" and a pid is digits.
        const std::string key = i.service.empty() ? std::to_string(i.pid) : i.service;
        if (std::find(done.begin(), done.end(), key) != done.end())
            continue;
        done.push_back(key);
        // The stop comes first in the condition, so it runs even when an earlier error is already
        // kept.
        if (auto e = stop(i, asker); !e.empty() && firstError.empty())
            firstError = e;
    }
    std::vector<Interceptor> after;
    findInterceptorsIn(procFolder, after);
    // The second scan decides: an error is dropped when no interceptor is left running.
    if (!after.empty() && !firstError.empty())
        return firstError;
    result = {{"stopped", distinct(before, [](const Interceptor &i) { return i.name; })},
              {"left", distinct(after, [](const Interceptor &i) { return i.name; })}};
    return {};
}

std::string Interceptors::stop(const Interceptor &interceptor, uid_t asker) const
{
    const std::string entry = procFolder + "/" + std::to_string(interceptor.pid);
    if (!interceptor.service.empty()) {
        if (auto e = stopRefusal(entry, interceptor, asker); !e.empty())
            return e;
        SpawnSpec launch;
        launch.argv = {systemctl.empty() ? findInPath("systemctl") : systemctl, "stop", interceptor.service};
        launch.env = processEnvironment();
        const RunResult r = runToEnd(launch, {}, std::chrono::seconds(90));
        if (!r.error.empty() || r.exitCode != 0) {
            const std::string why = !r.error.empty() ? r.error : "exit status " + std::to_string(r.exitCode);
            return "systemctl stop " + interceptor.service + ": " + why + " " + std::string(trim(r.output));
        }
        return {};
    }
    const std::string what = interceptor.name + " (" + std::to_string(interceptor.pid) + "): ";
    // Opened before the checks, so the later signals reach the very process this descriptor holds.
    // ESRCH means it has already gone, which is what was wanted.
    const Fd process(pidfdOpen(interceptor.pid));
    if (!process.valid())
        return errno == ESRCH ? std::string() : "stop " + what + std::strerror(errno);
    // A process that ends during the checks loses its readable entries and looks refused; the
    // descriptor tells that case apart and makes it a success.
    if (auto e = stopRefusal(entry, interceptor, asker); !e.empty())
        return ended(process.get()) ? std::string() : e;
    if (pidfdSignal(process.get(), SIGTERM) != 0)
        return errno == ESRCH ? std::string() : "stop " + what + std::strerror(errno);
    // With the default values this is about twenty looks, 100 ms apart, before the kill.
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(poll);
        if (ended(process.get()))
            return {};
    }
    // ESRCH here means the process ended after the last look.
    if (pidfdSignal(process.get(), SIGKILL) != 0 && errno != ESRCH)
        return "kill " + what + std::strerror(errno);
    return {};
}

} // namespace tavrine::core
