// A configuration as the desktop program sends it: every rewrite before the
// engine sees it (insecure TLS removed, DNS and IP policies, the engine's
// dialect and refused features) takes any text.
#include "engine/ConfigChain.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    tavrine::engine::Config config;
    (void)tavrine::engine::loadEngineConfig(text, config);
    return 0;
}
