// The application's identity for every mode with a window: names, window
// icon, desktop file name, fonts, and the fall-back to software rendering
// when OpenGL is missing or done by the CPU.
#pragma once

namespace tavrine {

class OpenGlProbe;

// Set when the `desktop_render_api` setting asks for OpenGL explicitly.
extern bool g_openGlChosen;

// Right after the application object exists.
void describeApp();
// Before the first window: the scene graph draws in software when OpenGL
// is missing or done by the CPU (unless OpenGL was chosen explicitly).
void useSoftwareWhenOpenGlIsSlow(OpenGlProbe &probe);
// The application's names, without the rest (also for the headless mode).
void nameApp();

} // namespace tavrine
