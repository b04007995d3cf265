#include "cmd/tavrine-core/tunnel/TunProvider.h"
#include "base/Text.h"

#include "base/ConfinedAccount.h"
#include "tun/ForwarderConfig.h"
#include "base/Net.h"
#include "tun/Netlink.h"
#include "cmd/tavrine-core/tunnel/SingBoxProbe.h"
#include "cmd/tavrine-core/tunnel/TunProviderConfig.h"
#include "tun/TunRoutes.h"

#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <mutex>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace fs = std::filesystem;

namespace {

// Lookups of marked sockets (the engine's own) stay on the main table while
// a provider's routes lead everything else into its TUN.
constexpr uint32_t kBypassPriority = 8990;

// The last five lines of the provider's output.
class Tail {
public:
    void add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
        if (m_lines.size() > 5)
            m_lines.pop_front();
    }
    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.empty())
            return "no output";
        std::string out;
        for (const auto &l : m_lines)
            out += (out.empty() ? "" : "; ") + l;
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_lines;
};

// Fires once; waiters see it at once afterwards.
class Signal {
public:
    void fire()
    {
        std::lock_guard lock(m_mutex);
        m_fired = true;
        m_cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_fired; });
    }
    bool fired()
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_fired = false;
};

bool interfaceUp(const std::string &name)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr {};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP);
    ::close(s);
    return up;
}

// tun2proxy pins its DNS by a read-only bind mount over /etc/resolv.conf
// and undoes it only when it ends in order; a killed one leaves it, and the
// next one can then neither mount nor write there.
constexpr const char *kResolvConf = "/etc/resolv.conf";

int mountsAt(const std::string &point)
{
    std::ifstream info("/proc/self/mountinfo");
    int n = 0;
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        n += mountPoint == point;
    }
    return n;
}

void unmountLeftOver(const std::string &point, int before)
{
    for (int n = mountsAt(point); n > before; --n)
        if (::umount2(point.c_str(), MNT_DETACH) != 0)
            break;
}

// What tun2proxy itself pins /etc/resolv.conf to: its TUN gateway, where it
// answers DNS. A confined one can't mount, so the core pins it instead and
// hands it a file of its own in the file's place, which it then writes.
constexpr const char *kTun2proxyResolvConf = "nameserver 10.0.0.1\n";

std::string pinResolvConf(const std::string &scratchDir)
{
    // It stays named while mounted: a mount over an unlinked file can't
    // be covered by the provider's own file in its namespace.
    const std::string path = (fs::path(scratchDir) / "tun2proxy-resolv.conf").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return "resolv.conf: " + path + ": " + std::strerror(errno);
    const std::string text = kTun2proxyResolvConf;
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    ok = ok && ::mount(path.c_str(), kResolvConf, nullptr, MS_BIND, nullptr) == 0;
    if (!ok)
        return std::string("resolv.conf: ") + std::strerror(errno);
    ::mount(nullptr, kResolvConf, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    return {};
}

// The file a confined tun2proxy sees as /etc/resolv.conf, its own to write.
std::string ownResolvConf(const ConfinedPlace &place, std::string &error)
{
    const std::string path = place.home + "/resolv.conf";
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 || ::fchown(fd, place.account.uid, place.account.gid) != 0) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    ::close(fd);
    return path;
}

// sing-box's policy rules outlive a killed sing-box; its IPv6
// "unreachable" among them would cut the machine off. Only the priorities
// its configuration gave it are cleared, as sing-box itself does.
void clearSingBoxRules()
{
    tun::Netlink nl;
    for (const bool v6 : {false, true})
        for (int priority = singBoxRulePriority; priority < singBoxRulePriority + singBoxRuleSpan; ++priority)
            nl.deleteRulesAt(v6, static_cast<uint32_t>(priority));
}

// Whether any rule of sing-box's routes by program, however deep in a
// logical rule and however its names are spelled (sing-box ignores case).
bool routesByProgram(const Json &value)
{
    if (value.is_object())
        for (const auto &[key, member] : value.items()) {
            if (startsWith(lower(key), "process_") || routesByProgram(member))
                return true;
        }
    if (value.is_array())
        for (const auto &member : value)
            if (routesByProgram(member))
                return true;
    return false;
}

// Whether the user's lists or own configuration route by program.
bool byUsersPrograms(const TunOptions &o)
{
    if ((o.perApp.mode == "ON" || o.perApp.mode == "BYPASS") && !o.perApp.apps.empty())
        return true;
    if (!o.perApp.block.empty())
        return true;
    Json custom;
    std::string error;
    return !o.custom.empty() && parseObject(o.custom, custom, error) && routesByProgram(custom);
}

std::string providerProgram(const std::string &provider)
{
    return provider == "singbox" ? "sing-box" : "tun2proxy-bin";
}

// When the process started (field 22 of its stat), 0 when it has ended
// (a zombie included).
unsigned long long startTimeOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string state, field;
    if (!(rest >> state) || state == "Z")
        return 0;
    for (int i = 4; i < 22 && rest >> field; ++i) { }
    unsigned long long start = 0;
    rest >> start;
    return start;
}

} // namespace

struct TunProvider::Shared {
    Hooks hooks;
    std::mutex mutex;
    uint64_t generation = 0;
    int exits = 0;

    struct Record {
        std::shared_ptr<ChildProcess> child;
        std::shared_ptr<Signal> exit;
        std::shared_ptr<Tail> tail;
        std::string exe;
        std::string file;
        std::string status;
        TunPlan plan;
    };
    std::optional<Record> record;
    bool bypass = false;

    // Both under the mutex.
    std::string startLocked(const TunPlan &plan, const std::shared_ptr<Shared> &self);
    void stopLocked();
    void readOutput(std::shared_ptr<ChildProcess> child, std::shared_ptr<Signal> exit, std::shared_ptr<Tail> tail,
                    std::shared_ptr<Signal> ready, uint64_t generation, TunPlan plan, int resolvMounts,
                    const std::shared_ptr<Shared> &self);
};

TunProvider::TunProvider(Hooks hooks)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->hooks = std::move(hooks);
}

TunProvider::~TunProvider()
{
    stop();
}

std::vector<std::string> TunProvider::clearLeftovers(const ProviderRecord &p)
{
    std::vector<std::string> notes;
    const std::string proc = "/proc/" + std::to_string(p.pid);
    std::error_code ec;
    const bool same = startTimeOf(p.pid) == p.startTime
        && fs::read_symlink(proc + "/exe", ec).filename().string() == p.program;
    if (same && ::kill(p.pid, SIGKILL) == 0) {
        // No longer our child: it is gone when its pid is.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (startTimeOf(p.pid) == p.startTime && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        notes.push_back("tun: ended the " + p.program + " a killed core left running");
    }
    if (p.program == "tun2proxy-bin") {
        if (mountsAt(kResolvConf) > p.resolvMounts) {
            unmountLeftOver(kResolvConf, p.resolvMounts);
            notes.push_back("tun: removed the mount over " + std::string(kResolvConf) + " a killed tun2proxy left");
        }
    } else if (p.program == "sing-box") {
        clearSingBoxRules();
        notes.push_back("tun: cleared the rules a killed sing-box left");
    }
    // Only a file of the name the start gives it.
    if (fs::path(p.file).filename().string().rfind("sing-box-", 0) == 0 && ::unlink(p.file.c_str()) == 0)
        notes.push_back("tun: removed " + p.file + " a killed core left");
    return notes;
}

std::string TunProvider::helperExecutable(const std::string &folder, const std::string &name, std::string &error)
{
    const fs::path path = fs::path(folder) / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = name + " isn't installed next to the core";
        return {};
    }
    return path.string();
}

std::string TunProvider::start(const TunPlan &plan)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->exits = 0;
    return m_shared->startLocked(plan, m_shared);
}

void TunProvider::stop()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopLocked();
}

std::optional<TunPlan> TunProvider::runningPlan()
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->record)
        return std::nullopt;
    return m_shared->record->plan;
}

bool TunProvider::process(std::string &name, pid_t &pid, std::function<std::string()> &detail)
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->record)
        return false;
    name = fs::path(m_shared->record->exe).filename().string();
    pid = m_shared->record->child->pid();
    detail = [status = m_shared->record->status, tail = m_shared->record->tail] {
        return status + "\nlast output: " + tail->text();
    };
    return true;
}

std::string TunProvider::Shared::startLocked(const TunPlan &plan, const std::shared_ptr<Shared> &self)
{
    stopLocked();
    const uint64_t gen = ++generation;
    const std::string &provider = plan.options.provider;
    std::string error;
    const std::string exe = helperExecutable(hooks.programDir, providerProgram(provider), error);
    if (exe.empty())
        return error;

    SpawnSpec launch;
    launch.argv = {exe};
    std::string file;
    bool probe = false;
    // Both make the TUN, its routes and rules; sing-box finds the program
    // behind a connection in the other processes' /proc entries, which
    // only the other two open.
    uint64_t capabilities = capabilityBit(CAP_NET_ADMIN);
    if (provider == "singbox") {
        Json config;
        if (auto e = singBoxConfig(plan, config); !e.empty())
            return e;
        std::error_code ec;
        const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
        probe = !self.empty() && needsProgramProbe(config);
        // Its own rule for the engines needs neither: they run as its user.
        if (byUsersPrograms(plan.options))
            capabilities |= capabilityBit(CAP_SYS_PTRACE) | capabilityBit(CAP_DAC_READ_SEARCH);
        if (probe)
            addProgramProbe(config, self);
        std::string pattern = (fs::path(hooks.scratchDir()) / "sing-box-XXXXXX.json").string();
        const int fd = ::mkstemps(pattern.data(), 5);
        if (fd < 0)
            return std::string("sing-box configuration: ") + std::strerror(errno);
        file = pattern;
        const std::string text = compact(config);
        // A confined sing-box reads it through its group.
        const auto place = confinedPlace();
        const bool shared = !place || ::fchown(fd, static_cast<uid_t>(-1), place->account.gid) == 0;
        const bool written = shared && ::fchmod(fd, place ? 0640 : 0600) == 0
            && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            const std::string e = std::strerror(errno);
            ::unlink(file.c_str());
            return "sing-box configuration: " + e;
        }
        launch.argv.insert(launch.argv.end(), {"run", "-c", file, "--disable-color"});
    } else {
        for (auto &a : tun2proxyArgs(plan))
            launch.argv.push_back(std::move(a));
    }
    launch.env = processEnvironment();
    confine(launch, capabilities);
    if (!launch.confinement)
        launch.workingDir = hooks.programDir;

    const int resolvMounts = mountsAt(kResolvConf);
    if (launch.confinement && provider == "tun2proxy") {
        const std::string own = ownResolvConf(*confinedPlace(), error);
        if (own.empty())
            return provider + ": " + error;
        launch.confinement->binds.emplace_back(own, kResolvConf);
        if (auto e = pinResolvConf(hooks.scratchDir()); !e.empty())
            return provider + ": " + e;
    }
    std::string spawnError;
    std::shared_ptr<ChildProcess> child = ChildProcess::spawn(launch, spawnError);
    if (!child) {
        if (!file.empty())
            ::unlink(file.c_str());
        unmountLeftOver(kResolvConf, resolvMounts);
        return provider + ": " + spawnError;
    }
    child->closeInput();
    // Before it can change anything: a core killed from now on leaves the
    // next one a note of what to clear.
    recordProvider(hooks.changes.get(),
                   {providerProgram(provider), child->pid(), startTimeOf(child->pid()), resolvMounts, file});
    auto exit = std::make_shared<Signal>();
    auto tail = std::make_shared<Tail>();
    auto ready = std::make_shared<Signal>();
    std::thread([self, child, exit, tail, ready, gen, plan, resolvMounts] {
        self->readOutput(child, exit, tail, ready, gen, plan, resolvMounts, self);
    }).detach();

    // Started on a ready line, or when it is still alive after a while.
    const auto end = std::chrono::steady_clock::now() + hooks.readyLimit;
    while (!exit->fired() && !ready->fired() && std::chrono::steady_clock::now() < end)
        ready->wait(std::chrono::milliseconds(20));
    if (exit->wait(std::chrono::milliseconds(0))) {
        if (!file.empty())
            ::unlink(file.c_str());
        child->terminate(std::chrono::milliseconds(100));
        return provider + " quit: " + tail->text();
    }
    record = Record {child, exit, tail, exe, file, {}, plan};

    if (!bypass) {
        tun::Netlink nl;
        const uint32_t mark = tun::ForwarderConfig().mark;
        for (const bool v6 : {false, true}) {
            nl.deleteRules(v6, kBypassPriority, 254);
            tun::recordRule(hooks.changes.get(), {v6, kBypassPriority, 254});
            nl.addRule(v6, kBypassPriority, 254, mark);
        }
        bypass = true;
    }
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (interfaceUp(plan.options.name))
            break;
        if (attempt == 10) {
            hooks.log("interface " + plan.options.name + " didn't appear; going on");
            break;
        }
        hooks.log("waiting for interface " + plan.options.name + " (attempt " + std::to_string(attempt) + " of 10)");
        std::this_thread::sleep_for(hooks.interfacePause);
    }
    // Before it tells programs apart, their rules would let every
    // connection pass: a silent success.
    if (probe && !waitForProgramMatching(hooks.programMatchLimit)) {
        stopLocked();
        return "sing-box doesn't tell programs apart, so the rules by program can't be applied";
    }
    const TunOptions &o = plan.options;
    record->status = "TUN provider " + provider + ": stack \"" + o.stack + "\", MTU " + std::to_string(o.mtu)
        + ", per-app " + o.perApp.mode + " (" + std::to_string(o.perApp.apps.size()) + " apps), "
        + std::to_string(o.excluded.size()) + " excluded routes";
    hooks.log(provider + " started (via " + plan.physical + ")");
    return {};
}

void TunProvider::Shared::stopLocked()
{
    ++generation;
    if (record) {
        Record r = std::move(*record);
        record.reset();
        const pid_t pid = r.child->pid();
        bool ended = false;
        if (::kill(pid, SIGTERM) == 0) {
            ended = r.exit->wait(std::chrono::seconds(3));
            if (!ended)
                hooks.log("TUN provider didn't stop in 3 s, killing it");
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            r.exit->wait(std::chrono::seconds(5));
        }
        r.child->terminate(std::chrono::milliseconds(100));
        if (!r.file.empty())
            ::unlink(r.file.c_str());
        forgetProvider(hooks.changes.get(), pid);
    }
    if (bypass) {
        tun::Netlink nl;
        for (const bool v6 : {false, true})
            if (nl.deleteRules(v6, kBypassPriority, 254))
                tun::forgetRule(hooks.changes.get(), {v6, kBypassPriority, 254});
        bypass = false;
    }
}

void TunProvider::Shared::readOutput(std::shared_ptr<ChildProcess> child, std::shared_ptr<Signal> exit,
                                     std::shared_ptr<Tail> tail, std::shared_ptr<Signal> ready, uint64_t gen,
                                     TunPlan plan, int resolvMounts, const std::shared_ptr<Shared> &self)
{
    const std::string provider = plan.options.provider;
    std::string pending;
    char buf[8192];
    const auto line = [&](std::string text) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        writeAll(2, "[" + provider + "] " + text + "\n");
        if (text.find(" INFO ") == std::string::npos && text.find("INFO  ") == std::string::npos)
            hooks.log(provider + ": " + text);
        // Into the tail before the start is told: its status shows the line.
        const bool started = text.find("started") != std::string::npos || text.find("Proxy ") != std::string::npos;
        tail->add(std::move(text));
        if (started)
            ready->fire();
    };
    for (;;) {
        const ssize_t n = ::read(child->outputFd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        // A line past 64 KiB is cut there; the rest is read on.
        if (pending.size() > 65536) {
            line(pending.substr(0, 65536));
            pending.clear();
        }
    }
    if (!pending.empty())
        line(pending);
    while (!child->waitEnded(std::chrono::seconds(1))) { }
    if (provider == "tun2proxy")
        unmountLeftOver(kResolvConf, resolvMounts);
    else
        clearSingBoxRules();
    forgetProvider(hooks.changes.get(), child->pid());
    exit->fire();

    std::lock_guard lock(mutex);
    const bool byItself = record && record->exit == exit && generation == gen;
    if (!byItself)
        return;
    ++exits;
    hooks.log(provider + " exited by itself: " + tail->text());
    if (exits > 3) {
        hooks.pushEvent("tunnelDied", provider + " exited: " + tail->text());
        return;
    }
    const int attempt = exits;
    std::thread([self, gen, plan, attempt] {
        std::this_thread::sleep_for(self->hooks.restartDelay);
        // The kernel may still be releasing the dead provider's TUN (it
        // waits for the connections that used it); a new one can't take
        // the name before that.
        const auto end = std::chrono::steady_clock::now() + self->hooks.interfaceGoneLimit;
        while (::if_nametoindex(plan.options.name.c_str()) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(self->mutex);
        if (self->generation != gen || !self->hooks.engineRuns())
            return;
        self->hooks.log("TUN restarted, attempt " + std::to_string(attempt) + "/3, interface " + plan.options.name);
        if (auto e = self->startLocked(plan, self); !e.empty()) {
            self->hooks.log("TUN restart failed: " + e);
            self->hooks.pushEvent("tunnelDied", e);
        }
    }).detach();
}

} // namespace tavrine::core
