// Generated local-proxy credentials: drawn from the system's
// cryptographically secure random source over an unambiguous alphabet.
#pragma once

#include <QString>

namespace tavrine {

// Latin letters without l, I and O, and the digits 2 to 9: 57 characters.
inline constexpr char Alphanumeric[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int AlphanumericSize = sizeof(Alphanumeric) - 1;

inline const QString GeneratedUserPrefix = QStringLiteral("tavrine_");
inline constexpr int GeneratedUserRandomLength = 6;
inline constexpr int GeneratedPasswordLength = 20;

// The alphabet index for one 32-bit random number: (r * 57) >> 32, which is
// uniform enough for 57 values without a rejection loop.
constexpr int alphabetIndex(quint32 r)
{
    return static_cast<int>((quint64(r) * AlphanumericSize) >> 32);
}

// length characters of Alphanumeric from QRandomGenerator::system().
QString randomAlphanumeric(int length);

} // namespace tavrine
