/*
 * Reads decimal text digit by digit, giving nothing for any other character or for a value out of
 * range.
 */
#include "importer/Numbers.h"

#include <limits>

namespace tavrine {

std::optional<qint64> decimalInt64(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Refuses empty text and a lone sign.
    if (i >= text.size())
        return std::nullopt;
    // Accumulate negatively so that the minimum value reads too.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before the step, as signed overflow is undefined. With digit 8 the limit is
        // -922337203685477580, which still passes and gives the minimum; with 9 it is
        // -922337203685477579, so the same value is refused.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus is
        // refused.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<qint32> decimalInt32(QStringView text)
{
    const auto value = decimalInt64(text);
    if (!value || *value < std::numeric_limits<qint32>::min() || *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*value);
}

} // namespace tavrine
