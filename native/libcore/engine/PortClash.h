// Starts on loopback ports of our own choosing: a port is found free before
// the engine (or a responder) binds it, and another program may take it in
// between. Such a clash is worth another try on fresh ports; a clash on a
// port the user chose is not.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tavrine::engine {

// Where a start finds count loopback ports of its own, all different, or
// none when the machine has too few left.
using FreePorts = std::function<std::vector<int>(size_t count)>;

// The count ports a start binds of its own, all from one call of freePorts
// so that none is chosen twice; none when it gives fewer. Every start of
// ours takes its ports here, so a test can hand any of them one that another
// socket holds.
std::vector<int> chooseOwnPorts(const FreePorts &freePorts, size_t count);

// So many tries on fresh ports before a clash is the answer.
constexpr int kPortClashAttempts = 5;

// One try: its error (empty on success) and whether it failed only because
// another program took one of the ports it chose.
struct PortTry {
    std::string error;
    bool clashed = false;
};

// Runs once until a try does not clash, at most kPortClashAttempts times;
// the last try's error.
std::string retryOnPortClash(const std::function<PortTry()> &once);

} // namespace tavrine::engine
