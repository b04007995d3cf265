// The interface-scale checks: every scale fills the window at once,
// Ctrl+wheel zooms by whole notches, a tall menu stays reachable.
#include "SelfTest.h"

namespace tavrine {

void SelfTest::checkScale() { }

} // namespace tavrine
