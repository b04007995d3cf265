// Reading whole numbers out of core replies: a reply is outside input, so any
// JSON number (huge, negative, fractional, NaN-like) must give a value or the
// fallback, never undefined behaviour.
#include "connection/CoreReply.h"

#include <QJsonValue>
#include <QString>
#include <gtest/gtest.h>

#include <limits>

namespace {

struct Case {
    const char *name;
    QJsonValue value;
    qint64 expected;
};

TEST(CoreReplyIntegral, ValuesOutOfRangeGiveTheFallback)
{
    const qint64 fallback = -7;
    const Case cases[] = {
        {"zero", QJsonValue(0), 0},
        {"ordinary", QJsonValue(123456789), 123456789},
        {"negative", QJsonValue(-42), -42},
        {"largest exact below 2^63", QJsonValue(9223372036854774784.0), 9223372036854774784LL},
        {"2^63", QJsonValue(9223372036854775808.0), fallback},
        {"1e300", QJsonValue(1e300), fallback},
        {"-1e300", QJsonValue(-1e300), fallback},
        {"-2^63", QJsonValue(-9223372036854775808.0), std::numeric_limits<qint64>::min()},
        {"infinity", QJsonValue(std::numeric_limits<double>::infinity()), fallback},
        {"NaN", QJsonValue(std::numeric_limits<double>::quiet_NaN()), fallback},
        {"fraction", QJsonValue(1.5), fallback},
        {"string", QJsonValue(QStringLiteral("12")), fallback},
        {"null", QJsonValue(), fallback},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tavrine::corereply::integral(c.value, fallback), c.expected) << c.name;
}

} // namespace
