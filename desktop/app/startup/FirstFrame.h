// Work that waits for the main window's first frame on the screen, so the
// window is not drawn against it.
#pragma once

#include <functional>

class QQuickWindow;

namespace tavrine {

// Runs `work` once, from the event loop, after the window's first frame has
// been shown; at once when there is no window or it starts hidden.
void afterFirstFrame(QQuickWindow *window, std::function<void()> work);

} // namespace tavrine
