/*
 * Pins the exact bytes compactJson writes, since key order, escapes and number forms could all
 * change while the JSON still means the same.
 */
#include "manual/CompactJson.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using tavrine::manual::compactJson;

TEST(CompactJson, SortsKeysEverywhereAndWritesNoBlanks)
{
    // U+1F600 is a surrogate pair starting with D83D in UTF-16, which is below FFFD. Sorting by
    // UTF-16 units would therefore put it first, and the pair of keys catches that.
    const QJsonObject object{
        {"zeta", 1},
        {"Alpha", QJsonArray{QJsonObject{{"b", true}, {"a", QJsonValue::Null}}, "x"}},
        {"alpha", QJsonObject{{"y", 2.5}, {"x", -3}}},
        {"\U0001F600", 0}, // sorts by its code point, after U+FFFD
        {"\uFFFD", 0},
    };
    EXPECT_EQ(compactJson(object),
              QByteArray("{\"Alpha\":[{\"a\":null,\"b\":true},\"x\"],\"alpha\":{\"x\":-3,\"y\":2.5},"
                         "\"zeta\":1,\"\uFFFD\":0,\"\U0001F600\":0}"));
}

TEST(CompactJson, EscapesAndNumbersRoundTrip)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the digits survive only if it
    // is kept and written as an integer.
    const QJsonObject object{
        {"text", QStringLiteral("quote\" back\\ tab\t nl\n bell\x07 кириллица /")},
        {"big", QJsonValue(qint64(9007199254740993))},
        {"port", 443},
        {"tiny", 1e-7},
        {"huge", 1e300},
    };
    const QByteArray text = compactJson(object);
    EXPECT_EQ(text, QByteArray("{\"big\":9007199254740993,\"huge\":1e+300,\"port\":443,"
                               "\"text\":\"quote\\\" back\\\\ tab\\t nl\\n bell\\u0007 кириллица /\","
                               "\"tiny\":1e-07}"));
    // Whatever it writes must read back as the same document.
    QJsonParseError error{};
    const QJsonDocument back = QJsonDocument::fromJson(text, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    EXPECT_EQ(back.object(), object);
}
