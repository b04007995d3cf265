// Standard-input mode: requests arrive as lines on one descriptor and run in
// parallel on a bounded pool of workers; replies go out whole, one per line,
// as they finish.
#pragma once

#include "cmd/tavrine-core/control/CoreService.h"
#include "cmd/tavrine-core/control/RequestLines.h"

#include <chrono>

namespace tavrine::core {

// Longest read at once; a longer line is still read whole, up to the bound
// on a request line.
constexpr size_t kReadBuffer = 1 << 20;

struct StdioLimits {
    // Requests at work at once, and the bytes of their lines. Past either,
    // reading waits: a client that floods us or stops reading replies is
    // slowed down, never answered with a crash.
    size_t maxTasks = 64;
    size_t maxBytes = 2 * kMaxRequestLine;
    size_t maxLine = kMaxRequestLine;
    // How long the end of input waits for lines already read to be decoded,
    // so that bad lines still get their answer.
    std::chrono::milliseconds decodeDrain {std::chrono::seconds(5)};
};

// Serves until the input ends (0) or fails (1, after "stdin: <error>" on
// standard error). The engine is stopped either way; tasks still at work
// are abandoned.
int runStdio(CoreService &service, int inputFd, int replyFd, const StdioLimits &limits = {});

} // namespace tavrine::core
