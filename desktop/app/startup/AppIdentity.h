// The application's identity for every mode with a window: names, window
// icon, desktop file name, fonts, and the fall-back to software rendering
// when OpenGL is missing or done by the CPU.
#pragma once

#include "AppFonts.h"
#include "startup/OpenGlProbe.h"

#include <optional>

namespace tavrine {

// Set when the `desktop_render_api` setting asks for OpenGL explicitly.
extern bool g_openGlChosen;

// Right after the application object exists. With Emoji::OnDisk an emoji
// font only found in the resources waits for AppFonts::addEmoji().
void describeApp(AppFonts::Emoji emoji = AppFonts::Emoji::Now);
// Before the first window: the scene graph draws in software when OpenGL
// is missing or done by the CPU (unless OpenGL was chosen explicitly).
// A remembered answer is taken without waiting for the probe; a fresh one
// is remembered.
void useSoftwareWhenOpenGlIsSlow(OpenGlProbe &probe, const std::optional<OpenGlProbe::Result> &remembered);
// The application's names, without the rest (also for the headless mode).
void nameApp();

} // namespace tavrine
