// The dialogs, sections and tray stage: the subscription and Add dialogs,
// statistics, logs, About and the tray menu placement.
#include "SelfTest.h"

namespace tavrine {

void SelfTest::dialogsStage() { }

} // namespace tavrine
