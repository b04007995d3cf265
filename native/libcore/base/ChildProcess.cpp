#include "base/ChildProcess.h"

#include "base/Net.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace tavrine {

namespace {

using Clock = std::chrono::steady_clock;

// Runs fork requests on one thread that lives as long as the process: the
// parent-death signal fires when the forking thread ends, not the process.
class Spawner {
public:
    Spawner()
        : m_thread([this] { loop(); })
    {
        // A child that dies while we write its input must give EPIPE, not
        // end this process.
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~Spawner()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void run(std::function<void()> job)
    {
        std::mutex doneMutex;
        std::condition_variable doneWake;
        bool done = false;
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back([&] {
                job();
                std::lock_guard l(doneMutex);
                done = true;
                doneWake.notify_all();
            });
        }
        m_wake.notify_all();
        std::unique_lock l(doneMutex);
        doneWake.wait(l, [&] { return done; });
    }

    static Spawner &instance()
    {
        static Spawner spawner;
        return spawner;
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty() && m_stop)
                return;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

int pidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The confinement in the form the child applies it: plain texts and numbers,
// all made before fork.
struct ConfineSetup {
    uid_t uid = 0;
    gid_t gid = 0;
    uint64_t capabilities = 0;
    bool privateTemp = true;
    bool tunDevice = false;
    int lastCap = 40;
    std::string tempOptions;
    std::vector<const char *> hidden;
    std::vector<std::pair<const char *, const char *>> binds;
};

// The steps of a confinement, in the order the child takes them; a failure
// names its step.
enum ConfineStep : int {
    OwnMounts = 1,
    Unshared,
    TempFolder,
    HiddenFolder,
    TunDevice,
    Bind,
    BoundingSet,
    KeepCaps,
    Groups,
    GroupId,
    UserId,
    Capabilities,
    Ambient,
    NoNewPrivileges,
};

const char *confineStepName(int step)
{
    switch (step) {
    case OwnMounts: return "own mount namespace";
    case Unshared: return "private mounts";
    case TempFolder: return "private temporary folder";
    case HiddenFolder: return "hidden folder";
    case TunDevice: return "TUN device";
    case Bind: return "bind mount";
    case BoundingSet: return "capability bounding set";
    case KeepCaps: return "keeping capabilities";
    case Groups: return "supplementary groups";
    case GroupId: return "group";
    case UserId: return "user";
    case Capabilities: return "capabilities";
    case Ambient: return "ambient capabilities";
    case NoNewPrivileges: return "no new privileges";
    }
    return "confinement";
}

int lastCapability()
{
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    int last = 40;
    in >> last;
    return last;
}

// What the child needs between fork and exec, all prepared beforehand.
struct ChildSetup {
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    const char *workingDir = nullptr;
    bool ownStderr = true;
    int stderrFd = -1;
    void (*beforeExec)() = nullptr;
    const ConfineSetup *confine = nullptr;
    pid_t parent = 0;
    int input = -1;
    int output = -1;
    int report = -1;
};

// What a child that could not start writes on its report pipe.
struct StartFailure {
    enum Stage : int { WorkingDir, Exec, Confine } stage;
    int error;
    int step = 0;
};

// Applies a confinement in the child; 0, or the step that failed with errno
// set. Raw system calls only: the C library's set*id calls would signal the
// threads of the parent whose memory a vfork child shares.
int confineChild(const ConfineSetup &c)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return OwnMounts;
    // Mounts the service makes later still reach the child; its own never
    // reach the service.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return Unshared;
    for (const char *temp : {"/tmp", "/var/tmp"})
        if (c.privateTemp && ::mount("tmpfs", temp, "tmpfs", MS_NOSUID | MS_NODEV, c.tempOptions.c_str()) != 0 && errno != ENOENT)
            return TempFolder;
    for (const char *folder : c.hidden)
        if (::mount("tmpfs", folder, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=4k") != 0
            && errno != ENOENT)
            return HiddenFolder;
    if (c.tunDevice
        && (::mount("tmpfs", "/dev/net", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=4k") != 0
            || ::mknod("/dev/net/tun", S_IFCHR | 0600, makedev(10, 200)) != 0
            || ::chown("/dev/net/tun", c.uid, c.gid) != 0))
        return TunDevice;
    for (const auto &[source, target] : c.binds)
        if (::mount(source, target, nullptr, MS_BIND, nullptr) != 0)
            return Bind;
    for (int cap = 0; cap <= c.lastCap && cap < 64; ++cap)
        if (!(c.capabilities & (uint64_t(1) << cap)) && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            return BoundingSet;
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        return KeepCaps;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0)
        return Groups;
    if (::syscall(SYS_setresgid, c.gid, c.gid, c.gid) != 0)
        return GroupId;
    if (::syscall(SYS_setresuid, c.uid, c.uid, c.uid) != 0)
        return UserId;
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    for (int i = 0; i < 2; ++i) {
        const auto word = static_cast<uint32_t>(c.capabilities >> (32 * i));
        data[i].effective = data[i].permitted = data[i].inheritable = word;
    }
    if (::syscall(SYS_capset, &header, data) != 0)
        return Capabilities;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return Ambient;
    for (int cap = 0; cap < 64; ++cap)
        if ((c.capabilities & (uint64_t(1) << cap)) && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
            return Ambient;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return NoNewPrivileges;
    return 0;
}

// Runs in the child, which may share the parent's memory (vfork): only
// system calls, no allocation, nothing written but its own stack.
[[noreturn]] __attribute__((noinline)) void execChild(const ChildSetup &setup)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != setup.parent)
        ::_exit(127);
    // Handlers would run our code in the child: back to the defaults. An
    // ignored SIGPIPE survives exec; the engine must see the default.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current { };
        if (::sigaction(sig, nullptr, &current) != 0)
            continue;
        if ((current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)
            || (sig == SIGPIPE && current.sa_handler == SIG_IGN)) {
            struct sigaction defaults { };
            defaults.sa_handler = SIG_DFL;
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(setup.input, 0);
    ::dup2(setup.output, 1);
    if (setup.stderrFd >= 0)
        ::dup2(setup.stderrFd, 2);
    else if (setup.ownStderr)
        ::dup2(setup.output, 2);
    if (setup.confine) {
        if (const int step = confineChild(*setup.confine); step != 0) {
            const StartFailure failure {StartFailure::Confine, errno, step};
            [[maybe_unused]] auto n = ::write(setup.report, &failure, sizeof failure);
            ::_exit(127);
        }
        // A change of user clears the parent-death signal.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != setup.parent)
            ::_exit(127);
    }
    if (setup.workingDir && ::chdir(setup.workingDir) != 0) {
        const StartFailure failure {StartFailure::WorkingDir, errno};
        [[maybe_unused]] auto n = ::write(setup.report, &failure, sizeof failure);
        ::_exit(127);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The report pipe is close-on-exec: it closes quietly when exec works.
    ::fcntl(setup.report, F_SETFD, FD_CLOEXEC);
    if (setup.beforeExec)
        setup.beforeExec();
    ::execve(setup.argv[0], setup.argv, setup.envp);
    const StartFailure failure {StartFailure::Exec, errno};
    [[maybe_unused]] auto n = ::write(setup.report, &failure, sizeof failure);
    ::_exit(127);
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnSpec &launch, std::string &error)
{
    if (launch.argv.empty()) {
        error = "no program to run";
        return nullptr;
    }
    // Everything the child needs is prepared before fork: after it only
    // system calls are allowed.
    std::vector<char *> argv, envp;
    for (const auto &a : launch.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto &e : launch.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    ChildSetup setup;
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.workingDir = launch.workingDir.empty() ? nullptr : launch.workingDir.c_str();
    setup.ownStderr = !launch.stderrToParent;
    setup.stderrFd = launch.stderrFd;
    setup.beforeExec = launch.beforeExec;
    ConfineSetup confine;
    if (const auto &c = launch.confinement) {
        confine.uid = c->uid;
        confine.gid = c->gid;
        confine.capabilities = c->capabilities;
        confine.privateTemp = c->privateTemp;
        confine.tunDevice = c->tunDevice;
        confine.lastCap = lastCapability();
        confine.tempOptions = "mode=0700,size=64m,uid=" + std::to_string(c->uid) + ",gid=" + std::to_string(c->gid);
        for (const auto &folder : c->hidden)
            confine.hidden.push_back(folder.c_str());
        for (const auto &[source, target] : c->binds)
            confine.binds.emplace_back(source.c_str(), target.c_str());
        setup.confine = &confine;
    }
    setup.parent = ::getpid();
    pid_t pid = -1;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
    std::string failure;
    Spawner::instance().run([&] {
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            failure = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        setup.input = in[0];
        setup.output = out[1];
        setup.report = report[1];
        // No handler of ours may run in a child that shares our memory: all
        // signals stay blocked until it has set them back to the defaults.
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        // vfork shares the address space until exec instead of copying the
        // page tables of a many-threaded process, which made every spawn
        // slow. A hook that may stop the child takes fork: vfork would hold
        // this thread until the child goes on.
        pid = setup.beforeExec ? ::fork() : ::vfork();
        if (pid == 0)
            execChild(setup);
        const int forkErrno = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) {
            failure = std::string("fork: ") + std::strerror(forkErrno);
            return;
        }
        // The child's ends close here, on the thread that made them.
        ::close(in[0]);
        ::close(out[1]);
        ::close(report[1]);
        in[0] = out[1] = report[1] = -1;
    });
    if (pid <= 0) {
        for (int *fd : {&in[0], &in[1], &out[0], &out[1], &report[0], &report[1]})
            closeFd(*fd);
        error = failure;
        return nullptr;
    }

    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->m_pid = pid;
    child->m_input = in[1];
    child->m_output = out[0];
    child->m_pidfd = pidfdOpen(pid);

    // The report pipe closes at exec, or carries why the child could not
    // get there. A child that never gets there (stopped, or the pipe kept
    // open by a fork elsewhere in this process) must not hold the caller
    // for ever.
    StartFailure failed {};
    ssize_t n = -1;
    bool reported = false;
    const auto end = Clock::now() + launch.execLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p {report[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        do {
            n = ::read(report[0], &failed, sizeof failed);
        } while (n < 0 && errno == EINTR);
        reported = true;
        break;
    }
    closeFd(report[0]);
    if (!reported) {
        child->terminate(std::chrono::milliseconds(0));
        error = launch.argv[0] + ": did not start within "
            + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(launch.execLimit).count()) + " ms";
        return nullptr;
    }
    if (n == sizeof failed) {
        child->reap();
        while (!child->m_reaped)
            child->waitEnded(std::chrono::milliseconds(10)), child->reap();
        std::string stage;
        if (failed.stage == StartFailure::WorkingDir)
            stage = "working folder " + launch.workingDir + ": ";
        else if (failed.stage == StartFailure::Confine)
            stage = std::string(confineStepName(failed.step)) + ": ";
        error = launch.argv[0] + ": " + stage + std::strerror(failed.error);
        return nullptr;
    }
    return child;
}

ChildProcess::~ChildProcess()
{
    if (!m_reaped && m_pid > 0)
        terminate(std::chrono::milliseconds(2000));
    closeFd(m_input);
    closeFd(m_output);
    closeFd(m_pidfd);
}

bool ChildProcess::writeInput(std::string_view data)
{
    return writeAll(m_input, data);
}

void ChildProcess::closeInput()
{
    closeFd(m_input);
}

bool ChildProcess::waitEnded(std::chrono::milliseconds timeout)
{
    if (m_reaped)
        return true;
    if (m_pidfd < 0) {
        // Without a pidfd, poll the process state instead.
        const auto end = Clock::now() + timeout;
        do {
            if (reap() >= 0 || m_reaped)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < end);
        return false;
    }
    pollfd p {m_pidfd, POLLIN, 0};
    const auto end = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

int ChildProcess::reap()
{
    if (m_reaped)
        return m_exitCode;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        m_reaped = true;
        m_exitCode = decodeStatus(status);
        return m_exitCode;
    }
    if (r < 0) {
        // Someone else reaped it; it has ended all the same.
        m_reaped = true;
        return m_exitCode;
    }
    return -1;
}

int ChildProcess::terminate(std::chrono::milliseconds bound)
{
    if (m_reaped)
        return m_exitCode;
    if (reap() >= 0 || m_reaped)
        return m_exitCode;
    ::kill(m_pid, SIGTERM);
    if (!waitEnded(bound)) {
        ::kill(m_pid, SIGKILL);
        // A stopped child still dies of SIGKILL; wait for the kernel.
        waitEnded(std::chrono::milliseconds(5000));
    }
    while (!m_reaped) {
        if (reap() >= 0 || m_reaped)
            break;
        waitEnded(std::chrono::milliseconds(50));
    }
    return m_exitCode;
}

std::vector<std::string> processEnvironment()
{
    static const std::vector<std::string> env = [] {
        std::vector<std::string> out;
        for (char **e = environ; e && *e; ++e)
            out.emplace_back(*e);
        return out;
    }();
    return env;
}

RunResult runToEnd(const SpawnSpec &launch, std::string_view input, std::chrono::milliseconds limit)
{
    RunResult result;
    auto child = ChildProcess::spawn(launch, result.error);
    if (!child)
        return result;
    std::thread writer([&] {
        child->writeInput(input);
        child->closeInput();
    });
    const auto end = Clock::now() + limit;
    char buf[16384];
    pollfd p {child->outputFd(), POLLIN, 0};
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            timedOut = r == 0;
            break;
        }
        const ssize_t n = ::read(child->outputFd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    if (timedOut) {
        child->terminate(std::chrono::milliseconds(500));
        result.error = "timed out";
    } else {
        child->waitEnded(std::chrono::milliseconds(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count())));
        if (child->reap() < 0 && !child->reaped()) {
            child->terminate(std::chrono::milliseconds(500));
            result.error = "timed out";
        }
    }
    writer.join();
    result.exitCode = child->reap();
    return result;
}

} // namespace tavrine
