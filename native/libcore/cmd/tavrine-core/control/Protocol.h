// The control protocol's objects: one JSON request per line in, one JSON
// reply per line out, over standard input/output or the service socket.
#pragma once

#include "base/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavrine::core {

// Every key is optional; a missing key reads as zero, false or empty.
struct Request {
    int64_t id = 0;
    std::string method;
    std::string assetDir;
    std::string config;
    std::vector<std::string> tags;
    std::string url;
    int32_t timeoutMs = 0;
    std::string httpMethod;
    int32_t mode = 0;
    std::string profileId;
    std::string geoipUrl;
    std::string geositeUrl;
    std::string userAgent;
    std::string dir;
    std::string proxy;
    std::string relay;
    std::string host;
    int64_t port = 0;
    bool everyAddress = false;
    std::string client;
    std::string build;
    uint64_t seq = 0;

    // Not a key: the user who asked, set by the transport (the socket's
    // peer; over standard input, the user this core runs as).
    uint32_t peerUid = static_cast<uint32_t>(::getuid());
};

// Strict decoding: a key of the wrong JSON type or a number outside its
// field's range makes the whole line undecodable; unknown keys are ignored.
// Never throws; a NUL byte anywhere in the line makes it undecodable too.
bool decodeRequest(std::string_view line, Request &out, std::string &error);

struct Reply {
    int64_t id = 0;
    std::optional<Json> result; // absent when the method failed
    std::string error;
};

// One line without its line feed: id first, then result or error.
std::string encodeReply(const Reply &reply);

// The reply to a line that did not decode.
Reply badRequest(const std::string &decoderMessage);

} // namespace tavrine::core
