// Whether a TLS outbound's server presents a certificate the engine's own
// check would accept. The engine turns such a server down connection by
// connection and only its debug log says why; a handshake of our own to the
// same address names the certificate, so a delay test or a connect can say
// it instead of timing out or looking up.
#pragma once

#include "Json.h"

#include <chrono>
#include <functional>
#include <string>

namespace tavrine {

// The words every certificate refusal starts with; the desktop knows them.
inline constexpr const char *kCertificateRefused = "server certificate not verified";

struct CertificateTarget {
    std::string host; // the name the certificate must carry (SNI)
    std::string address; // where to connect
    int port = 0;
};

// The server of a TLS outbound that dials on its own and whose certificate
// the ordinary check decides: no pin, no CA of the configuration's own, no
// chain through another outbound. False for anything else.
bool certificateTarget(const Json &outbound, CertificateTarget &out);

// Empty when the handshake verified (or failed for another reason, which is
// not ours to name); else kCertificateRefused, ": " and the reason.
std::string certificateProblem(const CertificateTarget &target, std::chrono::milliseconds timeout,
                               const std::function<void(int fd)> &socketControl = {});

// certificateProblem of the configuration's outbound with the given tag
// (the first outbound when none has it).
std::string certificateProblemOf(const Json &config, const std::string &tag, std::chrono::milliseconds timeout,
                                 const std::function<void(int fd)> &socketControl = {});

} // namespace tavrine
