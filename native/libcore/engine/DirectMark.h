// The mark that keeps the engines' own connections beside any TUN: every
// outbound of every engine instance the core starts carries it, and the
// policy rules of a TUN (ours or an outside provider's) send marked sockets
// to the main table. Without it a delay measurement or a relay would leave
// through the running tunnel.
#pragma once

#include "base/Json.h"

#include <cstdint>

namespace tavrine::engine {

uint32_t directMark();

// Whether this process may mark sockets. Its engine children have the same
// rights, and an engine that can't set a mark fails every dial on it.
bool canMarkSockets();

// Marks one outbound's connections; a blackhole makes none.
void markOutbound(Json &outbound, uint32_t mark);
// Marks every outbound of a configuration.
void markOutbounds(Json &config, uint32_t mark);

} // namespace tavrine::engine
