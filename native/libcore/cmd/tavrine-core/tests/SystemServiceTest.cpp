// The system service for real: `tavrine-core -service` on a socket under a
// temporary root, with a loopback VMess server behind the tunnels it starts,
// clients of other uids through setpriv, and signals. One in-process test
// holds the shut-down sequence's order against a recording network seam.
#include "BuiltPaths.h"
#include "engine/Engine.h"
#include "cmd/tavrine-core/control/CoreService.h"
#include "testkit/EngineTestKit.h"
#include "KeySpellings.h"
#include "cmd/tavrine-core/control/ServiceLog.h"
#include "ServiceTestKit.h"
#include "cmd/tavrine-core/service/SystemService.h"
#include "base/Text.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

const std::string kUuid = "7c1a2b58-4f0e-4d1c-9d2b-3a6f1e0c5b7d";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

Json request(int64_t id, const std::string &method, Json fields = Json::object())
{
    fields["id"] = id;
    fields["method"] = method;
    return fields;
}

bool engineRuns(const std::string &socket)
{
    const Json stats = askJson(socket, request(90, "stats"));
    return stats.is_object() && stats.contains("result") && stats["result"].value("running", false);
}

// A Python script run as another uid: its output, without the line feeds
// at its end.
std::string pythonAs(uid_t uid, const char *script, const std::vector<std::string> &args)
{
    SpawnSpec job;
    job.argv = {"/usr/bin/setpriv",
                "--reuid=" + std::to_string(uid),
                "--regid=" + std::to_string(uid),
                "--clear-groups",
                "/usr/bin/python3",
                "-c",
                script};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.env = processEnvironment();
    const RunResult r = runToEnd(job, {}, 60s);
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A line sent from another uid: the reply, "" when refused.
std::string askAs(uid_t uid, const std::string &socket, const std::string &line)
{
    return pythonAs(uid,
                    "import socket,sys\n"
                    "s=socket.socket(socket.AF_UNIX)\n"
                    "s.connect(sys.argv[1])\n"
                    "try:\n"
                    "    s.sendall(sys.argv[2].encode()+b'\\n')\n"
                    "    print(s.recv(65536).decode().strip())\n"
                    "except (BrokenPipeError, ConnectionResetError):\n"
                    "    pass  # refused: closed without a reply\n",
                    {socket, line});
}

// Connects count times from another uid, each time until the service has
// closed the connection; how many connects were made.
int connectManyAs(uid_t uid, const std::string &socket, int count)
{
    return std::atoi(pythonAs(uid,
                              "import socket,sys\n"
                              "n=0\n"
                              "for _ in range(int(sys.argv[2])):\n"
                              "    s=socket.socket(socket.AF_UNIX)\n"
                              "    s.connect(sys.argv[1])\n"
                              "    try:\n"
                              "        s.recv(1)\n"
                              "    except ConnectionResetError:\n"
                              "        pass\n"
                              "    s.close()\n"
                              "    n+=1\n"
                              "print(n)\n",
                              {socket, std::to_string(count)})
                         .c_str());
}

// A heartbeat from a program of this uid that gives its connect five
// seconds: the reply line, or what the connect failed with.
std::string heartbeatAs(uid_t uid, const std::string &socket)
{
    return pythonAs(uid,
                    "import socket,sys,errno\n"
                    "s=socket.socket(socket.AF_UNIX)\n"
                    "s.settimeout(5)\n"
                    "try:\n"
                    "    s.connect(sys.argv[1])\n"
                    "    s.sendall(b'{\"id\":9,\"method\":\"heartbeat\",\"client\":\"next\"}\\n')\n"
                    "    print(s.makefile().readline().strip())\n"
                    "except OSError as e:\n"
                    "    print('connect: ' + errno.errorcode.get(e.errno or 0, 'timed out'))\n",
                    {socket});
}

// The refusal lines of a log: how many, and how many refusals they stand for.
std::pair<int, long long> refusalLines(const std::string &log, uid_t uid)
{
    const std::string head = "refused a connection from uid " + std::to_string(uid);
    int lines = 0;
    long long refusals = 0;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        ++lines;
        ++refusals;
        const size_t end = log.find('\n', at);
        const std::string rest = log.substr(at + head.size(), end - at - head.size());
        if (startsWith(rest, " ("))
            refusals += std::atoll(rest.c_str() + 2);
    }
    return {lines, refusals};
}

// A service process under a root of its own, run from a copy of the core so
// a test may replace the file.
class ServiceProcess : public testing::Test {
protected:
    TempDir root;
    ServicePaths paths = ServicePaths::under(root.path());
    std::string exe = root.file("bin/tavrine-core");
    std::unique_ptr<Program> service;

    void SetUp() override
    {
        // Other uids must reach the socket through the root.
        ::chmod(root.path().c_str(), 0755);
        fs::create_directories(root.file("bin"));
        fs::copy_file(TAVRINE_CORE_PATH, exe);
        ::chmod(exe.c_str(), 0755);
        // The service runs the engine installed beside it: a file there, as
        // the package puts it. A link would lead into the build folder, which
        // the service hides from the engine when it is under /root or /home.
        std::error_code linked;
        fs::create_hard_link(tavrine::engine::program(), root.file("bin/tavrine-engine"), linked);
        if (linked)
            fs::copy_file(tavrine::engine::program(), root.file("bin/tavrine-engine"));
    }

    // With ownNetwork the service runs in a network namespace of its own,
    // where whatever a configuration gets past the checks reaches nothing.
    void launch(const std::string &times = "", bool ownNetwork = false)
    {
        std::vector<std::string> argv {exe, "-service"};
        if (ownNetwork)
            argv.insert(argv.begin(), {"/usr/bin/unshare", "--net", "--"});
        service = std::make_unique<Program>(
            argv,
            environmentWith({{"TAVRINE_CORE_ROOT", root.path()}, {"TAVRINE_SERVICE_TIMES", times}}));
        ASSERT_TRUE(service->ok());
        ASSERT_TRUE(eventually([&] { return contains(ask(paths.socket, R"({"id":1,"method":"version"})"), "26.3.27"); }))
            << service->output();
    }

    std::string log() const { return readText(paths.logsDir + "/service.log"); }

    // A client configuration through a loopback VMess server.
    struct Tunnel {
        int serverPort = tavrine::test::freePort();
        EngineProcess server {vmessServer(serverPort, kUuid), serverPort};
        int socks = tavrine::test::freePort();
        std::string config = compact(clientConfig(socks, vmessOutbound(serverPort, kUuid)));
    };

    Json start(const Tunnel &tunnel, int64_t id = 2)
    {
        return askJson(paths.socket, request(id, "start", {{"config", tunnel.config}}));
    }
};

TEST_F(ServiceProcess, PeersAreCheckedAgainstTheUsersFile)
{
    launch();
    struct stat st { };
    ASSERT_EQ(::stat(paths.socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat(paths.socketDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    const std::string version = R"({"id":7,"method":"version"})";
    EXPECT_EQ(askAs(65534, paths.socket, version), "") << "not in the users file";
    EXPECT_TRUE(contains(log(), "refused a connection from uid 65534"));

    writeText(paths.usersFile, "nobody\n-1\n  65534 \t\n");
    EXPECT_EQ(askAs(65534, paths.socket, version), R"({"id":7,"result":{"engine":"26.3.27"}})")
        << "read again for each connection";
    fs::remove(paths.usersFile);
    EXPECT_EQ(askAs(65534, paths.socket, version), "");
    EXPECT_TRUE(contains(askAs(0, paths.socket, version), "26.3.27")) << "root always";

    EXPECT_TRUE(startsWith(ask(paths.socket, "{\"id\":\"x\"}"), R"({"id":-1,"error":"bad request: )"));
    EXPECT_TRUE(contains(log(), "] bad request: "));
    EXPECT_TRUE(contains(log(), "] service started: " + exe + ", tavrine-engine 26.3.27\n")) << log();
}

// A machine where the engine's account is missing and can't be made (the
// account tools gone, the users file read-only): the service names the
// account and ends before it listens, so nothing it would start runs as root.
TEST_F(ServiceProcess, WithoutItsEnginesAccountTheServiceEndsNamingIt)
{
    std::string users, line;
    std::istringstream machine(readText("/etc/passwd"));
    while (std::getline(machine, line))
        if (!startsWith(line, "tavrine-engine:"))
            users += line + "\n";
    writeText(root.file("passwd"), users);
    // Its own mounts: the machine's users file and tools stay as they are.
    Program service({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                     "mount --bind \"$1\" /etc/passwd && mount -o remount,bind,ro /etc/passwd"
                     " && mount -t tmpfs -o ro tmpfs /usr/sbin && shift && exec \"$@\"",
                     "sh", root.file("passwd"), exe, "-service"},
                    environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(service.waitExit(std::chrono::seconds(20)), 1) << service.output();
    for (const std::string &text : {service.output(), log()})
        EXPECT_TRUE(contains(text, "the system user tavrine-engine that the engine runs as is missing and could not be made"))
            << text;
    EXPECT_FALSE(fs::exists(paths.socket)) << "it never listened";
    EXPECT_FALSE(fs::exists(paths.stateDir + "/engine")) << "no folder made for an engine that can't be confined";
}

// An allowed user's configurations that spell a forbidden member or value
// the way the engine reads it (folded letters, a member given twice) are
// refused by check and start, and nothing starts.
TEST_F(ServiceProcess, ForbiddenMembersAreRefusedInEverySpelling)
{
    launch("", true);
    writeText(paths.usersFile, "65534\n");
    for (const auto &c : kKeySpellings) {
        for (const char *method : {"check", "start"}) {
            const Json line = request(3, method, {{"config", c.config}});
            const Json reply = Json::parse(askAs(65534, paths.socket, compact(line)), nullptr, false);
            EXPECT_EQ(reply, (Json {{"id", 3}, {"error", c.error}})) << c.what << ", " << method;
        }
        EXPECT_TRUE(contains(log(), "] start: " + c.error + "\n")) << c.what;
    }
    EXPECT_FALSE(engineRuns(paths.socket));
    EXPECT_FALSE(contains(log(), "start: ok"));
}

TEST_F(ServiceProcess, RefusedPeersCannotFloodTheLog)
{
    launch("refusalLogWindow=3000");
    ASSERT_EQ(connectManyAs(65534, paths.socket, 300), 300);
    ASSERT_EQ(connectManyAs(65533, paths.socket, 1), 1);
    // Each uid has a window of its own.
    ASSERT_TRUE(eventually([&] { return refusalLines(log(), 65533).first == 1; })) << log();
    const int linesInFlood = refusalLines(log(), 65534).first;
    EXPECT_GE(linesInFlood, 1);
    EXPECT_LE(linesInFlood, 5) << "one line per window, however fast the connects come";

    // Once the window has passed, the next refusal's line counts the ones
    // left out, so every refusal is told exactly once.
    std::this_thread::sleep_for(3500ms);
    ASSERT_EQ(connectManyAs(65534, paths.socket, 1), 1);
    ASSERT_TRUE(eventually([&] { return refusalLines(log(), 65534).first == linesInFlood + 1; })) << log();
    EXPECT_EQ(refusalLines(log(), 65534).second, 301);
    const std::string text = log();
    const std::string last = text.substr(text.rfind("refused a connection from uid 65534"));
    EXPECT_TRUE(contains(last.substr(0, last.find('\n')), " more since the last such line)")) << last;
}

TEST_F(ServiceProcess, IdleConnectionsOfOneUidLockNoOneOut)
{
    launch();
    writeText(paths.usersFile, "65534\n");
    const pid_t pid = service->pid();
    const long long idleThreads = statusField(pid, "Threads");
    const int idleDescriptors = openDescriptors(pid);
    const auto figures = [&] {
        return std::to_string(statusField(pid, "Threads")) + " threads, " + std::to_string(openDescriptors(pid))
            + " descriptors";
    };
    for (const int count : {321, 1000}) {
        SCOPED_TRACE(std::to_string(count) + " idle connections of root");
        // As fast as the service's queue takes them, for five seconds at most.
        std::vector<Fd> idle;
        std::string firstFailure;
        const auto floodEnd = std::chrono::steady_clock::now() + 5s;
        for (int i = 0; i < count; ++i) {
            Fd s = connectUnix(paths.socket, true);
            while (!s.valid() && errno == EAGAIN && std::chrono::steady_clock::now() < floodEnd) {
                std::this_thread::sleep_for(1ms);
                s = connectUnix(paths.socket, true);
            }
            if (s.valid())
                idle.push_back(std::move(s));
            else if (firstFailure.empty())
                firstFailure = "connection " + std::to_string(i) + ": " + std::strerror(errno);
        }
        // The queue is long enough and the service keeps taking them.
        EXPECT_EQ(idle.size(), size_t(count)) << firstFailure;
        const auto opened = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(500ms);
        const std::string during = figures();
        // Idle peers cost a descriptor each, up to the bound, and no thread.
        EXPECT_LE(statusField(pid, "Threads"), idleThreads + 1) << during;
        EXPECT_LE(openDescriptors(pid), idleDescriptors + 40) << during;

        // Another user, and the same user's next program, get in at once.
        for (const uid_t uid : {uid_t(65534), uid_t(0)}) {
            const auto asked = std::chrono::steady_clock::now();
            const std::string reply = heartbeatAs(uid, paths.socket);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            EXPECT_EQ(reply, R"({"id":9,"result":{"seq":0}})") << "uid " << uid;
            std::printf("[ figures  ] %d idle: uid %u heartbeat in %lld ms: %s\n", count, uid,
                        static_cast<long long>(took.count()), reply.c_str());
        }

        // Past the bound, the longest idle are told why and closed at once;
        // the rest are closed when their time for a first line is up.
        int told = 0;
        std::chrono::milliseconds lastClosed {0};
        for (Fd &s : idle) {
            std::string got;
            char buffer[512];
            for (;;) {
                pollfd p {s.get(), POLLIN, 0};
                ASSERT_EQ(::poll(&p, 1, 20000), 1) << "an idle connection still open after 20 s";
                const ssize_t n = ::recv(s.get(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<size_t>(n));
            }
            lastClosed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
            if (!got.empty()) {
                ++told;
                EXPECT_TRUE(startsWith(got, R"({"id":-1,"error":"too many idle connections of uid 0: )")) << got;
            }
        }
        EXPECT_GE(told, static_cast<int>(idle.size()) - 33);
        EXPECT_GE(lastClosed, 8s) << "the newest idle ones get their time for a first line";
        std::printf("[ figures  ] %d idle: %d closed with the reason at once, the last closed after %lld ms; "
                    "during: %s (idle %lld threads, %d descriptors)\n",
                    count, told, static_cast<long long>(lastClosed.count()), during.c_str(), idleThreads,
                    idleDescriptors);
        idle.clear();
        EXPECT_TRUE(eventually([&] {
            return statusField(pid, "Threads") <= idleThreads && openDescriptors(pid) <= idleDescriptors;
        })) << "after: " << figures();
        std::printf("[ figures  ] %d idle: after: %s\n", count, figures().c_str());
    }
    EXPECT_TRUE(contains(heartbeatAs(65534, paths.socket), R"("result")"));
}

TEST_F(ServiceProcess, HoldConnectionTiesTheTunnelToTheApp)
{
    launch("watchdogTick=100,requestLimit=300");
    Tunnel tunnel;
    ASSERT_TRUE(tunnel.server.ok()) << tunnel.server.error();
    HoldConnection hold(paths.socket);
    EXPECT_EQ(hold.reply(), R"({"id":0,"result":{}})");
    ASSERT_EQ(start(tunnel), (Json {{"id", 2}, {"result", Json::object()}})) << log();

    HttpSource site(64 * 1024);
    std::string error;
    EXPECT_EQ(fetchThroughSocks(tunnel.socks, site.port(), error), 64 * 1024) << error;
    // The engine writes into the service's own log files, prepared for the
    // caller (root here) and written by the engine's own user through the
    // group.
    const passwd *engineUser = ::getpwnam("tavrine-engine");
    ASSERT_NE(engineUser, nullptr);
    for (const auto &file : {"engine-error.log", "engine-access.log"}) {
        struct stat st { };
        ASSERT_EQ(::stat((paths.logsDir + "/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0620u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, engineUser->pw_gid);
    }

    // No heartbeat and no request for longer than the request rule allows:
    // the open hold keeps the tunnel.
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(engineRuns(paths.socket));
    hold.close();
    EXPECT_TRUE(eventually([&] { return !engineRuns(paths.socket); }));
    EXPECT_TRUE(contains(log(), "] start: ok\n"));
    EXPECT_TRUE(contains(log(), "] the app is gone; stopping the tunnel\n"));
    EXPECT_FALSE(contains(log(), "watchdog:"));
}

TEST_F(ServiceProcess, WatchdogStopsTunnelsOfSilentApps)
{
    launch("watchdogTick=100,requestLimit=400,heartbeatLimit=1500");
    Tunnel tunnel;
    ASSERT_TRUE(tunnel.server.ok()) << tunnel.server.error();

    // No client ever beat and no hold is open: the request rule.
    ASSERT_EQ(start(tunnel), (Json {{"id", 2}, {"result", Json::object()}}));
    EXPECT_TRUE(eventually([&] { return contains(log(), "watchdog: no requests for "); })) << log();
    EXPECT_TRUE(contains(log(), ", the app is gone; stopping the tunnel\n"));

    // A client beats, then stops: the heartbeat rule, even with a hold open.
    HoldConnection hold(paths.socket);
    const Json hello = askJson(paths.socket, request(3, "hello", {{"client", "c1"}}));
    ASSERT_TRUE(hello.contains("result")) << hello;
    const uint64_t seq = hello["result"]["seq"];
    EXPECT_EQ(seq, 1u) << "the request rule's event";
    std::atomic<bool> beating {true};
    std::thread app([&] {
        while (beating) {
            askJson(paths.socket, request(5, "heartbeat", {{"client", "c1"}, {"seq", seq}}));
            std::this_thread::sleep_for(200ms);
        }
    });
    ASSERT_EQ(start(tunnel, 4), (Json {{"id", 4}, {"result", Json::object()}}));
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(engineRuns(paths.socket)) << "a beating app keeps its tunnel";
    beating = false;
    app.join();
    EXPECT_TRUE(eventually([&] { return !engineRuns(paths.socket); }));
    const Json beat = askJson(paths.socket, request(6, "heartbeat", {{"client", "c1"}, {"seq", seq}}));
    ASSERT_EQ(beat["result"]["events"].size(), 1u) << beat;
    const Json event = beat["result"]["events"][0];
    EXPECT_EQ(event["kind"], "tunnelStopped");
    EXPECT_TRUE(startsWith(event["detail"].get<std::string>(), "no heartbeat from the app for ")) << event;
    EXPECT_EQ(event["seq"], 2);
    EXPECT_TRUE(contains(log(), "event tunnelStopped: no heartbeat from the app for "));
}

TEST_F(ServiceProcess, SignalsShutTheServiceDownInOrder)
{
    const struct {
        int signal;
        bool beating;
        std::string reason;
    } cases[] = {{SIGTERM, true, "stopped"}, {SIGINT, false, "interrupted"}};
    for (const auto &c : cases) {
        fs::remove_all(root.file("var"));
        launch();
        Tunnel tunnel;
        ASSERT_TRUE(tunnel.server.ok()) << tunnel.server.error();
        HoldConnection hold(paths.socket);
        ASSERT_EQ(start(tunnel), (Json {{"id", 2}, {"result", Json::object()}}));
        const std::vector<pid_t> engines = childrenOf(service->pid());
        ASSERT_FALSE(engines.empty());

        // A desktop program beating every 200 ms collects the events.
        std::atomic<bool> beating {c.beating};
        std::mutex mutex;
        Json seen = Json::array();
        std::thread app;
        if (c.beating) {
            askJson(paths.socket, request(3, "hello", {{"client", "app"}}));
            app = std::thread([&] {
                while (beating) {
                    const Json beat = askJson(paths.socket, request(4, "heartbeat", {{"client", "app"}}));
                    if (beat.is_object() && beat.contains("result") && beat["result"].contains("events")) {
                        std::lock_guard lock(mutex);
                        seen = beat["result"]["events"];
                    }
                    std::this_thread::sleep_for(200ms);
                }
            });
        }
        ASSERT_EQ(::kill(service->pid(), c.signal), 0);
        const int code = service->waitExit(10s);
        beating = false;
        if (app.joinable())
            app.join();
        EXPECT_EQ(code, 0) << c.reason << ": " << service->output();
        if (c.beating) {
            std::lock_guard lock(mutex);
            ASSERT_EQ(seen.size(), 1u) << "the heartbeat carried the event before the socket closed";
            EXPECT_EQ(seen[0]["kind"], "shutdown");
            EXPECT_EQ(seen[0]["detail"], c.reason);
        }
        for (pid_t engine : engines)
            EXPECT_TRUE(waitGone(engine, 5s)) << "the engine stopped";
        EXPECT_TRUE(contains(log(), "] service stopping (" + c.reason + ")\n")) << log();
        EXPECT_TRUE(contains(log(), "] event shutdown: " + c.reason + "\n"));
        EXPECT_EQ(ask(paths.socket, R"({"id":1,"method":"version"})"), "<no connection>");
    }
}

TEST_F(ServiceProcess, AReplacedCoreFileRestartsTheServiceForTheUpdate)
{
    launch();
    const std::string running = fileSha256(exe);
    Json hello = askJson(paths.socket, request(1, "hello", {{"client", "a"}, {"build", running}}));
    EXPECT_EQ(hello["result"]["restarting"], false) << hello;
    EXPECT_EQ(hello["result"]["build"], running);
    EXPECT_EQ(hello["result"]["elevated"], true);
    hello = askJson(paths.socket, request(2, "hello", {{"client", "a"}, {"build", std::string(64, 'f')}}));
    EXPECT_EQ(hello["result"]["restarting"], false) << "a build that matches nothing on disk";

    // The desktop program ships a newer core and it is installed over this one.
    const std::string newer = root.file("bin/tavrine-core.new");
    fs::copy_file(exe, newer);
    writeText(newer, readText(newer) + std::string("\n# newer build\n"));
    ::chmod(newer.c_str(), 0755);
    const std::string build = fileSha256(newer);
    ASSERT_EQ(::rename(newer.c_str(), exe.c_str()), 0);
    hello = askJson(paths.socket, request(3, "hello", {{"client", "a"}, {"build", build}}));
    EXPECT_EQ(hello["result"]["restarting"], true) << hello;
    EXPECT_EQ(hello["result"]["build"], running);

    EXPECT_EQ(service->waitExit(10s), 3) << service->output();
    EXPECT_TRUE(contains(log(), "hello: the app ships the core on disk, this service runs an older one; restarting"));
    EXPECT_TRUE(contains(log(), "service stopping (restart for update)"));

    // The unit starts the newer file again; it answers with its own build.
    launch();
    hello = askJson(paths.socket, request(4, "hello", {{"client", "a"}, {"build", build}}));
    EXPECT_EQ(hello["result"]["restarting"], false);
    EXPECT_EQ(hello["result"]["build"], build);
}

TEST_F(ServiceProcess, StartUpFailuresExitWithOne)
{
    {
        Program notRoot({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe, "-service"},
                        environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
        EXPECT_EQ(notRoot.waitExit(10s), 1);
        EXPECT_EQ(notRoot.output(), "the service runs as root\n");
    }
    fs::create_directories(root.file("run"));
    writeText(paths.socketDir, "a file where the socket's folder goes");
    Program noSocket({exe, "-service"}, environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
    EXPECT_EQ(noSocket.waitExit(10s), 1);
    EXPECT_TRUE(startsWith(noSocket.output(), "socket " + paths.socket + ": ")) << noSocket.output();
    EXPECT_TRUE(contains(log(), "] socket " + paths.socket + ": "));
}

// The network seam's place in the service's stops, in-process.
class RecordingNetwork : public SystemNetwork {
public:
    RecordingNetwork(CoreService &core, const std::string &socket, std::vector<std::string> &steps)
        : m_core(core)
        , m_socket(socket)
        , m_steps(steps)
    { }
    std::string addLoopGuard(const std::string &config, std::string &out) override
    {
        record("loop guard");
        out = config;
        return {};
    }
    std::string applyDns(const std::string &) override
    {
        record("dns set");
        return {};
    }
    void restoreDns() override
    {
        record(std::string("dns restored: engine ") + (m_core.engine.isRunning() ? "running" : "stopped") + ", socket "
               + (connectUnix(m_socket).valid() ? "open" : "closed"));
    }

private:
    void record(const std::string &step)
    {
        std::lock_guard lock(m_mutex);
        m_steps.push_back(step);
    }
    CoreService &m_core;
    std::string m_socket;
    std::vector<std::string> &m_steps;
    std::mutex m_mutex;
};

TEST(SystemServiceOrder, StopsGiveTheDnsBackAroundTheEngine)
{
    TempDir root;
    const ServicePaths paths = ServicePaths::under(root.path());
    std::vector<std::string> steps;
    CoreService core;
    SystemService service(core, paths, ServiceTimes {}, std::make_unique<RecordingNetwork>(core, paths.socket, steps));
    ASSERT_EQ(service.start(TAVRINE_CORE_PATH), "");
    int exitCode = -1;
    std::thread serving([&] { exitCode = service.serve(); });

    const int serverPort = tavrine::test::freePort();
    EngineProcess server(vmessServer(serverPort, kUuid), serverPort);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string config = compact(clientConfig(tavrine::test::freePort(), vmessOutbound(serverPort, kUuid)));

    // The last hold closes: the DNS goes back, then the engine stops.
    {
        HoldConnection hold(paths.socket);
        ASSERT_EQ(askJson(paths.socket, request(1, "start", {{"config", config}})),
                  (Json {{"id", 1}, {"result", Json::object()}}));
    }
    ASSERT_TRUE(eventually([&] { return !core.engine.isRunning(); }));
    EXPECT_EQ(steps, (std::vector<std::string> {"loop guard", "dns set", "dns restored: engine running, socket open"}));

    // The shut-down: the event, the socket closed, the engine stopped, then
    // the DNS given back.
    steps.clear();
    HoldConnection hold(paths.socket);
    ASSERT_EQ(askJson(paths.socket, request(2, "start", {{"config", config}}))["result"], Json::object());
    service.shutdown("stopped", 0);
    serving.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(steps,
              (std::vector<std::string> {"loop guard", "dns set", "dns restored: engine stopped, socket closed"}));
    uint64_t newest = 0;
    const auto events = core.events.since(0, newest);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "shutdown");
    EXPECT_EQ(events[0].detail, "stopped");
    closeServiceLog();
}

} // namespace
