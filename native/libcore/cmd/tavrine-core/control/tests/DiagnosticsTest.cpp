// The diagnostic methods as the control protocol answers them.
#include "cmd/tavrine-core/control/CoreService.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;

namespace {

// Takes the request by value, so stamping id 7 leaves the caller's request as it was and one
// request can be changed and sent again. The fixed id is what lets the tests compare whole encoded
// replies that begin with {"id":7.
Reply call(CoreService &core, Request r)
{
    r.id = 7;
    return core.handle(r);
}

} // namespace

TEST(DiagnosticMethods, RelayAnswersItsObjectAndStopsByItsId)
{
    CoreService core;
    Request relay;
    relay.method = "relay";
    relay.config = R"({"outbounds":[{"protocol":"freedom","tag":"direct"}]})";
    const Reply started = call(core, relay);
    ASSERT_TRUE(started.result) << started.error;
    const Json &r = *started.result;
    // Pins the number of members, so a field added to the relay's answer fails here even though
    // only user, port and id are read.
    EXPECT_EQ(r.size(), 4u) << r;
    EXPECT_EQ(r["user"], "tavrine");
    EXPECT_TRUE(loopbackPortAnswers(r["port"]));

    Request stop;
    stop.method = "relayStop";
    stop.relay = r["id"];
    EXPECT_EQ(encodeReply(call(core, stop)), R"({"id":7,"result":{}})");
    // An id that was never handed out gets the same empty result as a running relay's, so a stop
    // need not be preceded by a successful start.
    stop.relay = "never-issued";
    EXPECT_EQ(encodeReply(call(core, stop)), R"({"id":7,"result":{}})");

    // Well-formed JSON of the wrong kind: the error names the type that was found.
    relay.config = "[]";
    const Reply refused = call(core, relay);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.error, "json: not an object but array");
}

TEST(DiagnosticMethods, DelayAnswersMillisecondsOrTheError)
{
    const std::string uuid = "61c4b2a8-3e5f-4d7a-9c1b-8e2d0f6a4b3c";
    const int serverPort = tavrine::test::freePort();
    EngineProcess server(vmessServer(serverPort, uuid), serverPort);
    ASSERT_TRUE(server.ok()) << server.error();
    HttpSource target(16);
    CoreService core;
    Request delay;
    delay.method = "delay";
    delay.config = compact(Json {{"outbounds", Json::array({vmessOutbound(serverPort, uuid)})}});
    delay.url = "http://127.0.0.1:" + std::to_string(target.port()) + "/";
    delay.timeoutMs = 10000;
    delay.mode = 1;
    const Reply measured = call(core, delay);
    ASSERT_TRUE(measured.result) << measured.error;
    EXPECT_EQ(measured.result->size(), 1u);
    EXPECT_GE((*measured.result)["ms"].get<int64_t>(), 1);
    // The source counts a request after its last write, which can come after
    // the reply has reached the core.
    for (int i = 0; i < 200 && target.served() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One delay call in mode 1 costs two requests at the target. The loop above waits at most 200
    // times 10 ms, about two seconds, for the second to be counted.
    EXPECT_EQ(target.served(), 2);

    delay.timeoutMs = -1;
    EXPECT_EQ(encodeReply(call(core, delay)), R"({"id":7,"error":"delay timeout must be positive"})");
}
