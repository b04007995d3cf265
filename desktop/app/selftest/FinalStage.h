// The last stage, the checks that change data or leave the main window: the
// tray menu, the settings reset and deleting a subscription.
#pragma once

#include "selftest/Stage.h"

namespace tavrine {

class FinalStage : public Stage {
public:
    using Stage::Stage;
    void run() override;

    // Its steps, in the order run() takes them.
    void trayChecks();
    void resetCheck();
    void deleteSubscriptionCheck();
};

} // namespace tavrine
