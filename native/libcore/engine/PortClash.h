// Starts on loopback ports of our own choosing: a port is found free before
// the engine (or a responder) binds it, and another program may take it in
// between. Such a clash is worth another try on fresh ports; a clash on a
// port the user chose is not.
#pragma once

#include <functional>
#include <string>

namespace tavrine::engine {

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
