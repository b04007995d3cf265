// The application's identity for every mode with a window: names, window
// icon, desktop file name, fonts, and the fall-back to software rendering
// when OpenGL is missing or done by the CPU.
#pragma once

namespace tavrine {

// Set when the `desktop_render_api` setting asks for OpenGL explicitly.
extern bool g_openGlChosen;

// Right after the application object exists.
void describeApp();
// The application's names, without the rest (also for the headless mode).
void nameApp();

} // namespace tavrine
