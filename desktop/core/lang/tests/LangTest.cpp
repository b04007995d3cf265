#include "lang/Lang.h"

#include <gtest/gtest.h>

using namespace tavrine;

// Must run before any other case touches the switch; gtest keeps file order.
TEST(Lang, RussianBeforeAnythingSetsIt)
{
    EXPECT_TRUE(Lang::russian());
    EXPECT_EQ(t(QStringLiteral("Да"), QStringLiteral("Yes")), QStringLiteral("Да"));
}

TEST(Lang, SwitchPicksTextAtCallTime)
{
    Lang::setRussian(false);
    EXPECT_EQ(t(QStringLiteral("Да"), QStringLiteral("Yes")), QStringLiteral("Yes"));
    Lang::setRussian(true);
    EXPECT_EQ(Lang::t(QStringLiteral("Да"), QStringLiteral("Yes")), QStringLiteral("Да"));
}

TEST(Lang, RussianForSettingAndLocale)
{
    struct Case {
        const char *value;
        const char *locale;
        bool russian;
    };
    const Case cases[] = {
        {"RUSSIAN", "en_US", true},  {"RUSSIAN", "C", true},
        {"ENGLISH", "ru_RU", false}, {"AUTO", "ru_RU", true},
        {"AUTO", "be_BY", true},     {"AUTO", "uk_UA", true},
        {"AUTO", "kk_KZ", true},     {"AUTO", "en_US", false},
        {"AUTO", "de_DE", false},    {"AUTO", "C", false},
        {"AUTO", "ru", true},        {"AUTO", "rue_SK", false}, // another language whose code starts with ru
        {"russian", "en_US", false}, // lower case is not a value: locale rule
        {"russian", "ru_RU", true},  {"", "uk_UA", true},
        {"", "de_DE", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Lang::russianFor(QString::fromLatin1(c.value), QString::fromLatin1(c.locale)), c.russian)
            << c.value << " / " << c.locale;
    }
}

TEST(Lang, RussianForFollowsSystemLocaleByDefault)
{
    // Only the two fixed values are independent of the machine.
    EXPECT_TRUE(Lang::russianFor(QStringLiteral("RUSSIAN")));
    EXPECT_FALSE(Lang::russianFor(QStringLiteral("ENGLISH")));
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
