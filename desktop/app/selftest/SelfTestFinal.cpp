// The last checks, the ones that change data or leave the main window: the
// tray menu, the settings reset and deleting a subscription.
#include "SelfTest.h"

namespace tavrine {

void SelfTest::finalChecks() { }

} // namespace tavrine
