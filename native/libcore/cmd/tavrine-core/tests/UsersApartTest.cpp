// Users of one system service kept apart: the real `tavrine-core -service`
// as root, with two allowed users talking to it through setpriv. One user's
// flood of slow checks must not hold up another's check, a request past the
// bound is refused without being read into memory, and stopInterceptors
// stops only what the asking user may stop (in a PID namespace of the
// service's own, so that no process of the machine is looked at).
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "HostileLines.h"
#include "cmd/tavrine-core/control/RequestLines.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "ServiceTestKit.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kFlooder = 65533;
constexpr uid_t kOther = 65534;

// Sends every line of a JSON list in a file, each on a connection of its
// own and all before any reply is read; prints the replies and the seconds
// they took as one JSON object.
const char *kClient = R"(
import json, socket, sys, time
lines = json.load(open(sys.argv[2]))
started = time.time()
conns = []
for line in lines:
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    conns.append(s)
    try:
        s.sendall(line.encode() + b"\n")
    except OSError:
        pass  # the refusal may come before the whole line is out
replies = [s.makefile().readline().strip() for s in conns]
print(json.dumps({"seconds": time.time() - started, "replies": replies}))
)";

std::string request(int64_t id, const std::string &method, const Json &config)
{
    return compact(Json {{"id", id}, {"method", method}, {"config", compact(config)}});
}

// A check the engine takes the whole check limit over: one rule that loads
// the same geo list 400 times.
Json slowConfig()
{
    return {{"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}},
            {"routing",
             {{"rules",
               {{{"type", "field"},
                 {"ip", std::vector<std::string>(400, "geoip:cn")},
                 {"outboundTag", "direct"}}}}}}};
}

Json trivialConfig()
{
    return {{"outbounds", {{{"protocol", "freedom"}}}}};
}

// Child processes of pid whose command name is comm.
int childrenNamed(pid_t pid, const std::string &comm)
{
    int count = 0;
    DIR *dir = ::opendir("/proc");
    while (const dirent *e = dir ? ::readdir(dir) : nullptr) {
        const std::string stat = readText(std::string("/proc/") + e->d_name + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find('(') == std::string::npos)
            continue;
        const std::string name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) == 1 && parent == pid && name == comm)
            ++count;
    }
    if (dir)
        ::closedir(dir);
    return count;
}

// The first child of a process; 0 when it has none.
pid_t firstChild(pid_t pid)
{
    const std::string p = std::to_string(pid);
    return static_cast<pid_t>(std::atol(readText("/proc/" + p + "/task/" + p + "/children").c_str()));
}

class UsersApart : public testing::Test {
protected:
    TempDir root;
    ServicePaths paths = ServicePaths::under(root.path());
    std::unique_ptr<Program> service;
    std::vector<std::unique_ptr<Program>> clients;
    int fileCount = 0;

    // The service runs the build's core, with the build's geo files beside
    // it; with ownPids it is the first process of a PID namespace of its
    // own, with its own /proc.
    void launch(bool ownPids = false)
    {
        // Other uids must reach the socket and the clients' files.
        ::chmod(root.path().c_str(), 0755);
        std::vector<std::string> argv {TAVRINE_CORE_PATH, "-service"};
        if (ownPids)
            argv.insert(argv.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--"});
        service = std::make_unique<Program>(argv, environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
        ASSERT_TRUE(service->ok());
        ASSERT_TRUE(eventually([&] {
            return ask(paths.socket, R"({"id":1,"method":"version"})").find("26.3.27") != std::string::npos;
        })) << service->output();
        writeText(paths.usersFile, std::to_string(kFlooder) + "\n" + std::to_string(kOther) + "\n");
    }

    std::vector<std::string> asUid(uid_t uid) const
    {
        const std::string id = std::to_string(uid);
        return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }

    // The client program as another uid with these lines.
    std::vector<std::string> clientArgv(uid_t uid, const std::vector<std::string> &lines)
    {
        const std::string file = root.file("lines-" + std::to_string(++fileCount) + ".json");
        writeText(file, Json(lines).dump());
        ::chmod(file.c_str(), 0644);
        auto argv = asUid(uid);
        argv.insert(argv.end(), {"/usr/bin/python3", "-c", kClient, paths.socket, file});
        return argv;
    }

    // Runs the client to its end: {"seconds", "replies"}, null when it failed.
    Json send(uid_t uid, const std::vector<std::string> &lines)
    {
        Program client(clientArgv(uid, lines), processEnvironment());
        if (client.waitExit(240s) != 0)
            return Json();
        return Json::parse(client.output(), nullptr, false);
    }

    // Starts the client and leaves it waiting for its replies.
    void sendInBackground(uid_t uid, const std::vector<std::string> &lines)
    {
        clients.push_back(std::make_unique<Program>(clientArgv(uid, lines), processEnvironment()));
        ASSERT_TRUE(clients.back()->ok());
    }
};

} // namespace

TEST_F(UsersApart, OneUsersFloodOfSlowChecksLeavesAnotherUsersCheckPrompt)
{
    launch();
    const std::string trivial = request(2, "check", trivialConfig());
    const Json alone = send(kOther, {trivial});
    ASSERT_EQ(alone["replies"], Json({R"({"id":2,"result":{}})"})) << alone;

    sendInBackground(kFlooder, std::vector<std::string>(12, request(1, "check", slowConfig())));
    // The flood holds every slot it may have.
    ASSERT_TRUE(eventually([&] { return childrenNamed(service->pid(), "tavrine-engine") >= 3; }, 20s));
    const Json during = send(kOther, {trivial});
    ASSERT_EQ(during["replies"], Json({R"({"id":2,"result":{}})"})) << during;
    const double seconds = during["seconds"].get<double>();
    std::printf("a trivial check took %.2f s alone and %.2f s beside another user's 12 slow ones\n",
                alone["seconds"].get<double>(), seconds);
    // The slow checks run to the 30 s check limit: a check that waited for
    // one of them would take that long.
    EXPECT_LT(seconds, 5.0);
}

TEST_F(UsersApart, ARequestPastTheBoundIsRefusedUnreadAndLongOnesTakeTurns)
{
    launch();
    const long long idleKb = statusField(service->pid(), "VmRSS");
    // Valid all through, and cheap for the engine: only its size is wrong.
    Json outbounds = Json::array();
    for (int i = 0; outbounds.size() * 40 < 3 * kMaxRequestLine; ++i)
        outbounds.push_back({{"tag", "o" + std::to_string(i)}, {"protocol", "freedom"}});
    const std::string huge = request(3, "check", {{"outbounds", outbounds}});
    ASSERT_GT(huge.size(), 3 * kMaxRequestLine);
    const Json refused = send(kOther, std::vector<std::string>(4, huge));
    ASSERT_TRUE(refused.is_object());
    for (const auto &reply : refused["replies"]) {
        const Json r = Json::parse(reply.get<std::string>(), nullptr, false);
        EXPECT_EQ(r.value("id", 0), -1) << reply;
        EXPECT_EQ(r.value("error", "").rfind(
                      "bad request: json: a request line longer than " + std::to_string(kMaxRequestLine) + " bytes", 0),
                  0u)
            << reply;
    }
    const long long peakKb = statusField(service->pid(), "VmHWM");
    std::printf("four requests of %zu bytes refused; resident %lld KiB idle, %lld KiB at the peak\n", huge.size(),
                idleKb, peakKb);
    // Each connection holds at most the bound before it is refused; read
    // whole and checked, one such line alone would cost hundreds of MiB.
    constexpr long long kBoundKb = static_cast<long long>(kMaxRequestLine / 1024);
    if (kMeasuresMemory) {
        EXPECT_LT(peakKb, idleKb + 4 * kBoundKb) << "the lines were read in";
    }

    // Within the bound, long requests of one user are checked a few at a
    // time, while a short one of the same user is answered at once. Under
    // the sanitizer a dozen such checks outlast the test's time on a busy
    // machine; the optimized build's run of this test holds the turns.
    if (!kMeasuresMemory)
        return;
    Json some = Json::array();
    for (int i = 0; some.size() * 40 < kMaxRequestLine / 4; ++i)
        some.push_back({{"tag", "o" + std::to_string(i)}, {"protocol", "freedom"}});
    some.push_back({{"protocol", "freedom"}, {"streamSettings", {{"network", "domainsocket"}}}});
    std::vector<std::string> lines(12, request(4, "check", {{"outbounds", some}}));
    lines.push_back(R"({"id":5,"method":"heartbeat","client":"probe"})");
    const Json taken = send(kOther, lines);
    ASSERT_TRUE(taken.is_object());
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(taken["replies"][i], R"({"id":4,"error":"network \"domainsocket\": local sockets are not allowed"})");
    EXPECT_TRUE(startsWith(taken["replies"].back().get<std::string>(), R"({"id":5,"result":)"));
    const long long turnsKb = statusField(service->pid(), "VmHWM");
    std::printf("%zu requests of %zu bytes at once: %lld KiB resident at the peak, in %.1f s\n", lines.size() - 1,
                lines.front().size(), turnsKb, taken["seconds"].get<double>());
    // A line costs about twenty times its size while it is checked: at most
    // twice the bound of them at once, not all of them.
    EXPECT_LT(turnsKb, idleKb + 2 * 24 * kBoundKb);
}

TEST_F(UsersApart, StopInterceptorsStopsOnlyWhatTheAskingUserMayStop)
{
    launch(true);
    // The core is the first process of the namespace: unshare's child.
    const pid_t core = firstChild(service->pid());
    ASSERT_GT(core, 0);

    fs::create_directories(root.file("tools/other"));
    ::chmod(root.file("tools").c_str(), 0755);
    ::chmod(root.file("tools/other").c_str(), 0755);
    for (const char *name : {"tpws", "nfqws", "dvtws"}) {
        fs::copy_file("/bin/sleep", root.file(std::string("tools/") + name));
        ::chmod(root.file(std::string("tools/") + name).c_str(), 0755);
    }
    // Named like the tool, but the program that runs is the shell.
    writeText(root.file("tools/other/tpws"), "#!/bin/bash\nwhile :; do sleep 1; done\n");
    ::chmod(root.file("tools/other/tpws").c_str(), 0755);

    const struct {
        const char *what;
        uid_t uid;
        std::string program;
        bool stopped;
    } cases[] = {
        {"the asker's script named like the tool", kOther, root.file("tools/other/tpws"), false},
        {"the tool run by a third user", 65532, root.file("tools/nfqws"), false},
        {"the tool run by the asker", kOther, root.file("tools/tpws"), true},
        {"the tool run by root", 0, root.file("tools/dvtws"), true},
    };
    std::vector<std::unique_ptr<Program>> running;
    for (const auto &c : cases) {
        std::vector<std::string> argv {"/usr/bin/nsenter", "-t", std::to_string(core), "-p", "--"};
        if (c.uid != 0) {
            const auto as = asUid(c.uid);
            argv.insert(argv.end(), as.begin(), as.end());
        }
        argv.insert(argv.end(), {c.program, "60"});
        running.push_back(std::make_unique<Program>(argv, processEnvironment()));
        ASSERT_TRUE(running.back()->ok()) << c.what;
    }
    const std::string list = R"({"id":6,"method":"interceptors"})";
    ASSERT_TRUE(eventually([&] {
        const Json r = Json::parse(send(kOther, {list})["replies"][0].get<std::string>(), nullptr, false);
        return r.contains("result") && r["result"]["found"].size() == 4;
    })) << "the four processes show in the service's namespace";

    const Json stop = send(kOther, {R"({"id":7,"method":"stopInterceptors"})"});
    const Json reply = Json::parse(stop["replies"][0].get<std::string>(), nullptr, false);
    // What is left was refused: the method fails with the first refusal.
    EXPECT_TRUE(startsWith(reply.value("error", ""), "stop zapret (")) << reply;
    for (size_t i = 0; i < running.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (cases[i].stopped)
            EXPECT_NE(running[i]->waitExit(5s), -1) << "still running";
        else
            EXPECT_EQ(running[i]->waitExit(0ms), -1) << "stopped";
    }
    // The survivors are ended here: nsenter alone would leave them running.
    for (const auto &p : running)
        if (const pid_t inner = firstChild(p->pid()); inner > 0)
            ::kill(inner, SIGKILL);
}
