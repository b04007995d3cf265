// How the controller ties its services together: the settings it watches,
// the provider headers it logs, and what its start gives back to the
// desktop (a system proxy that a killed run left set, through gsettings
// on a private keyfile).
#include "ControllerFixture.h"
#include "Prerequisite.h"

#include "systemproxy/SystemProxy.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// Returns the trimmed output of one gsettings call. A run that fails or can't start gives an empty
// string, so callers compare with the exact value they expect.
QString gsettings(const QStringList &arguments)
{
    QProcess p;
    // The full path keeps this helper independent of PATH, which a test below replaces.
    p.start(QStringLiteral("/usr/bin/gsettings"), arguments);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

using ControllerHooksTest = ControllerFixture;

// The steps run on one set of settings and build on each other: the "ON" remembered after the
// first OFF comes from the step before it.
TEST_F(ControllerHooksTest, PerAppModeRemembersTheLastModeThatWasOn)
{
    AppController &a = controller();
    Settings &settings = *a.settings();
    const struct {
        QString mode;
        QString lastAfter;
    } steps[] = {
        {QStringLiteral("ON"), QStringLiteral("ON")},
        {QStringLiteral("OFF"), QStringLiteral("ON")}, // switching off keeps the one that was on
        {QStringLiteral("BYPASS"), QStringLiteral("BYPASS")},
        {QStringLiteral("ON"), QStringLiteral("ON")},
        {QStringLiteral("SOMETIMES"), QStringLiteral("ON")}, // no mode: stored nowhere, but remembered
        {QStringLiteral("OFF"), QStringLiteral("ON")},
    };
    for (const auto &step : steps) {
        settings.set(SettingsKey::PerAppMode, step.mode);
        // Read straight after the change, with no wait: the remembered mode has to be updated
        // within set().
        EXPECT_EQ(settings.text(SettingsKey::PerAppLastMode), step.lastAfter) << step.mode.toStdString();
    }
}

TEST_F(ControllerHooksTest, ProviderHeadersAreLoggedByKnownNameOnly)
{
    AppController &a = controller();
    Subscription subscription = storedSubscription(QStringLiteral("s1"), QStringLiteral("Provider"));
    // A custom name of blanks counts as none, so the log line has to begin with the provider's
    // name.
    subscription.customName = QStringLiteral("  ");
    SubscriptionMeta meta;
    // The log gives names in lower case and sorted, without their values. X-Token isn't a known
    // name and may carry a secret, so not even its name may appear.
    meta.headers = {{QStringLiteral("Subscription-Userinfo"), QStringLiteral("upload=1")},
                    {QStringLiteral("Profile-Title"), QStringLiteral("T")},
                    {QStringLiteral("X-Token"), QStringLiteral("secret")},
                    {QStringLiteral("announce"), QStringLiteral("hi")}};
    // Reports the headers directly, so no provider has to be fetched for the controller to log
    // them.
    a.repository()->providerApplied(subscription, meta, false);
    EXPECT_TRUE(
        a.readLog(QStringLiteral("app"))
            .contains(QStringLiteral("Provider: provider headers announce, profile-title, subscription-userinfo")));
    EXPECT_FALSE(a.readLog(QStringLiteral("app")).contains(QStringLiteral("x-token")));

    // The line from the first call would otherwise still be in the log and fail the check below.
    AppLog::instance().clear();
    // With no known header left there is to be no line at all, not one with an empty list.
    meta.headers = {{QStringLiteral("X-Token"), QStringLiteral("secret")}};
    a.repository()->providerApplied(subscription, meta, false);
    EXPECT_FALSE(a.readLog(QStringLiteral("app")).contains(QStringLiteral("provider headers")));
}

TEST_F(ControllerHooksTest, StartGivesBackASystemProxyThatAKilledRunLeftSet)
{
    // Only gsettings on the search path: GNOME is the desktop found.
    TAVRINE_REQUIRE(::tavrine::test::hasProgram("/usr/bin/gsettings"), "gsettings (libglib2.0-bin)");
    QTemporaryDir bin;
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/gsettings"), bin.filePath(QStringLiteral("gsettings"))));
    EnvOverride path("PATH", QFile::encodeName(bin.path()));
    // The start value is 'auto' and not 'none', so that the end of the test can tell a restored
    // value from a mere switch-off. The inner quotes belong to the GVariant text that gsettings
    // reads and prints.
    gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
               QStringLiteral("'auto'")});
    // Makes sure that the value was really stored, since the last comparison would mean nothing
    // otherwise.
    ASSERT_EQ(gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}),
              QStringLiteral("'auto'"));
    // Sets the proxy to manual and keeps the earlier value as a backup. Nothing disables it
    // afterwards, which is the state a killed run leaves.
    ASSERT_TRUE(SystemProxy::enable(10809, true, QString()));
    ASSERT_EQ(gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}),
              QStringLiteral("'manual'"));

    AppController &a = controller();
    a.setTestMode(true);
    // The start finds the backup, puts the old mode back and removes the backup, so that a later
    // start doesn't restore it again.
    a.start();
    EXPECT_FALSE(SystemProxy::hasStaleBackup());
    EXPECT_EQ(gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}),
              QStringLiteral("'auto'"));
}

} // namespace
