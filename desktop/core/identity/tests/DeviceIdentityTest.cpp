#include "identity/DeviceIdentity.h"

#include "TestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::EnvOverride;
using tavrine::test::TempDataDir;
using tavrine::test::writeFile;

TEST(DeviceIdentity, ValidValues)
{
    struct Case {
        QString text;
        bool valid;
    };
    const Case cases[] = {
        {QString(), true},
        {QStringLiteral("Linux 6.1 x86_64 (Steam Deck)"), true},
        {QStringLiteral(" ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./ "), true},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("line\n"), false},
        {QStringLiteral("Дек"), false},
        {QStringLiteral("del") + QChar(0x7F), false},
        {QStringLiteral("caf") + QChar(0xE9), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceIdentity::isValidValue(c.text), c.valid) << c.text.toStdString();
}

TEST(DeviceIdentity, RandomHwidIsSixteenHexDigitsAndFresh)
{
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{16}$"));
    QSet<QString> seen;
    bool sawLowByte = false;
    // Enough draws that a byte below 16 (which needs its leading zero) shows up.
    for (int i = 0; i < 500; ++i) {
        const QString hwid = DeviceIdentity::randomHwid();
        ASSERT_TRUE(form.match(hwid).hasMatch()) << hwid.toStdString();
        for (int b = 0; b < 16; b += 2)
            sawLowByte = sawLowByte || hwid.at(b) == QLatin1Char('0');
        seen.insert(hwid);
    }
    EXPECT_TRUE(sawLowByte);
    EXPECT_EQ(seen.size(), 500);
}

TEST(DeviceIdentity, OverrideRules)
{
    const DeviceIdentity machine {QStringLiteral("abc"), QStringLiteral(" Debian "), QStringLiteral("12"),
                                  QStringLiteral("Jupiter")};
    EXPECT_EQ(machine.overriddenBy({}), machine); // keeps its own fields untrimmed

    const DeviceIdentity user {QString(), QStringLiteral("   "), QStringLiteral("  13 beta  "), QStringLiteral("Deck")};
    const DeviceIdentity merged = machine.overriddenBy(user);
    EXPECT_EQ(merged.hwid, QStringLiteral("abc"));
    EXPECT_EQ(merged.os, QStringLiteral(" Debian "));
    EXPECT_EQ(merged.osVersion, QStringLiteral("13 beta"));
    EXPECT_EQ(merged.model, QStringLiteral("Deck"));

    // A subscription's own value wins over the global one, which wins over the machine's.
    const DeviceIdentity sub {QStringLiteral("feed"), QString(), QString(), QStringLiteral("Sub")};
    const DeviceIdentity chain = machine.overriddenBy(user).overriddenBy(sub);
    EXPECT_EQ(chain.hwid, QStringLiteral("feed"));
    EXPECT_EQ(chain.model, QStringLiteral("Sub"));
    EXPECT_EQ(chain.osVersion, QStringLiteral("13 beta"));
}

TEST(DeviceIdentity, MachineIdFromFirstNonEmptyFile)
{
    TempDataDir dir;
    const QString first = dir.file(QStringLiteral("etc/machine-id"));
    const QString second = dir.file(QStringLiteral("dbus/machine-id"));
    ASSERT_TRUE(writeFile(second, "  0123456789abcdef0123456789abcdef\n"));

    // Missing first file, then an empty one: both fall through to the second.
    EXPECT_EQ(readMachineId({first, second}), QStringLiteral("0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(writeFile(first, "\n"));
    EXPECT_EQ(readMachineId({first, second}), QStringLiteral("0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(writeFile(first, "ffff\n"));
    EXPECT_EQ(readMachineId({first, second}), QStringLiteral("ffff"));
}

TEST(DeviceIdentity, MachineIdFallsBackToUserAndHost)
{
    TempDataDir dir;
    EnvOverride user("USER", QByteArray("alice"));
    EXPECT_EQ(readMachineId({dir.file(QStringLiteral("none"))}), QStringLiteral("alice") + QSysInfo::machineHostName());
}

TEST(DeviceIdentity, HwidOfMachineIdIsStableDigestPrefix)
{
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
    EXPECT_EQ(hwidOfMachineId(QStringLiteral("abc")), QStringLiteral("ba7816bf8f01cfea"));
    EXPECT_EQ(hwidOfMachineId(QStringLiteral("x")), hwidOfMachineId(QStringLiteral("x")));
    EXPECT_NE(hwidOfMachineId(QStringLiteral("x")), hwidOfMachineId(QStringLiteral("y")));
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
