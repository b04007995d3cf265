// The excluded-routes page's flow: an invalid network refused, a valid one
// added and removed again.
#pragma once

#include "selftest/Stage.h"

namespace tavrine {

class ExcludedRoutesFlow : public Stage {
public:
    using Stage::Stage;
    void run() override;
};

} // namespace tavrine
