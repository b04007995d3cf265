// The order of the whole walk, and its servers and rail stages.
#include "SelfTest.h"

namespace tavrine {

void SelfTest::run()
{
    checkScale();
    if (qEnvironmentVariableIsSet("TAVRINE_SELFTEST_SCALE_ONLY")) {
        finish();
        return;
    }
    serversStage();
    railStage();
    settingsStage();
    dialogsStage();
    finalChecks();
    finish();
}

void SelfTest::serversStage() { }

void SelfTest::railStage() { }

} // namespace tavrine
