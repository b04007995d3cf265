// Turns the proxy engine's technical refusals of a configuration into one
// short sentence in the user's language; anything unknown passes unchanged.
#pragma once

#include <QString>

namespace tavrine::CoreErrors {

QString humanize(const QString &error);

// How the core starts a refusal of the server's certificate: a delay test
// or a connect to a server whose certificate fails the ordinary check.
inline constexpr const char kCertificateRefused[] = "server certificate not verified";

// What the certificate refusal in an error says went wrong ("self-signed
// certificate"); empty when the error is no such refusal.
QString certificateReason(const QString &error);
// The sentence for it, with the pin the link or form can carry.
QString certificateText(const QString &reason);

} // namespace tavrine::CoreErrors
