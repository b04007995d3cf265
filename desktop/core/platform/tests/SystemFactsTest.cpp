/*
 * Checks how system and device facts are derived, mostly by handing fixed texts and values to the
 * functions that take explicit inputs, so the results do not depend on the machine. The dark
 * preference is the exception: it goes through systemDark() and gnomeDark(), with environment
 * variables leading them to a temporary kdeglobals file, a private settings store or a fake
 * gsettings script. The expected values also record the order in which sources are tried and what
 * remains when none answers.
 */
#include "platform/WindowsSystem.h"

#include "Prerequisite.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrine;
namespace ws = tavrine::WindowsSystem;
using tavrine::test::EnvOverride;
using tavrine::test::writeFile;

TEST(OsRelease, ParsedLineByLine)
{
    const ws::OsRelease release = ws::parseOsRelease(QStringLiteral("ID=fedora\n"
                                                                    "VERSION_ID=40\n"
                                                                    "NAME=\"Fedora Linux\"\n"
                                                                    "  SPACED  =  value  \n"
                                                                    "SINGLE='quoted'\n"
                                                                    "LONE=\"\n"
                                                                    "HALF=\"open\n"
                                                                    "ESC=\"a\\\"b\"\n"
                                                                    "=x\n"
                                                                    "no equals sign\n"
                                                                    "\n"
                                                                    "ID=fedora2\n"));
    // ID appears twice in the text and the later line wins.
    EXPECT_EQ(release.value(QStringLiteral("ID")), QStringLiteral("fedora2"));
    EXPECT_EQ(release.value(QStringLiteral("NAME")), QStringLiteral("Fedora Linux"));
    EXPECT_EQ(release.value(QStringLiteral("SPACED")), QStringLiteral("value"));
    EXPECT_EQ(release.value(QStringLiteral("SINGLE")), QStringLiteral("quoted"));
    // A value that is just one quote character has no pair to strip and stays.
    EXPECT_EQ(release.value(QStringLiteral("LONE")), QStringLiteral("\""));
    // A value that opens with a quote loses its first and last characters, whatever the last one
    // is: "open gives ope.
    EXPECT_EQ(release.value(QStringLiteral("HALF")), QStringLiteral("ope"));
    // Only the outer quotes go; the backslash escape inside is left as written.
    EXPECT_EQ(release.value(QStringLiteral("ESC")), QStringLiteral("a\\\"b"));
    EXPECT_FALSE(release.contains(QString()));
    // Eight distinct keys: the repeated ID counts once, and the lines with no key, no equals sign
    // or no text add nothing.
    EXPECT_EQ(release.size(), 8);
}

TEST(OsRelease, VersionAndPrettyName)
{
    struct Case {
        QString text;
        QString version;
        QString pretty;
    };
    const QString kernel = QStringLiteral("6.8.0-45-generic");
    // The version comes from VERSION_ID, then BUILD_ID, then the kernel release up to its first
    // dash, so 6.8.0-45-generic gives 6.8.0. The readable name is PRETTY_NAME, then NAME, then
    // "Linux". An ID that is present but empty stays empty, as in "_6.8.0"; only a missing one
    // becomes "linux".
    const Case cases[] = {
        {QStringLiteral("ID=ubuntu\nVERSION_ID=22.04\nPRETTY_NAME=\"Ubuntu 22.04.4 LTS\""),
         QStringLiteral("ubuntu_22.04"), QStringLiteral("Ubuntu 22.04.4 LTS, kernel 6.8.0-45-generic")},
        {QStringLiteral("ID=fedora\nVERSION_ID=40\nNAME=\"Fedora Linux\""), QStringLiteral("fedora_40"),
         QStringLiteral("Fedora Linux, kernel 6.8.0-45-generic")},
        {QStringLiteral("ID=arch\nBUILD_ID=rolling"), QStringLiteral("arch_rolling"),
         QStringLiteral("Linux, kernel 6.8.0-45-generic")},
        {QStringLiteral("ID=\nVERSION_ID=\nBUILD_ID="), QStringLiteral("_6.8.0"),
         QStringLiteral("Linux, kernel 6.8.0-45-generic")},
        {QString(), QStringLiteral("linux_6.8.0"), QStringLiteral("Linux, kernel 6.8.0-45-generic")},
    };
    for (const Case &c : cases) {
        const ws::OsRelease release = ws::parseOsRelease(c.text);
        EXPECT_EQ(ws::osVersionFrom(release, kernel), c.version) << c.text.toStdString();
        EXPECT_EQ(ws::prettyOsNameFrom(release, kernel), c.pretty) << c.text.toStdString();
    }
    // A kernel release without a dash is used whole.
    EXPECT_EQ(ws::osVersionFrom({}, QStringLiteral("6.1")), QStringLiteral("linux_6.1"));
}

TEST(DeviceFacts, SteamDeckModelAndGameMode)
{
    EXPECT_TRUE(ws::steamDeckBoard(QStringLiteral("Valve"), QStringLiteral("Jupiter")));
    EXPECT_TRUE(ws::steamDeckBoard(QStringLiteral("Valve"), QStringLiteral("Galileo")));
    // Both names must match exactly, letter case included.
    EXPECT_FALSE(ws::steamDeckBoard(QStringLiteral("valve"), QStringLiteral("Jupiter")));
    EXPECT_FALSE(ws::steamDeckBoard(QStringLiteral("Valve"), QStringLiteral("Jupiter2")));

    // On a Steam Deck the host name plays no part.
    EXPECT_EQ(ws::modelFrom(true, QStringLiteral("deck"), QStringLiteral("x86_64")),
              QStringLiteral("Steam Deck_x86_64"));
    EXPECT_EQ(ws::modelFrom(false, QStringLiteral("box"), QStringLiteral("arm64")), QStringLiteral("box_arm64"));
    EXPECT_EQ(ws::modelFrom(false, QString(), QStringLiteral("riscv64")), QStringLiteral("PC_x86_64"));

    struct Case {
        ws::GameModeEnvironment environment;
        bool gameMode;
    };
    const QString none;
    // Each case sets at most one variable, to show that it is enough alone. The desktop name is
    // matched without regard to case and as one item of a colon-separated list; the last two
    // fields count only as "1".
    const Case cases[] = {
        {{none, none, none, none}, false},
        {{QStringLiteral("GameScope"), none, none, none}, true},
        {{QStringLiteral("KDE:gamescope"), none, none, none}, true},
        {{QStringLiteral("KDE"), none, none, none}, false},
        {{none, QStringLiteral("gamescope-0"), none, none}, true},
        {{none, none, QStringLiteral("1"), none}, true},
        {{none, none, QStringLiteral("true"), none}, false},
        {{none, none, none, QStringLiteral("1")}, true},
        {{none, none, none, QStringLiteral("yes")}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ws::gameModeFor(c.environment), c.gameMode) << c.environment.currentDesktop.toStdString();
    // The bound is 1 MiB, 1048576 bytes. A figure left in kilobytes would pass only for a process
    // holding more than 1 GiB.
    EXPECT_GT(ws::processMemory(), 1024 * 1024);
}

TEST(DesktopColours, KdeGlobalsAndColourValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kdeglobals"));
    // AccentColor[$e] is a different key and must not answer for AccentColor, though it comes
    // first. The spaces around the real key and value are to be dropped, and "a=b" must be split
    // at the first equals sign only.
    writeFile(path,
              "[Colors:Selection]\nBackgroundNormal=1,2,3\n"
              "[General]\nAccentColor[$e]=9,9,9\n  AccentColor = 61,174,233 \nOther=a=b\n"
              "[Colors:Window]\nBackgroundNormal=239,240,241\n");
    EXPECT_EQ(ws::kdeGlobalIn(path, QStringLiteral("General"), QStringLiteral("AccentColor")),
              QStringLiteral("61,174,233"));
    EXPECT_EQ(ws::kdeGlobalIn(path, QStringLiteral("General"), QStringLiteral("Other")), QStringLiteral("a=b"));
    EXPECT_EQ(ws::kdeGlobalIn(path, QStringLiteral("general"), QStringLiteral("AccentColor")), QString());
    // In hexadecimal 61, 174 and 233 are 3D, AE and E9.
    EXPECT_EQ(ws::accentFrom(path), QStringLiteral("#3DAEE9"));

    // Two parts make no colour, so the accent falls back to the selection background. There the
    // spaces and the fourth part are ignored, and 0, 15, 255 become 00, 0F, FF, each padded to two
    // digits.
    writeFile(path, "[General]\nAccentColor=1,2\n[Colors:Selection]\nBackgroundNormal=0, 15 ,255,extra\n");
    EXPECT_EQ(ws::accentFrom(path), QStringLiteral("#000FFF"));
    // The right key in the wrong group does not count.
    writeFile(path, "[Other]\nAccentColor=61,174,233\n");
    EXPECT_EQ(ws::accentFrom(path), QString());
    EXPECT_EQ(ws::accentFrom(dir.filePath(QStringLiteral("missing"))), QString());

    struct Case {
        QString text;
        bool colour;
    };
    // A part that is not a number still passes; too few parts or a value outside 0 to 255 do not.
    const Case cases[] = {{QStringLiteral("1,2,3"), true},   {QStringLiteral("a,2,3"), true},
                          {QStringLiteral("1,2"), false},    {QStringLiteral("256,0,0"), false},
                          {QStringLiteral("-1,0,0"), false}, {QString(), false}};
    for (const Case &c : cases)
        EXPECT_EQ(ws::rgb(c.text).has_value(), c.colour) << c.text.toStdString();
}

// The desktop's dark preference: KDE's window colour when it is readable,
// else GNOME's colour scheme through the real gsettings on a private
// keyfile back end.
class DarkPreference : public ::testing::Test {
protected:
    DarkPreference()
        : m_config("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()))
        , m_backend("GSETTINGS_BACKEND", "keyfile")
    { }

    void setScheme(const char *value)
    {
        // execute() waits for the tool to finish, so the setting is stored before the test goes
        // on. Its result is not checked, so without gsettings the call changes nothing.
        QProcess::execute(QStringLiteral("gsettings"),
                          {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                           QStringLiteral("color-scheme"), QString::fromLatin1(value)});
    }

    // Declared first because m_config points into it. The keyfile back end stores settings below
    // XDG_CONFIG_HOME, so the user's own settings stay as they are.
    QTemporaryDir m_dir;
    EnvOverride m_config;
    EnvOverride m_backend;
};

TEST_F(DarkPreference, KdeWindowColourDecidesByLightness)
{
    setScheme("prefer-light"); // not consulted while kdeglobals answers
    const QString kde = m_dir.filePath(QStringLiteral("kdeglobals"));
    writeFile(kde, "[Colors:Window]\nBackgroundNormal=49,54,59\n");
    EXPECT_TRUE(ws::systemDark());
    // The next two colours lie on either side of the limit: a grey of 127 is still dark, one of
    // 128 is light.
    writeFile(kde, "[Colors:Window]\nBackgroundNormal=127,127,127\n");
    EXPECT_TRUE(ws::systemDark());
    writeFile(kde, "[Colors:Window]\nBackgroundNormal=128,128,128\n");
    EXPECT_FALSE(ws::systemDark());
    writeFile(kde, "[Colors:Window]\nBackgroundNormal=239,240,241\n");
    EXPECT_FALSE(ws::systemDark());
}

TEST_F(DarkPreference, GnomeColourSchemeWhenKdeHasNone)
{
    // The light answer expected below can only come from the real tool, so its presence is settled
    // first.
    TAVRINE_REQUIRE(::tavrine::test::hasProgram("/usr/bin/gsettings"), "gsettings (libglib2.0-bin)");
    // The temporary folder holds no kdeglobals in this test, so the question passes on to GNOME's
    // setting.
    setScheme("prefer-light");
    EXPECT_FALSE(ws::systemDark());
    setScheme("prefer-dark");
    EXPECT_TRUE(ws::systemDark());
    // No stated preference counts as dark.
    setScheme("default");
    EXPECT_TRUE(ws::systemDark());

    // No gsettings at all, or one that fails: dark.
    setScheme("prefer-light");
    {
        // The only folder on PATH contains no gsettings, so nothing can be started.
        EnvOverride path("PATH", QFile::encodeName(m_dir.path()));
        EXPECT_TRUE(ws::systemDark());
    }
    const QString fake = m_dir.filePath(QStringLiteral("bin/gsettings"));
    // Prints a light answer but exits with 1. A dark result therefore shows that the exit code is
    // checked and not just the output.
    writeFile(fake, "#!/bin/sh\necho \"'prefer-light'\"\nexit 1\n");
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EnvOverride path("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))));
    EXPECT_TRUE(ws::systemDark());
}

TEST(DarkPreferenceTimeout, AHangingGsettingsIsStoppedAndCountsAsDark)
{
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("gsettings"));
    // The light answer is printed before the hang, so output alone must not be believed. With exec
    // the sleep takes the shell's place, and stopping the started process stops the sleep too.
    writeFile(fake, "#!/bin/sh\necho \"'prefer-light'\"\nexec sleep 30\n");
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The system folders stay on PATH because the script needs sleep.
    EnvOverride path("PATH", QFile::encodeName(dir.path()) + ":/usr/bin:/bin");
    // 200 ms in place of the default 2000 keeps the test short.
    EXPECT_TRUE(ws::gnomeDark(200));
}
