// Which stages and settings pages a selector of TAVRINE_SELFTEST_ONLY runs,
// and which of them run whole and so are held to their bounds.
#include "selftest/StageSelector.h"

#include <gtest/gtest.h>

using namespace tavrine;

namespace {

TEST(StageSelector, RunsTheNamedStagesWholeAndAPagesStageInPart)
{
    struct Case {
        const char *only;
        const char *stage;
        bool wanted;
        bool whole;
    };
    const Case cases[] = {
        {"", "settings", true, true},
        {"final", "final", true, true},
        {"final", "scale", false, false},
        {"scale,final", "scale", true, true},
        // A page of a stage runs the stage in part: it has no bound to meet.
        {"settings:routing", "settings", true, false},
        {"settings:routing", "dialogs", false, false},
        // A name that only begins like a stage's is another stage.
        {"settingsX", "settings", false, false},
        {"set", "settings", false, false},
    };
    for (const Case &c : cases) {
        const StageSelector selector(QString::fromLatin1(c.only).split(QLatin1Char(','), Qt::SkipEmptyParts));
        EXPECT_EQ(selector.wanted(QString::fromLatin1(c.stage)), c.wanted) << c.only << " / " << c.stage;
        EXPECT_EQ(selector.whole(QString::fromLatin1(c.stage)), c.whole) << c.only << " / " << c.stage;
        EXPECT_EQ(selector.all(), QByteArray(c.only).isEmpty()) << c.only;
    }
}

TEST(StageSelector, PicksSettingsRoutesByTheirPage)
{
    struct Case {
        const char *only;
        const char *route;
        bool wanted;
    };
    const Case cases[] = {
        {"", "routingOwner:0", true},
        {"settings", "perApp", true},
        {"settings:routingOwner", "routingOwner:0", true},
        {"settings:routingOwner", "routingOwner:ui-subscription", true},
        {"settings:routing", "routingOwner:0", false},
        {"settings:routing", "routing", true},
        {"settings:perApp,settings:ping", "ping", true},
        {"dialogs", "ping", false},
    };
    for (const Case &c : cases) {
        const StageSelector selector(QString::fromLatin1(c.only).split(QLatin1Char(','), Qt::SkipEmptyParts));
        EXPECT_EQ(selector.wantedRoute(QString::fromLatin1(c.route)), c.wanted) << c.only << " / " << c.route;
    }
}

} // namespace
