// The diagnostic methods as the control protocol answers them.
#include "CoreService.h"
#include "EngineTestKit.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;

namespace {

// Takes the request by value, so setting the id leaves the caller's own untouched. The 7 returns
// in the encoded replies below.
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
    // Fixes the number of fields, so an added or dropped one shows up here.
    EXPECT_EQ(r.size(), 4u) << r;
    EXPECT_EQ(r["user"], "tavrine");
    EXPECT_TRUE(loopbackPortAnswers(r["port"]));

    Request stop;
    stop.method = "relayStop";
    stop.relay = r["id"];
    EXPECT_EQ(encodeReply(call(core, stop)), R"({"id":7,"result":{}})");
    // An id that was never given out gets the same empty result as a real one, so stopping twice
    // is harmless.
    stop.relay = "never-issued";
    EXPECT_EQ(encodeReply(call(core, stop)), R"({"id":7,"result":{}})");

    // An array is valid JSON, so it gets past the parser and is refused for its type.
    relay.config = "[]";
    const Reply refused = call(core, relay);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.error, "json: not an object but array");
}
