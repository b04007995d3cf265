// The interface-scale stage: every scale fills the window at once and keeps
// its drop-downs and dialogs in place, Ctrl+wheel zooms by whole notches
// within the bounds, and a tall menu stays reachable.
#pragma once

#include "selftest/Stage.h"

namespace tavrine {

class ScaleStage : public Stage {
public:
    using Stage::Stage;
    void run() override;
};

} // namespace tavrine
