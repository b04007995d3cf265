// Standard-input mode: requests arrive as lines on one descriptor and run in
// parallel; replies go out whole, one per line, as they finish.
#pragma once

#include "CoreService.h"

namespace tavrine::core {

// Longest read at once; a longer line is still read whole.
constexpr size_t kReadBuffer = 1 << 20;

// Serves until the input ends (0) or fails (1, after "stdin: <error>" on
// standard error). The engine is stopped either way; tasks still at work
// are abandoned.
int runStdio(CoreService &service, int inputFd, int replyFd);

} // namespace tavrine::core
