// Request lines that once ended or blinded the core, with the error each
// must get instead, for its standard input and its socket alike.
#pragma once

#include "testkit/EngineTestKit.h"
#include "base/Json.h"
#include "base/Net.h"
#include "LoopbackPorts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrine::testkit {

struct HostileLine {
    const char *what;
    std::string line;
    int64_t id; // of the reply; -1 for a line that cannot be read
    const char *says; // part of the error
};

// A secret behind the first bytes of a hostile token; it must never come
// back in a reply.
inline const std::string kHostileSecret = "SECRET-7c1a2b58";

// How far above its idle resident size the core may stay once a hostile
// input has been dealt with: allocator slack, not the input's own size.
constexpr long long kIdleMemorySlackKb = 8 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory in quarantine: resident sizes say nothing.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

inline std::vector<HostileLine> hostileLines()
{
    const std::string filler(256 * 1024, 'a');
    const std::string inboundProtocol5 = R"({"inbounds":[{"protocol":5,"listen":"127.0.0.1","port":)"
        + std::to_string(tavrine::test::freePort()) + R"(}],"outbounds":[{"protocol":"freedom"}]})";
    return {
        {"a number too large for a double", R"({"id":1e400,"method":"heartbeat"})", -1, "bad request: "},
        {"a NUL byte after the request", std::string(R"({"id":11,"method":"heartbeat"})") + '\0' + "{}", -1,
         "bad request: "},
        {"a NUL byte inside a key", std::string(R"({"id":12,"meth)") + '\0' + R"(od":"heartbeat"})", -1,
         "bad request: "},
        {"a number too large inside a configuration",
         R"({"id":13,"method":"check","config":"{\"log\":{\"loglevel\":1e400}}"})", 13, "number overflow"},
        {"a NUL byte inside a configuration",
         R"({"id":14,"method":"check","config":"{\"log\":{}}\u0000{\"inbounds\":5}"})", 14, "NUL"},
        {"an inbound protocol that is not a string",
         R"({"id":15,"method":"start","config":)" + compact(Json(inboundProtocol5)) + "}", 15, "cannot unmarshal"},
        {"a wrong-typed section, checked", R"({"id":16,"method":"check","config":"{\"inbounds\":\"x\"}"})", 16,
         "cannot unmarshal"},
        {"a huge unknown method name", R"({"id":17,"method":")" + filler + kHostileSecret + R"("})", 17,
         "unknown method"},
        {"a huge token cut by a control character", "{\"id\":18,\"method\":\"" + filler + kHostileSecret + "\x01\"}",
         -1, "bad request: "},
    };
}

} // namespace tavrine::testkit
