/*
 * Pins how configuration text turns into a JSON object and back: reading is lenient, writing is
 * canonical. Input that isn't an object gives an empty one, and the member readers answer a wrong
 * type with an empty value. The text-to-text steps then run on the same kinds of odd input, where
 * each must still produce an object.
 */
#include "engine/ConfigJson.h"
#include "JsonFixtures.h"

#include <gtest/gtest.h>

using namespace tavrine::EngineConfigBuilder;
using tavrine::test::obj;

TEST(ConfigJson, ParseReadsOnlyObjects)
{
    // Callers can't tell broken text, an array or null from a real {}: the result is empty in each
    // case.
    for (const char *input : {"", "[1,2]", "42", "\"x\"", "{broken", "null"})
        EXPECT_TRUE(parse(QString::fromUtf8(input)).isEmpty()) << input;
    EXPECT_EQ(parse(QStringLiteral("{\"a\":\"ü\"}")).value("a").toString(), QStringLiteral("ü"));
}

TEST(ConfigJson, TextIsCompactWithSortedKeys)
{
    // Keys go in out of order at both levels and come out sorted, so equal objects give equal text
    // and tests may compare strings.
    QJsonObject o;
    o.insert("zeta", 1);
    o.insert("alpha", QJsonObject {{"y", true}, {"b", "x"}});
    EXPECT_EQ(text(o), QStringLiteral("{\"alpha\":{\"b\":\"x\",\"y\":true},\"zeta\":1}"));
}

TEST(ConfigJson, MemberReadersAreLenient)
{
    const QJsonObject o = obj(R"({"s":"","n":5,"a":[1],"o":{}})");
    // A number isn't converted to text: n holds 5 but reads as empty.
    EXPECT_EQ(str(o, "n"), QString());
    EXPECT_EQ(str(o, "missing"), QString());
    EXPECT_TRUE(hasString(o, "s"));
    EXPECT_FALSE(hasString(o, "n"));
    EXPECT_EQ(objects(o, "a").size(), 1);
    EXPECT_TRUE(objects(o, "o").isEmpty());
    EXPECT_TRUE(objects(o, "missing").isEmpty());
}

#include "engine/EngineConfigBuilder.h"

#include <QJsonDocument>
#include <functional>

// Every text-to-text step reads odd input as an empty object and still
// writes a JSON object.
TEST(ConfigJson, StepsNeverFailOnOddInput)
{
    const std::pair<const char *, std::function<QString(const QString &)>> steps[] = {
        {"adaptJson", [](const QString &t) { return adaptJson(t, tavrine::LocalInbound {}); }},
        {"withLogs", [](const QString &t) { return withLogs(t, "e", "a", "info"); }},
        {"preferIpv6", [](const QString &t) { return preferIpv6(t); }},
    };
    for (const auto &[name, step] : steps) {
        for (const char *input : {"", "[]", "{\"outbounds\":", "\"text\"", "{\"outbounds\":{}}"}) {
            const QString out = step(QString::fromUtf8(input));
            EXPECT_TRUE(QJsonDocument::fromJson(out.toUtf8()).isObject()) << name << " " << input;
            EXPECT_EQ(out, step(QString::fromUtf8(input))) << name;
        }
    }
    EXPECT_TRUE(directOutboundTags("{").isEmpty());
    EXPECT_EQ(jsonDnsServer("[]"), QString());
}
