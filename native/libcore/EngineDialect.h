// The few spellings the desktop program writes that this engine knows by
// another name. They are rewritten to the engine's own form before the
// configuration is checked; what the engine cannot do at all is refused
// by EngineFeatures instead. Another engine replaces only this step.
#pragma once

#include "Json.h"

#include <string>
#include <vector>

namespace tavrine::engine {

// Rewrites config in place and returns a note for each change that loses
// something (for the console log); equivalent rewrites leave no note.
std::vector<std::string> toEngineDialect(Json &config);

} // namespace tavrine::engine
