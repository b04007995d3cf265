// Strict decimal number reading for the import readers: an optional sign and
// digits only, no blanks, no other bases, no overflow.
#pragma once

#include <QString>
#include <optional>

namespace tavrine {

std::optional<qint64> decimalInt64(QStringView text);
std::optional<qint32> decimalInt32(QStringView text);

} // namespace tavrine
