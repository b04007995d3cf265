// Public services the core service relies on, addressed so that reaching
// them needs no name lookup where it matters. Settings of this program.
#pragma once

namespace tavrine {

// Resolvers reachable over TCP port 53 and over DNS-over-HTTPS.
inline constexpr const char *kPrimaryResolver = "1.1.1.1";
inline constexpr const char *kSecondaryResolver = "8.8.8.8";

// HTTPS addresses answering 204: the probe of a balancer's servers, and the
// one a refused delay or probe request is tried at once more.
inline constexpr const char *kDefaultProbeUrl = "https://www.gstatic.com/generate_204";
inline constexpr const char *kFallbackProbeUrl = "https://cp.cloudflare.com/generate_204";

} // namespace tavrine
