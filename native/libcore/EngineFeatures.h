// What the proxy engine in use lacks. A configuration that asks for one of
// these is refused by name before the engine sees it: this engine would
// drop some of them without a word and run weaker than the user asked.
// Another engine replaces only this table.
#pragma once

#include "Json.h"

#include <string>
#include <vector>

namespace tavrine::engine {

struct MissingFeature {
    std::string name; // as the error names it
    bool (*usedBy)(const Json &config); // whether a configuration asks for it
};

const std::vector<MissingFeature> &missingFeatures();

// Empty when the configuration asks for nothing the engine lacks, else
// "engine: <feature> is not supported by this engine" for the first one.
std::string refuseMissingFeatures(const Json &config);

} // namespace tavrine::engine
