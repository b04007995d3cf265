// One request line as a client sends it: the decoder takes any bytes, and
// the reply to a line it refuses is one line, however odd the line was.
#include "cmd/tavrine-core/control/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    tavrine::core::Request request;
    std::string error;
    if (tavrine::core::decodeRequest(line, request, error))
        return 0;
    const std::string reply = tavrine::core::encodeReply(tavrine::core::badRequest(error));
    if (reply.find('\n') != std::string::npos)
        __builtin_trap();
    return 0;
}
