// The interface's fonts: Inter as the application font, Noto Color Emoji
// as the fallback for emoji, both from the program's own resources so the
// look does not depend on what the system has installed.
#pragma once

#include <QString>

namespace tavrine::AppFonts {

// Registers both fonts and makes Inter, with the emoji font behind it, the
// application's default font. Returns the interface family, or an empty
// text when Inter could not be registered (the default font stays).
QString load();

} // namespace tavrine::AppFonts
