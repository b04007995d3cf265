/*
 * Follows a request from its line of JSON through decodeRequest, CoreService::handle and
 * encodeReply, and then through runStdio over real pipes; the heartbeat table and the command line
 * are tested on their own. Most tests work from a table of inputs and expected replies. Tests that
 * need a service build their own, so hooks and events do not carry over, but the asset folder
 * belongs to the whole process and is set back to empty by the tests that change it. The
 * configuration hook is the handle on start: it records the text, fails, throws or sleeps before
 * the engine would run.
 */
#include "cmd/tavrine-core/service/CommandLine.h"
#include "cmd/tavrine-core/control/CoreService.h"
#include "cmd/tavrine-core/control/Protocol.h"
#include "cmd/tavrine-core/control/StdioServer.h"
#include "testkit/EngineTestKit.h"
#include "base/Text.h"
#include "WaitScale.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::core;

TEST(DecodeRequest, ReadsTypedFields)
{
    Request r;
    std::string error;
    // The numbers sit at the ends of their types, so a detour through a double would change id and
    // seq. A null gives an empty string, both as config and inside tags, and an unknown key is
    // skipped whatever its value holds.
    ASSERT_TRUE(
        decodeRequest(R"({"id":9223372036854775807,"method":"stats","tags":["proxy",null],"timeoutMs":-2147483648,
        "port":65535,"everyAddress":true,"seq":18446744073709551615,"config":null,"unknownKey":{"x":[1]}})",
                      r, error))
        << error;
    EXPECT_EQ(r.id, INT64_MAX);
    EXPECT_EQ(r.method, "stats");
    EXPECT_EQ(r.tags, (std::vector<std::string> {"proxy", ""}));
    EXPECT_EQ(r.timeoutMs, INT32_MIN);
    EXPECT_EQ(r.port, 65535);
    EXPECT_TRUE(r.everyAddress);
    EXPECT_EQ(r.seq, UINT64_MAX);
    EXPECT_EQ(r.config, "");
}

TEST(DecodeRequest, RefusesWrongTypesAndRanges)
{
    // Several numbers are one step past a limit: 9223372036854775808 is INT64_MAX + 1, 2147483648
    // is INT32_MAX + 1 and 18446744073709551616 is UINT64_MAX + 1. 1e3 is refused although its
    // value is whole, because it is not written as an integer. The \xff byte makes the text
    // invalid UTF-8.
    const char *lines[] = {
        "",
        "   ",
        "{",
        "[]",
        "\"version\"",
        R"({"id":"5"})",
        R"({"id":1.5})",
        R"({"id":9223372036854775808})",
        R"({"timeoutMs":2147483648})",
        R"({"timeoutMs":-2147483649})",
        R"({"mode":1e3})",
        R"({"seq":-1})",
        R"({"seq":18446744073709551616})",
        R"({"method":5})",
        R"({"everyAddress":"true"})",
        R"({"tags":"proxy"})",
        R"({"tags":[1]})",
        R"({"config":{"log":{}}})", // the configuration travels as a string
        "{\"method\":\"a\xff\"}",
        R"({"id":1e400,"method":"heartbeat"})", // too large for a double
        R"({"id":1,"method":"heartbeat","port":-1e400})",
    };
    for (const char *line : lines) {
        Request r;
        std::string error;
        EXPECT_FALSE(decodeRequest(line, r, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
    // A NUL byte would end the line for the decoder, whatever follows.
    for (const std::string &line :
         {std::string(R"({"id":1,"method":"stop"})") + '\0' + "junk", std::string(R"({"id":1,"method":"stop"})") + '\0',
          std::string(R"({"id":1,"meth)") + '\0' + R"(od":"stop"})"}) {
        Request r;
        std::string error;
        EXPECT_FALSE(decodeRequest(line, r, error));
        // The third line would fail as broken JSON anyway, so the word NUL in the error proves
        // that the byte itself was noticed.
        EXPECT_NE(error.find("NUL"), std::string::npos) << error;
    }
}

// A parser's error may quote the token it stopped at, and a request can carry private data or be
// very long. In the first two lines the secret stands at the end of the token, where an excerpt
// from its start cannot reach; the third tests the length alone.
TEST(DecodeRequest, EchoesOnlyAShortExcerptOfAnOffendingToken)
{
    const std::string secret = "SECRET-7c1a2b58";
    const std::string longToken(100000, '7');
    const std::string lines[] = {
        R"({"method":")" + std::string(5000, 'a') + secret + "\x01\"}", // a control character in a string
        R"({"id":)" + longToken + secret, // a number cut short
        R"({"id":1)" + longToken + "e99999}", // a number too large for a double
    };
    for (const auto &line : lines) {
        Request r;
        std::string error;
        ASSERT_FALSE(decodeRequest(line, r, error));
        EXPECT_EQ(error.find(secret), std::string::npos) << error.substr(0, 200);
        EXPECT_LT(error.size(), 300u) << error.substr(0, 300);
    }
}

TEST(EncodeReply, HasIdFirstAndResultOrError)
{
    Reply ok;
    ok.id = 3;
    // An empty object is still a result and has to be written as {}, which sets it apart from a
    // reply that has none and carries an error.
    ok.result = Json::object();
    EXPECT_EQ(encodeReply(ok), R"({"id":3,"result":{}})");
    Reply failed;
    failed.id = -7;
    failed.error = "engine: \"x\"";
    EXPECT_EQ(encodeReply(failed), R"({"id":-7,"error":"engine: \"x\""})");
    // A line that could not be decoded has no id to repeat, so its reply uses -1.
    EXPECT_EQ(encodeReply(badRequest("parse error")), R"({"id":-1,"error":"bad request: parse error"})");
}

TEST(Dispatch, NamesUnknownAndUnbuiltMethods)
{
    CoreService service;
    const struct {
        const char *method, *error;
    } cases[] = {
        {"Stop", "unknown method \"Stop\""},
        {"", "unknown method \"\""},
        {"hold", "unknown method \"hold\""},
        {"no\nsuch", "unknown method \"no\\nsuch\""},
    };
    for (const auto &c : cases) {
        Request r;
        r.id = 5;
        r.method = c.method;
        const Reply reply = service.handle(r);
        EXPECT_EQ(reply.id, 5);
        EXPECT_FALSE(reply.result);
        EXPECT_EQ(reply.error, c.error);
    }
}

TEST(Dispatch, AnUnknownMethodIsEchoedCutShort)
{
    CoreService service;
    Request r;
    // Of the 70 letters m the first 64 are echoed, followed by the ellipsis, so neither the last
    // six nor the million letters x reach the reply.
    r.method = std::string(70, 'm') + std::string(1 << 20, 'x');
    const Reply reply = service.handle(r);
    EXPECT_EQ(reply.error, "unknown method \"" + std::string(64, 'm') + "…\"");
}

TEST(Heartbeats, ForgetSilentClientsButNotTheLatestBeat)
{
    using namespace std::chrono;
    // A fixed point in time, so that the results depend on the offsets below and not on the clock
    // of the machine.
    const Heartbeats::Time t0 = system_clock::time_point(hours(500000));
    // The limit is 60 seconds and inclusive: with b beating at 61s client a, last heard at 0s, is
    // forgotten, and at 60s it stays. A pulse without a client id leaves the latest beat at 5s,
    // and one at 50s after one at 100s adds its client but does not move the latest beat back.
    const struct {
        const char *what;
        std::vector<std::pair<std::string, seconds>> pulses; // client, time after t0
        size_t clients;
        seconds last;
    } cases[] = {
        {"one client beating", {{"a", 0s}, {"a", 2s}, {"a", 4s}}, 1, 4s},
        {"a client silent past the limit is forgotten", {{"a", 0s}, {"b", 30s}, {"b", 61s}}, 1, 61s},
        {"a client within the limit stays", {{"a", 0s}, {"b", 60s}}, 2, 60s},
        {"an empty client id is not recorded", {{"a", 5s}, {"", 9s}}, 1, 5s},
        {"a clock set back keeps the latest beat", {{"a", 100s}, {"b", 50s}}, 2, 100s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Heartbeats beats;
        for (const auto &[client, after] : c.pulses)
            beats.pulse(client, t0 + after);
        EXPECT_EQ(beats.clients(), c.clients);
        ASSERT_TRUE(beats.last());
        EXPECT_EQ(*beats.last(), t0 + c.last);
    }

    // Clients beating with ever new ids take a bounded table, and long ids
    // are kept short.
    Heartbeats many;
    // The beats span just under ten seconds, so the silence limit forgets nobody and the table can
    // stay small only through kMaxClients. The number stands in front of the long tail, so the ids
    // still differ when they are cut short. The newest beat has to survive the bound.
    for (int i = 0; i < 10000; ++i)
        many.pulse(std::to_string(i) + std::string(100000, 'c'), t0 + milliseconds(i));
    EXPECT_LE(many.clients(), Heartbeats::kMaxClients);
    EXPECT_EQ(*many.last(), t0 + milliseconds(9999));
}

TEST(Dispatch, MethodsWithoutAValueAnswerAnEmptyObject)
{
    CoreService service;
    Request r;
    r.id = 1;
    // Nothing was started before, so this also shows that stop succeeds on an idle service.
    r.method = "stop";
    const Reply reply = service.handle(r);
    ASSERT_TRUE(reply.result);
    EXPECT_EQ(*reply.result, Json::object());
    EXPECT_EQ(encodeReply(reply), R"({"id":1,"result":{}})");
}

TEST(Dispatch, StartRunsItsPipelineInOrder)
{
    CoreService service;
    Request r;
    r.id = 2;
    r.method = "start";
    // A null error means that the wording is left open and just has to be present. In the second
    // case the split options must pass before the missing TUN name is reported. In the third a
    // null tavrineTun still counts as present, with an empty provider.
    const struct {
        const char *config, *error;
    } cases[] = {
        {"not json", nullptr},
        // The split options go first; the plan's checks come in their order.
        {R"({"tavrineSplit":{"x":1},"tavrineTun":{"provider":"singbox"}})", "bad TUN name \"\""},
        {R"({"tavrineTun":null})", "unknown TUN provider \"\""},
    };
    for (const auto &c : cases) {
        r.config = c.config;
        const Reply reply = service.handle(r);
        EXPECT_FALSE(reply.result) << c.config;
        if (c.error) {
            EXPECT_EQ(reply.error, c.error);
        } else {
            EXPECT_FALSE(reply.error.empty());
        }
    }
    // The configuration hook sees the text after the private keys are gone,
    // and its failure ends start before the engine.
    std::string seen;
    // A non-empty return value is the failure, and start passes it on unchanged as the error of
    // the reply.
    service.state.configHook = [&](const std::string &config, std::string &) {
        seen = config;
        return std::string("loop guard: failed");
    };
    r.config = R"({"tavrineSplit":{"apps":[]},"log":{}})";
    EXPECT_EQ(service.handle(r).error, "loop guard: failed");
    // The key tavrineSplit is gone and log is left, so the hook gets what remains of the
    // configuration and not the text of the request.
    EXPECT_EQ(seen, R"({"log":{}})");
    EXPECT_FALSE(service.engine.isRunning());
}

// A configuration that is no JSON object is refused in the reader's own
// words, by a child core and the system service alike, before any step of
// start runs.
TEST(Dispatch, StartRefusesAConfigurationThatIsNoObjectInTheReadersWords)
{
    for (const bool serviceMode : {false, true}) {
        for (const char *text : {"not json", "[1]", "\"text\"", "{\"log\":"}) {
            SCOPED_TRACE(std::string(serviceMode ? "service: " : "child: ") + text);
            CoreService service;
            service.state.serviceMode = serviceMode;
            bool hooked = false;
            service.state.configHook = [&](const std::string &, std::string &) {
                hooked = true;
                return std::string();
            };
            Json parsed;
            std::string expected;
            // Takes the expected text from the reader itself, so the test holds when the wording
            // changes, and makes sure that each sample really is refused.
            ASSERT_FALSE(parseObject(text, parsed, expected));
            Request r;
            r.method = "start";
            r.config = text;
            EXPECT_EQ(service.handle(r).error, expected);
            EXPECT_FALSE(hooked);
            EXPECT_FALSE(service.engine.isRunning());
        }
    }
}

// handle turns the exception into a reply that keeps the request's id and puts "panic: " before
// the message. The stop afterwards goes to the same service, which must still answer.
TEST(Dispatch, AFailureEscapingAMethodIsAPanicAndServingGoesOn)
{
    CoreService service;
    service.state.configHook = [](const std::string &, std::string &) -> std::string {
        throw std::runtime_error("hook broke");
    };
    Request r;
    r.id = 4;
    r.method = "start";
    r.config = "{}";
    const Reply reply = service.handle(r);
    EXPECT_EQ(reply.id, 4);
    EXPECT_FALSE(reply.result);
    EXPECT_EQ(reply.error, "panic: hook broke");
    r.method = "stop";
    EXPECT_TRUE(service.handle(r).result);
}

TEST(Dispatch, HeartbeatReportsNewerEventsOnly)
{
    CoreService service;
    // Events are numbered from 1, so 65 pushes end at 65. Since 64 are kept, number 1 is dropped
    // and the list starts at 2. The last one has an empty detail, which must leave the key out.
    for (int i = 0; i < 65; ++i)
        service.events.push("tunnelStopped", i == 64 ? "" : "reason");
    Request r;
    r.method = "heartbeat";
    r.client = "c1";
    Reply reply = service.handle(r);
    ASSERT_TRUE(reply.result);
    EXPECT_EQ((*reply.result)["seq"], 65);
    ASSERT_EQ((*reply.result)["events"].size(), 64u);
    EXPECT_EQ((*reply.result)["events"][0]["seq"], 2);
    EXPECT_FALSE((*reply.result)["events"][63].contains("detail"));

    // The client now reports 65 as the last event it has seen. Nothing is newer, so the events key
    // is missing altogether instead of holding an empty list.
    r.seq = 65;
    reply = service.handle(r);
    EXPECT_EQ((*reply.result)["seq"], 65);
    EXPECT_FALSE(reply.result->contains("events"));

    r.method = "hello";
    // The client names the build that is running, so there is no reason to restart.
    r.build = service.runningBuild();
    reply = service.handle(r);
    EXPECT_EQ((*reply.result)["build"], service.runningBuild());
    EXPECT_EQ(service.runningBuild().size(), 64u);
    EXPECT_FALSE((*reply.result)["restarting"].get<bool>());
    EXPECT_EQ((*reply.result)["seq"], 65);
}

TEST(Dispatch, SetupChoosesTheAssetFolder)
{
    CoreService service;
    Request r;
    r.method = "setup";
    r.assetDir = "/first";
    Reply reply = service.handle(r);
    EXPECT_EQ(*reply.result, (Json {{"service", false}}));
    EXPECT_EQ(engine::assetFolder(), "/first");
    // An empty folder is taken literally and clears the current one; it does not fall back to the
    // remembered default. It also leaves the process-wide setting empty for later tests.
    r.assetDir = "";
    service.handle(r);
    EXPECT_EQ(engine::assetFolder(), "");
    EXPECT_EQ(service.defaultAssetDir(), "/first"); // only the first one sticks
}

TEST(Dispatch, SetupInServiceModeTakesOnlyCompleteProfileFolders)
{
    testkit::TempDir root;
    const std::string geo = root.file("geo");
    // p1 is a complete profile folder. Its sub is complete too but one level too deep, elsewhere
    // is complete but outside the root, and half gets an empty geosite.dat below, which does not
    // count as a file with data.
    for (const char *dir : {"/geo/p1/sub", "/geo/half", "/elsewhere"})
        std::filesystem::create_directories(root.path() + dir);
    const auto put = [](const std::string &path, const std::string &data) { std::ofstream(path) << data; };
    for (const char *dir : {"/geo/p1", "/geo/p1/sub", "/elsewhere"}) {
        put(root.path() + dir + "/geoip.dat", "x");
        put(root.path() + dir + "/geosite.dat", "x");
    }
    put(geo + "/half/geoip.dat", "x");
    put(geo + "/half/geosite.dat", "");

    CoreService service;
    service.state.serviceMode = true;
    service.state.geoRoot = geo;
    service.setDefaultAssetDir("/opt/tavrine");
    // A folder is taken if it resolves to a direct child of the root: p1/../p1 is p1 again and
    // passes, while ../elsewhere leads out. An accepted path is set as it was asked, with its
    // trailing slash or dots, and in the other cases the default is set.
    const struct {
        std::string asked, chosen;
    } cases[] = {
        {geo + "/p1", geo + "/p1"},
        {geo + "/p1/", geo + "/p1/"},
        {geo + "/half", "/opt/tavrine"},
        {geo, "/opt/tavrine"},
        {geo + "/p1/sub", "/opt/tavrine"},
        {geo + "/p1/../p1", geo + "/p1/../p1"},
        {geo + "/../elsewhere", "/opt/tavrine"},
        {root.file("elsewhere"), "/opt/tavrine"},
        {"", "/opt/tavrine"},
    };
    for (const auto &c : cases) {
        Request r;
        r.method = "setup";
        r.assetDir = c.asked;
        // The reply is the same whether the folder was taken or not, so the choice shows only in
        // assetFolder.
        EXPECT_EQ(*service.handle(r).result, (Json {{"service", true}}));
        EXPECT_EQ(engine::assetFolder(), c.chosen) << c.asked;
    }
    // The folder is shared by the process and the default set above would otherwise remain for
    // later tests.
    engine::setAssetFolder("");
}

TEST(CommandLine, ChoosesByTheFirstArgument)
{
    // Without arguments the core serves standard input and output. Surplus arguments, as after
    // -service or after the user list of -install, are ignored. A command needs its dash, so
    // "service" is unknown.
    const struct {
        std::vector<std::string> args;
        Mode mode;
        const char *error;
    } cases[] = {
        {{}, Mode::Stdio, ""},
        {{"-service", "ignored"}, Mode::Service, ""},
        {{"-install", "/opt/x", "1000,1001", "more"}, Mode::Install, ""},
        {{"-install"}, Mode::Install, "usage: -install <directory with the core files> [uid[,uid…]]"},
        {{"-uninstall"}, Mode::Uninstall, ""},
        {{"-reset"}, Mode::Reset, ""},
        {{"--help"}, Mode::Help, ""},
        {{"-h"}, Mode::Help, ""},
        {{"--version"}, Mode::Version, ""},
        {{"-x"}, Mode::Stdio, "unknown command \"-x\""},
        {{"service"}, Mode::Stdio, "unknown command \"service\""},
    };
    for (const auto &c : cases) {
        const CommandLine cmd = parseCommandLine(c.args);
        EXPECT_EQ(cmd.error, c.error);
        // The mode is compared just for rows without an error, so the mode written in the failing
        // rows is not tested.
        if (cmd.error.empty()) {
            EXPECT_EQ(cmd.mode, c.mode);
        }
    }
    // The user list is passed on as one string; splitting it at the commas is not the parser's
    // work.
    const CommandLine install = parseCommandLine({"-install", "/opt/x", "1000,1001"});
    EXPECT_EQ(install.installDir, "/opt/x");
    EXPECT_EQ(install.installUsers, "1000,1001");
}

TEST(Stdio, RepliesOfTasksStillAtWorkAtTheEndOfInputAreNotWritten)
{
    CoreService service;
    // A start that is still at work when the input ends.
    service.state.configHook = [](const std::string &, std::string &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::string("loop guard: failed");
    };
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // A valid start that will sleep in the hook, then a broken line. Both fit into the pipe's
    // buffer, so they can be written before anyone reads, and closing the write end makes the
    // input end right behind them.
    const std::string lines = "{\"id\":1,\"method\":\"start\",\"config\":\"{}\"}\n{\n";
    ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(in[1]);
    EXPECT_EQ(runStdio(service, in[0], out[1]), 0);
    // Give the abandoned task time to finish; its reply must not follow.
    std::this_thread::sleep_for(tavrine::test::scaled(std::chrono::milliseconds(600)));
    ::close(out[1]);
    std::string written;
    char buf[4096];
    // Ends when read returns 0, which needs the write end closed first; otherwise the loop would
    // block for ever on the empty pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        written.append(buf, static_cast<size_t>(n));
    ::close(in[0]);
    ::close(out[0]);
    EXPECT_EQ(written.find("\"id\":1"), std::string::npos) << written;
    EXPECT_NE(written.find("\"id\":-1"), std::string::npos) << written; // the bad line is answered at once
}

TEST(Stdio, NonBlockingInputAndOutputWaitInsteadOfFailing)
{
    CoreService service;
    int in[2], out[2];
    // With O_NONBLOCK an empty or full pipe makes read and write fail with EAGAIN. runStdio has to
    // wait then, and not take it for the end or for an error.
    ASSERT_EQ(::pipe2(in, O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
    // A pipe smaller than the replies, read only after a while.
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    int code = -1;
    std::thread server([&] { code = runStdio(service, in[0], out[1]); });
    // Leaves the server with an open but empty input for a while, which tests waiting on the read
    // side.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string lines;
    // A reply echoes 64 of the 200 letters and takes about 107 bytes, so 40 of them come to some
    // 4270 bytes, just over the 4096 of the output pipe. The last replies fit only once the test
    // has read some. Fewer or shorter replies would no longer fill the pipe.
    for (int i = 0; i < 40; ++i)
        lines += "{\"id\":" + std::to_string(i) + ",\"method\":\"" + std::string(200, 'x') + "\"}\n";
    ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // Nothing reads the output during this time, so the server runs into the full pipe and has to
    // wait on the write side.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string written;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Bounded to five seconds, so lost replies show up as a wrong count and not as a test that
    // hangs. The read end does not block either, hence the short sleep when nothing is there.
    while (std::count(written.begin(), written.end(), '\n') < 40 && std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            written.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(in[1]);
    // The input was closed just before, which ends runStdio; without that the join would never
    // return. The join also makes it valid to read code, which the server thread wrote.
    server.join();
    EXPECT_EQ(code, 0);
    std::istringstream replies(written);
    int count = 0;
    // Each line has to parse by itself, so a reply that was written in pieces must arrive whole
    // and unmixed with others. The order of the ids is not checked.
    for (std::string line; std::getline(replies, line); ++count)
        EXPECT_TRUE(startsWith(Json::parse(line)["error"].get<std::string>(), "unknown method")) << line;
    EXPECT_EQ(count, 40);
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
}
