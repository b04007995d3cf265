// The dialogs, sections and tray stage: the subscription and Add dialogs,
// the statistics, logs and About screens, the update check and where the
// tray menu opens.
#pragma once

#include "selftest/Stage.h"

namespace tavrine {

class DialogsStage : public Stage {
public:
    using Stage::Stage;
    void run() override;

    // Its steps, in the order run() takes them.
    void subscriptionDialogs();
    void addDialog();
    void statisticsRows();
    void logTabs();
    void aboutRows();
    void updateCheck();
    void trayPlacement();
};

} // namespace tavrine
