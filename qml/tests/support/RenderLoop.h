// The render loop of the Qt Quick test runners.
#pragma once

#include <QtGlobal>

namespace tavrine::test {

// Draws on the GUI thread unless the environment chooses a loop. Qt Quick
// Test's waitForRendering() spies on frameSwapped, which the threaded loop
// emits on its render thread: a frame swapped while the spy is destroyed
// appends to a list being freed (a double free the sanitizer build caught
// in the middle of a run). Called before the application is made.
inline void renderOnGuiThread()
{
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
}

} // namespace tavrine::test
