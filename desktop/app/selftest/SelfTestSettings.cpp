// The settings pages stage and the flows of the excluded-routes and per-
// application pages.
#include "SelfTest.h"

namespace tavrine {

void SelfTest::settingsStage() { }

void SelfTest::flows(const QString &route)
{
    routingFlows(route);
}

} // namespace tavrine
