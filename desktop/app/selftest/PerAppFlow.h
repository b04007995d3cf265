// The per-application page's flow: a program picked from the process list,
// its details opened, its match mode switched and the program removed.
#pragma once

#include "selftest/Stage.h"

namespace tavrine {

class PerAppFlow : public Stage {
public:
    using Stage::Stage;
    void run() override;
};

} // namespace tavrine
