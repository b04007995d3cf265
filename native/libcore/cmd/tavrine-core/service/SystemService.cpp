/*
 * Runs the root service around one CoreService: start prepares the folders, the confined account,
 * the hooks, the control socket and the watchdog thread, then serve blocks until shutdown has
 * stored an exit code. The socket's callbacks lead back into this class. The watchdog and the end
 * of the last hold can each stop the tunnel, one at a time under m_tunnelStop. m_mutex guards
 * m_stopping and m_exitCode, and m_changed wakes whoever waits for them; the hold count and the
 * last request's time are atomics. shutdown uses the socket, so it may only run once start has
 * made it.
 */
#include "cmd/tavrine-core/service/SystemService.h"

#include "base/ConfinedAccount.h"
#include "engine/Engine.h"
#include "cmd/tavrine-core/service/Install.h"
#include "base/Net.h"
#include "cmd/tavrine-core/service/RefusalLog.h"
#include "cmd/tavrine-core/control/ServiceLog.h"
#include "cmd/tavrine-core/service/UsersFile.h"

#include <csignal>
#include <filesystem>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::core {

namespace fs = std::filesystem;

namespace {

// The watchdog turns this count back into a system_clock time, so the clock and the unit must stay
// the same at both ends.
int64_t wallNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Creates a folder (and its parents) and gives it the mode, whatever the
// umask; false when the folder isn't there afterwards.
bool makeFolder(const std::string &path, mode_t mode)
{
    // The error code isn't looked at, because is_directory decides below. Only the last folder
    // gets the mode; parents made on the way keep what the umask left them.
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec) && ::chmod(path.c_str(), mode) == 0;
}

} // namespace

// Returns an empty text on success. The account comes first because the home folder is given to
// it, the home folder must exist before letThrough gets it, and setConfinedPlace comes last, so a
// failed step never sets a half-filled place.
std::string SystemService::confineChildren(const std::string &programFolder)
{
    std::string error, note;
    const auto account = ensureSystemUser(error, note);
    if (!account)
        return error;
    if (!note.empty())
        serviceLog(note);
    // Its own working and temporary folder; a link or file planted in its
    // place goes first.
    const std::string home = (fs::path(m_paths.stateDir) / "engine").string();
    struct stat st { };
    if (::lstat(home.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(home.c_str());
    ::mkdir(home.c_str(), 0700);
    // This second look decides, since mkdir also fails when the folder is already there. lstat
    // doesn't follow a link, and owner and mode are set on every start because mkdir leaves an
    // existing folder as it was.
    if (::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::chown(home.c_str(), account->uid, account->gid) != 0
        || ::chmod(home.c_str(), 0700) != 0)
        return "can't make the engine's folder " + home;
    const std::vector<std::string> reached = {programFolder, m_paths.geoDir, m_paths.logsDir, home};
    std::vector<std::string> notes;
    if (auto e = letThrough(reached, notes); !e.empty())
        return e;
    for (const auto &n : notes)
        serviceLog(n);
    ConfinedPlace place;
    place.account = *account;
    place.home = home;
    place.hidden = hiddenFolders(reached);
    // One reached path in a shared temporary folder is enough to clear privateTemp. The added
    // slash matches whole folder names: /tmp/r/geo counts, /tmpdata doesn't.
    for (const auto &path : reached)
        for (const char *temp : {"/tmp", "/var/tmp"})
            if (path == temp || path.rfind(std::string(temp) + "/", 0) == 0)
                place.privateTemp = false;
    setConfinedPlace(place);
    serviceLog("the engine and TUN providers run as " + std::string(kConfinedUser) + " (uid "
               + std::to_string(account->uid) + ")");
    return {};
}

SystemService::SystemService(CoreService &core, ServicePaths paths, ServiceTimes times,
                             std::unique_ptr<SystemNetwork> network)
    : m_core(core)
    , m_paths(std::move(paths))
    , m_times(times)
    , m_network(std::move(network))
{ }

SystemService::~SystemService()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The thread reads this object's members, so it must end before they go, and destroying a
    // joinable std::thread would terminate the program. It isn't joinable when start failed early
    // or shutdown has already joined it.
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (m_socket)
        m_socket->close();
}

// Sets up whatever a connection may touch before listen: folders, hooks and socket callbacks. The
// watchdog starts only after listen has succeeded, so a failed start leaves no thread behind.
std::string SystemService::start(const std::string &executable)
{
    ProgramState &state = m_core.state;
    state.executable = executable;
    const std::string folder = fs::path(executable).parent_path().string();
    m_core.setDefaultAssetDir(folder);
    engine::setAssetFolder(folder);

    // The geo and log folders have to be there before confineChildren, which passes both to
    // letThrough.
    std::error_code ec;
    fs::create_directories(m_paths.geoDir, ec);
    ::chmod(m_paths.geoDir.c_str(), 0755);
    state.geoRoot = m_paths.geoDir;
    state.serviceMode = true;

    makeFolder(m_paths.logsDir, 0755);
    state.logRoot = m_paths.logsDir;
    // serviceLog drops lines while no log is open, so this comes before the first step whose
    // failure is logged.
    openServiceLog(m_paths.logsDir);
    if (auto e = confineChildren(folder); !e.empty()) {
        serviceLog(e);
        return e;
    }
    // A service that was killed left its tunnel's rules and filters behind.
    for (const std::string &note : m_core.adoptChanges(m_paths.stateDir))
        serviceLog(note);
    m_core.events.onPush = [](const ServiceEvent &e) { serviceLog("event " + e.kind + ": " + e.detail); };

    std::string versionError;
    const std::string version = engine::version(versionError);
    serviceLog("service started: " + executable + ", " + engine::name() + " "
               + (version.empty() ? versionError : version));

    // The hooks hold this but are kept in the core's state, so they mustn't be called once the
    // service is gone; runService makes both objects static.
    state.configHook = [this](const std::string &config, std::string &out) {
        return m_network->addLoopGuard(config, out);
    };
    state.startedHook = [this](const std::string &config) { return m_network->applyDns(config); };
    state.stoppedHook = [this] { m_network->restoreDns(); };
    state.restartDelay = m_times.restartDelay;

    ControlSocket::Options options;
    options.path = m_paths.socket;
    // Every local user may open the socket; allowPeer then decides by uid who is served.
    options.mode = 0666;
    options.deadline = m_times.connectionDeadline;
    const std::string usersFile = m_paths.usersFile;
    // The file is read again at each call, so a changed users file counts without a restart.
    options.allowPeer = [usersFile](uid_t uid) { return allowedUids(usersFile).count(uid) > 0; };
    // A std::function can be copied, so the shared_ptr keeps one RefusalLog, with one window,
    // behind all copies.
    options.refused = [refusals = std::make_shared<RefusalLog>(m_times.refusalLogWindow)](long long uid) {
        if (const std::string line = refusals->note(uid); !line.empty())
            serviceLog(line);
    };
    options.lineRead = [this] { m_lastRequestNs = wallNowNs(); };
    options.badRequest = [](const std::string &message) { serviceLog("bad request: " + message); };
    options.hold = [this](int fd, const Request &request) { hold(fd, request); };
    options.beforeHandle = [this](const Request &request, uid_t uid) {
        if (request.method == "start")
            prepareLogs(m_core.state.logRoot, uid);
    };
    options.afterHandle = [this](const Request &request, const Reply &reply) { afterHandle(request, reply); };
    m_socket = std::make_unique<ControlSocket>(m_core, std::move(options));

    std::string error;
    if (!makeFolder(m_paths.socketDir, 0755))
        error = "socket " + m_paths.socket + ": can't make the folder " + m_paths.socketDir;
    else
        error = m_socket->listen();
    if (!error.empty()) {
        serviceLog(error);
        return error;
    }

    m_core.runningBuild();
    m_watchdog = std::thread([this] { watchdogLoop(); });
    // Set last, because shutdown needs the socket and joins the watchdog. Exit code 3 counts as a
    // failure to systemd, so a unit with Restart=on-failure starts the service again.
    state.restartHook = [this] { shutdown("restart for update", 3); };
    return {};
}

int SystemService::serve()
{
    m_socket->serve();
    // The socket closes early in shutdown, while the engine may still run and the DNS is still
    // changed. Returning before m_exitCode is set would end the process in the middle of that.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_exitCode.has_value(); });
    return *m_exitCode;
}

bool SystemService::stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void SystemService::hold(int fd, const Request &request)
{
    // Counted before the reply goes out, so a client that has read its answer already protects the
    // tunnel.
    ++m_holdCount;
    Reply reply;
    reply.id = request.id;
    reply.result = Json::object();
    writeAll(fd, encodeReply(reply) + "\n");
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // What the client sends is thrown away; only the end of the connection matters. A result
        // of 0 or an error other than EINTR ends the hold.
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        break;
    }
    // The shut-down sequence stops the tunnel in its own order.
    if (--m_holdCount == 0) {
        // With two holds open, the first to end takes the count from 2 to 1 and the tunnel stays;
        // the second reaches 0 and gets here. stopping() takes m_mutex under this lock, so nobody
        // may wait for m_tunnelStop while holding m_mutex.
        const std::lock_guard once(m_tunnelStop);
        if (m_core.engine.isRunning() && !stopping()) {
            serviceLog("the app is gone; stopping the tunnel");
            if (m_core.state.stoppedHook)
                m_core.state.stoppedHook();
            m_core.stopCore();
        }
    }
}

void SystemService::afterHandle(const Request &request, const Reply &reply)
{
    const std::string &method = request.method;
    if (method == "start" || method == "stop")
        serviceLog(method + ": " + (reply.error.empty() ? std::string("ok") : reply.error));
    else if (!reply.error.empty() && method != "delay")
        serviceLog(method + ": " + reply.error);
}

void SystemService::watchdogLoop()
{
    // One object for the whole loop, because it measures the time between ticks to notice that the
    // machine slept.
    ServiceWatchdog watchdog(m_times);
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_changed.wait_for(lock, m_times.watchdogTick, [&] { return m_stopping; });
        if (m_stopping)
            break;
        // Released for the tick: stopTunnel waits for m_tunnelStop, whose holder in hold may be
        // waiting for m_mutex, and keeping it would deadlock the two.
        lock.unlock();
        ServiceWatchdog::Facts facts;
        facts.engineRuns = m_core.engine.isRunning();
        facts.lastRequest =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(m_lastRequestNs.load())));
        facts.holdCount = m_holdCount.load();
        facts.lastPulse = m_core.heartbeats.last();
        const auto verdict = watchdog.tick(std::chrono::system_clock::now(), facts);
        if (!verdict.sleptLine.empty())
            serviceLog(verdict.sleptLine);
        if (!verdict.stopReason.empty())
            stopTunnel(verdict.stopReason);
        lock.lock();
    }
}

void SystemService::stopTunnel(const std::string &reason)
{
    const std::lock_guard once(m_tunnelStop);
    // Asked again under the lock, because the watchdog's facts are older: a hold that ended
    // meanwhile may have stopped the tunnel, and then no event is pushed.
    if (!m_core.engine.isRunning())
        return;
    serviceLog("watchdog: " + reason + "; stopping the tunnel");
    m_core.events.push("tunnelStopped", reason);
    if (m_core.state.stoppedHook)
        m_core.state.stoppedHook();
    m_core.stopCore();
}

// Waits for a heartbeat newer than the given time, which shows that the app came back for its
// events. With no heartbeat so far, or one too old, nobody is expected: at a limit of 30 s, one 31
// s old returns at once.
void SystemService::awaitPulseAfter(std::chrono::system_clock::time_point after, std::chrono::milliseconds limit)
{
    const auto last = m_core.heartbeats.last();
    if (!last || *last < after - m_times.heartbeatLimit)
        return;
    // The limit runs on the steady clock, so setting the wall clock can't stretch or cut the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto latest = m_core.heartbeats.last();
        if (latest && *latest > after)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        // Never sleeps past the end: with 40 ms left and a longer pulsePoll, it sleeps 40 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(m_times.pulsePoll, end - now));
    }
}

void SystemService::shutdown(const std::string &reason, int exitCode)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_changed.notify_all();
    serviceLog("service stopping (" + reason + ")");
    // Taken before the push, so that a heartbeat right after the event counts as newer.
    const auto announced = std::chrono::system_clock::now();
    m_core.events.push("shutdown", reason);
    // Must match the text in restartHook word for word, or an update restart would wait here too.
    if (reason != "restart for update")
        awaitPulseAfter(announced, m_times.shutdownPulseWait);
    m_socket->stopAccepting(m_times.replyDrain);
    if (m_core.engine.isRunning()) {
        m_core.stopCore();
        m_network->restoreDns();
    }
    // A thread that joins itself gets an exception, hence the comparison of ids.
    if (m_watchdog.joinable() && m_watchdog.get_id() != std::this_thread::get_id())
        m_watchdog.join();
    {
        std::lock_guard lock(m_mutex);
        m_exitCode = exitCode;
    }
    m_changed.notify_all();
}

int runService(std::string &error)
{
    if (::geteuid() != 0) {
        error = "the service runs as root";
        return 1;
    }
    // Only the signal waiter takes SIGTERM and SIGINT; every thread made
    // from here on inherits the mask (children get the defaults back).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::error_code ec;
    const std::string executable = fs::read_symlink("/proc/self/exe", ec).string();
    // Both live until the process ends: tasks still at work may use them.
    static CoreService core;
    static const ServicePaths paths = ServicePaths::fromEnvironment();
    static SystemService service(core, paths, ServiceTimes::fromEnvironment(), makeSystemNetwork(paths.stateDir));
    if (error = service.start(executable); !error.empty())
        return 1;
    // Started only after start succeeded, since shutdown needs the socket. A signal that arrived
    // earlier is blocked and stays pending until sigwait takes it.
    std::thread([signals] {
        int number = 0;
        while (sigwait(&signals, &number) != 0) { }
        service.shutdown(number == SIGINT ? "interrupted" : "stopped", 0);
    }).detach();
    return service.serve();
}

} // namespace tavrine::core
