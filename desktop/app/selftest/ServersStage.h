// The servers screen's stage: its menus, selecting a row, the row's context
// menu and editor arrow, folding a subscription, the transport menu, the
// power button and the ping test.
#pragma once

#include "selftest/Stage.h"

namespace tavrine {

class ServersStage : public Stage {
public:
    using Stage::Stage;
    void run() override;
};

} // namespace tavrine
