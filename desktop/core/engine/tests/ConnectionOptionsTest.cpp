/*
 * Checks the parts of the connection options that need no settings store: mode names, the per-app
 * limit, user agent presets, the reset request in a link, and the generator behind the automatic
 * credentials. They are mostly plain functions from input to output, so tables of cases cover
 * them. Unknown names are expected to fall back to a default instead of failing.
 */
#include "engine/ConnectionOptions.h"
#include "model/Version.h"
#include "engine/Credentials.h"
#include "engine/ResetDemand.h"
#include "engine/TunnelMode.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tavrine;

TEST(TunnelMode, NamesAndLenientReading)
{
    // Only the exact upper-case names count; anything else reads as TUN.
    const std::pair<const char *, TunnelMode::Value> cases[] = {
        {"MIXED", TunnelMode::MIXED},
        {"SYSTEM_PROXY", TunnelMode::SYSTEM_PROXY},
        {"PROXY_ONLY", TunnelMode::PROXY_ONLY},
        {"TUN", TunnelMode::TUN},
        {"tun", TunnelMode::TUN},
        {"mixed", TunnelMode::TUN},
        {"Mixed", TunnelMode::TUN},
        {"", TunnelMode::TUN},
    };
    for (const auto &[name, value] : cases)
        EXPECT_EQ(TunnelMode::fromName(name).value(), value) << name;
    // Takes 0 to 3 from number to name and back. An unnamed mode would read as TUN, so a missing
    // name would show up here.
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(TunnelMode::fromName(TunnelMode::fromInt(v).name()).value(), v);
    EXPECT_EQ(TunnelMode::fromInt(4).name(), QString());
    EXPECT_EQ(TunnelMode::fromInt(-1).name(), QString());
    EXPECT_TRUE(TunnelMode(TunnelMode::MIXED).usesTun() && TunnelMode(TunnelMode::MIXED).setsSystemProxy());
    EXPECT_TRUE(TunnelMode(TunnelMode::TUN).usesTun() && !TunnelMode(TunnelMode::TUN).setsSystemProxy());
    EXPECT_TRUE(!TunnelMode(TunnelMode::SYSTEM_PROXY).usesTun());
    EXPECT_TRUE(!TunnelMode(TunnelMode::PROXY_ONLY).usesTun() && !TunnelMode(TunnelMode::PROXY_ONLY).setsSystemProxy());
}

TEST(ConnectionOptions, PerAppLimit)
{
    struct Case {
        const char *mode, *provider, *custom, *expected;
    };
    // The mode is judged before the provider: SYSTEM_PROXY with TUN2PROXY gives "systemProxy", not
    // "provider". An unknown mode counts as TUN and goes on to the provider. A custom
    // configuration limits SINGBOX alone, in that exact spelling, and one made of spaces counts as
    // none.
    const Case cases[] = {
        {"TUN", "SINGBOX", "   ", ""},
        {"TUN", "SINGBOX", "", ""},
        {"MIXED", "SINGBOX", "{\"x\":1}", "custom"},
        {"TUN", "TUN2PROXY", "", "provider"},
        {"TUN", "ENGINE", "{}", ""},
        {"TUN", "singbox", "{}", ""},
        {"SYSTEM_PROXY", "TUN2PROXY", "", "systemProxy"},
        {"PROXY_ONLY", "SINGBOX", "{}", "proxyOnly"},
        {"whatever", "TUN2PROXY", "", "provider"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConnectionOptions::perAppLimit(c.mode, c.provider, c.custom), QString(c.expected))
            << c.mode << " " << c.provider;
}

TEST(ConnectionOptions, GeoUserAgentPresets)
{
    const QString chrome = ConnectionOptions::geoUserAgent("chrome-win");
    EXPECT_TRUE(chrome.contains("Windows NT 10.0") && chrome.contains("Chrome/139"));
    EXPECT_EQ(ConnectionOptions::geoUserAgent("Chrome-Win"), chrome);
    EXPECT_EQ(ConnectionOptions::geoUserAgent(""), chrome);
    EXPECT_EQ(ConnectionOptions::geoUserAgent("tavrine"), QStringLiteral("Tavrine/") + QLatin1String(AppVersion));
    // A preset that fell through to the default would repeat its text and leave fewer than 6
    // entries.
    QSet<QString> distinct;
    for (const char *p : {"chrome-win", "chrome-android", "safari-mac", "safari-ios", "firefox", "tavrine"})
        distinct.insert(ConnectionOptions::geoUserAgent(p));
    EXPECT_EQ(distinct.size(), 6);
}

TEST(ResetDemand, Table)
{
    struct Case {
        const char *input;
        std::optional<QString> expected;
    };
    // 1, yes and true count in any letter case and after decoding: %59es is "Yes". In the third
    // row one "yes" is enough despite the "no" after it, and both copies are removed. The other
    // parameters keep their percent-encoding exactly, so a%2Bb%20c isn't decoded and written anew.
    // Outer spaces are trimmed, but a space or line break inside the link rules it out, as does a
    // scheme other than http or https.
    const Case cases[] = {
        {"https://sub.example/path?reset-app=TRUE&token=abc", QString("https://sub.example/path?token=abc")},
        {"https://sub.example/s?reset-app=1", QString("https://sub.example/s")},
        {"  http://sub.example/s?a=1&reset-app=yes&reset-app=no&b=2  ", QString("http://sub.example/s?a=1&b=2")},
        {"https://sub.example/s?reset-app=%59es", QString("https://sub.example/s")},
        {"https://sub.example/s?reset-app=1&t=a%2Bb%20c&u=%D1%8F",
         QString("https://sub.example/s?t=a%2Bb%20c&u=%D1%8F")},
        {"https://sub.example/s?reset-app=0", std::nullopt},
        {"https://sub.example/s?reset-app", std::nullopt},
        {"https://sub.example/s", std::nullopt},
        {"https://sub.example/s?other=1", std::nullopt},
        {"ftp://sub.example/s?reset-app=1", std::nullopt},
        {"https://sub.example/a b?reset-app=1", std::nullopt},
        {"https://sub.example/s?reset-app=1\nhttps://x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resetDemand(c.input), c.expected) << c.input;
}

TEST(Credentials, AlphabetAndIndexMapping)
{
    // The 62 ASCII letters and digits, less the five lookalikes checked below, leave 57.
    EXPECT_EQ(AlphanumericSize, 57);
    const QString alphabet = QString::fromLatin1(Alphanumeric);
    for (QChar c : QStringLiteral("lIO01"))
        EXPECT_FALSE(alphabet.contains(c)) << c.toLatin1();
    EXPECT_EQ(QSet<QChar>(alphabet.begin(), alphabet.end()).size(), 57);
    // The index covers the whole alphabet from the first to the last slot.
    EXPECT_EQ(alphabetIndex(0), 0);
    // The index scales the whole 32-bit range down to 57 slots: half of the range gives 28.5, cut
    // to 28, and the top value gives 56. A remainder would give 24 for the top value.
    EXPECT_EQ(alphabetIndex(0xFFFFFFFFu), 56);
    EXPECT_EQ(alphabetIndex(0x80000000u), 28);

    const QString sample = randomAlphanumeric(4000);
    ASSERT_EQ(sample.size(), 4000);
    QSet<QChar> seen;
    for (QChar c : sample) {
        EXPECT_TRUE(alphabet.contains(c));
        seen.insert(c);
    }
    // 4000 draws over 57 symbols miss one with probability ~1e-29.
    EXPECT_EQ(seen.size(), 57);
    // Two equal draws of 20 symbols have a chance of about 1e-35, so this doesn't fail by
    // accident.
    EXPECT_NE(randomAlphanumeric(20), randomAlphanumeric(20));
}
