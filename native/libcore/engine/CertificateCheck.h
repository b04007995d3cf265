// Whether a TLS outbound's server presents a certificate the engine's own
// check would accept. The engine turns such a server down connection by
// connection and only its log says why: a short-lived engine of the
// outbound alone is dialled through and its words on the handshake read,
// so a delay test or a connect can name the certificate instead of timing
// out or looking up. Nothing but the engine's own handshake (its
// fingerprint, its server name) ever reaches the server for it.
#pragma once

#include "base/Json.h"

#include <chrono>
#include <string>

namespace tavrine::engine {

// The words every certificate refusal starts with; the desktop knows them.
inline constexpr const char *kCertificateRefused = "server certificate not verified";

// Whether the outbound is TLS that dials on its own and whose certificate
// the ordinary check decides: no pin, no CA of the configuration's own, no
// chain through another outbound.
bool decidesCertificate(const Json &outbound);

// Empty when the handshake verified (or failed for another reason, which is
// not ours to name, or the outbound is none that decidesCertificate);
// else kCertificateRefused, ": " and the engine's reason.
std::string certificateProblem(const Json &outbound, std::chrono::milliseconds timeout);

// certificateProblem of the configuration's outbound with the given tag
// (the first outbound when none has it).
std::string certificateProblemOf(const Json &config, const std::string &tag, std::chrono::milliseconds timeout);

// The reason in the engine's log when it refused a server's certificate
// ("certificate signed by unknown authority"); empty when it did not.
std::string refusedCertificateIn(const std::string &engineOutput);

} // namespace tavrine::engine
