/*
 * Table tests that compare quote() and formatDuration() with exact texts; a row that fails prints
 * its input and the remaining rows still run.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

using namespace tavrine;

TEST(Quote, EscapesWhatIsNotPrintable)
{
    // The row with a NUL passes its length, as a plain literal would end there.
    const struct {
        std::string in, out;
    } cases[] = {
        {"hold", "\"hold\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nfeed\ttab", "\"line\\nfeed\\ttab\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"\x7f", "\"\\x7f\""},
        {"привет", "\"привет\""},
        {"bad\xff", "\"bad\\xff\""},
        {"\xd0", "\"\\xd0\""}, // a cut UTF-8 sequence
    };
    for (const auto &c : cases)
        EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(FormatDuration, LeavesOutLeadingZeroUnits)
{
    // 3605 and 7200 check that zero units after the first nonzero one are kept.
    const struct {
        long long s;
        const char *out;
    } cases[] = {
        {0, "0s"}, {31, "31s"}, {90, "1m30s"}, {3605, "1h0m5s"}, {7200, "2h0m0s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatDuration(std::chrono::seconds(c.s)), c.out) << c.s;
}
