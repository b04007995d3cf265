/*
 * Checks the small text rules that turn form fields into values, each with good, blank and bad
 * input. The rules report trouble by throwing Invalid, so `thrown` runs one and turns the outcome
 * into a Problem that can be compared.
 */
#include "manual/FieldRules.h"

#include <gtest/gtest.h>

using tavrine::ManualServer;
using namespace tavrine::manual;

namespace {

// The problem a rule throws, or None when it gives a value.
template <typename Rule> ManualServer::Problem thrown(Rule rule)
{
    try {
        // The rule's result is dropped; a test that needs it stores it from inside the lambda.
        // Exceptions of other types pass through and fail the test.
        rule();
    } catch (const Invalid &invalid) {
        return invalid.problem;
    }
    return ManualServer::None;
}

} // namespace

TEST(FieldRules, ListSplitsAtCommasAndLineBreaks)
{
    struct Case {
        QString text;
        QStringList entries;
    };
    // Blank entries vanish wherever they stand, and a Windows line break leaves no stray "\r" on
    // the entry before it.
    const Case cases[] = {
        {"h3,h2,http/1.1", {"h3", "h2", "http/1.1"}},
        {" h2 \n,h3", {"h2", "h3"}},
        {"a.example\r\nb.example, ,,c.example", {"a.example", "b.example", "c.example"}},
        {"one\n x,, y", {"one", "x", "y"}},
        {"", {}},
        {"  \n ", {}},
        {" , ,\n,", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(list(c.text), c.entries) << c.text.toStdString();
}

TEST(FieldRules, NumberTakesOnlySigned32BitDecimals)
{
    struct Case {
        const char *text;
        std::optional<int> value;
        ManualServer::Problem problem;
    };
    // Both ends of the range are covered, each case one step from failing. The lowest value is
    // written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const Case cases[] = {
        {" 12 ", 12, ManualServer::None},
        {"", std::nullopt, ManualServer::None},
        {"   ", std::nullopt, ManualServer::None},
        {"-7", -7, ManualServer::None},
        {"+7", 7, ManualServer::None},
        {"2147483647", 2147483647, ManualServer::None},
        {"-2147483648", -2147483647 - 1, ManualServer::None},
        {"2147483648", std::nullopt, ManualServer::Number},
        {"99999999999999999999", std::nullopt, ManualServer::Number},
        {"12a", std::nullopt, ManualServer::Number},
        {"1.5", std::nullopt, ManualServer::Number},
        {"1 2", std::nullopt, ManualServer::Number},
        {"0x10", std::nullopt, ManualServer::Number},
        {"-", std::nullopt, ManualServer::Number},
        {"١٢", std::nullopt, ManualServer::Number}, // digits of another script
    };
    for (const Case &c : cases) {
        // Fresh for each case: when number throws, the assignment never happens and this stays
        // empty, as refused cases expect. Blank text is empty too, but with problem None.
        std::optional<int> value;
        EXPECT_EQ(thrown([&] { value = number(QString::fromUtf8(c.text)); }), c.problem) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(FieldRules, JsonObjectAndRequiredText)
{
    EXPECT_EQ(thrown([] { jsonObject("[1,2]"); }), ManualServer::Json);
    EXPECT_EQ(thrown([] { jsonObject("42"); }), ManualServer::Json);
    EXPECT_EQ(thrown([] { jsonObject("{\"a\":"); }), ManualServer::Json);
    EXPECT_EQ(thrown([] { jsonObject("{} trailing"); }), ManualServer::Json);
    // Empty text is refused as well, so callers with an optional JSON field must test for blank
    // text first.
    EXPECT_EQ(thrown([] { jsonObject(""); }), ManualServer::Json);
    EXPECT_TRUE(jsonObject("{}").isEmpty());
    EXPECT_EQ(jsonObject(" {\"ключ\": \"значение\"} ").value("ключ").toString(), "значение");

    EXPECT_EQ(thrown([] { required(" \t"); }), ManualServer::Required);
    EXPECT_EQ(required("  secret "), "secret");
    EXPECT_EQ(orDefault("  ", "fallback"), "fallback");
    EXPECT_EQ(orDefault(" given ", "fallback"), "given");
}
