// Waiting until sing-box tells connections apart by program. It learns the
// TUN's own address, from which every captured connection comes, only when
// it re-reads the interfaces once their changes have settled, a second or
// more after the interface is up; until then no connection matches a rule
// by program, and the per-program and block rules let everything pass. So
// the core sends probes of its own into the TUN, which sing-box refuses
// when it knows the core as their program and silently drops otherwise.
#pragma once

#include "base/Json.h"

#include <chrono>
#include <string>

namespace tavrine::core {

// Whether the configuration has rules by program beyond the first one (the
// core's and sing-box's own connections), and its TUN would capture the
// probes.
bool needsProgramProbe(const Json &config);

// The two probe rules first in the configuration's route: refused for the
// program at exe, dropped for any other.
void addProgramProbe(Json &config, const std::string &exe);

// Probes until one is refused or the limit passes; whether one was.
bool waitForProgramMatching(std::chrono::milliseconds limit);

} // namespace tavrine::core
