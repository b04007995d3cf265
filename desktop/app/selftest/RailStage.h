// The navigation rail's stage: each section's item opens its section from
// another one, and every item of the rail does something.
#pragma once

#include "selftest/Stage.h"

namespace tavrine {

class RailStage : public Stage {
public:
    using Stage::Stage;
    void run() override;
};

} // namespace tavrine
