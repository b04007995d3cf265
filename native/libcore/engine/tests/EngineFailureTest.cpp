#include "engine/Engine.h"
#include "LoopbackPorts.h"
#include "base/Net.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace tavrine;
using engine::Failure;

namespace {

struct FailureCase {
    const char *name;
    std::string output;
    Failure::Stage stage;
    Failure::Kind kind;
    int port;
    std::string reason;
};

} // namespace

// The engine layer goes by the failure line alone: a clash is one only when
// the line says so, whatever the human line before it reads; that line
// stays the reason the user sees.
TEST(EngineFailure, TheFailureLineAloneSaysWhatFailed)
{
    const std::string clash = "failed to start the engine: app/proxyman/inbound: failed to listen TCP on 40001 > "
                              "listen tcp 127.0.0.1:40001: bind: address already in use";
    const std::string lookalike =
        "configuration: infra/conf: unknown config id: 127.0.0.1:40001: address already in use";
    const std::string refusal = "not allowed in the service: metrics: the engine's metrics are not allowed";
    const FailureCase cases[] = {
        {"a clash in the engine's words", clash + "\ntavrine-engine: failed stage=start kind=port-in-use port=40001\n",
         Failure::Stage::Start, Failure::Kind::PortInUse, 40001, clash},
        {"a clash told in other words, with the engine's log after it",
         "failed to start the engine: the port is busy\n"
         "tavrine-engine: failed stage=start kind=port-in-use port=40001\n"
         "2026/01/01 00:00:00 [Info] app/proxyman/inbound: closing\n",
         Failure::Stage::Start, Failure::Kind::PortInUse, 40001, "failed to start the engine: the port is busy"},
        {"a value that reads like a clash", lookalike + "\ntavrine-engine: failed stage=load kind=invalid\n",
         Failure::Stage::Load, Failure::Kind::Invalid, 0, lookalike},
        {"a refusal after the load's log",
         "2026/01/01 00:00:00.000001 [Warning] core: loading\n" + refusal
             + "\ntavrine-engine: failed stage=restrict kind=refused\n",
         Failure::Stage::Restrict, Failure::Kind::Refused, 0, refusal},
        {"a kind this core does not know", "something new\ntavrine-engine: failed stage=create kind=novel port=x\n",
         Failure::Stage::Create, Failure::Kind::Other, 0, "something new"},
        {"a panic, without a failure line", "panic: bad shape\n\ngoroutine 1 [running]:\nmain.main()\n",
         Failure::Stage::None, Failure::Kind::None, 0, "bad shape"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Failure f = engine::failureOf(c.output);
        EXPECT_EQ(f.stage, c.stage);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.port, c.port);
        EXPECT_EQ(f.clashesOn(40001), c.kind == Failure::Kind::PortInUse);
        EXPECT_EQ(engine::engineReason(c.output), c.reason);
    }
}

// The real engine: a port another socket holds is told as a clash on that
// port, in the same words as before; a configuration value that names a
// clash fails as invalid although its text reads like one.
TEST(EngineFailure, TheEngineTellsAHeldPortFromAValueThatNamesOne)
{
    // Bound and not listening: the engine can't bind it, and it never
    // answers in the engine's place.
    Fd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int port = tavrine::test::bindLoopback(held.get());
    ASSERT_GT(port, 0);
    const Json outbounds = Json::array({{{"tag", "direct"}, {"protocol", "freedom"}}});
    const auto inbound = [port](const std::string &protocol) {
        return Json {{"tag", "in"}, {"protocol", protocol}, {"listen", "127.0.0.1"}, {"port", port}};
    };

    struct {
        const char *name;
        std::string protocol;
        Failure::Stage stage;
        Failure::Kind kind;
    } cases[] = {
        {"a held port", "socks", Failure::Stage::Start, Failure::Kind::PortInUse},
        {"a value naming a clash", "127.0.0.1:" + std::to_string(port) + ": address already in use",
         Failure::Stage::Load, Failure::Kind::Invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json config = {{"log", {{"loglevel", "warning"}}},
                             {"inbounds", Json::array({inbound(c.protocol)})},
                             {"outbounds", outbounds}};
        std::string error;
        Failure failure;
        auto instance = engine::launch(config, SocksAccount {0, {}, {}}, {}, {port}, {}, error, failure);
        ASSERT_EQ(instance, nullptr);
        EXPECT_EQ(failure.stage, c.stage) << error;
        EXPECT_EQ(failure.kind, c.kind) << error;
        EXPECT_EQ(failure.clashesOn(port), c.kind == Failure::Kind::PortInUse) << error;
        // Both read as a clash on the port: only the failure line tells them apart.
        EXPECT_TRUE(engine::isPortClash(error, port)) << error;
        EXPECT_EQ(error.find("tavrine-engine: failed"), std::string::npos) << error;
    }
}
