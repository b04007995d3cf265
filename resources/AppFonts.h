// The interface's fonts: Inter as the application font, Noto Color Emoji
// as the fallback for emoji, both from the program's own resources so the
// look does not depend on what the system has installed. The emoji font is
// taken from the system's file when that is the same font: registered from
// a file, it is not read whole (11 MB) into memory.
#pragma once

#include <QString>

namespace tavrine::AppFonts {

enum class Emoji {
    Now,   // registered with the interface font, from wherever it is
    OnDisk // only when the system's file has it; else left for addEmoji()
};

// Registers the fonts and makes Inter, with the emoji font behind it, the
// application's default font. Returns the interface family, or an empty
// text when Inter could not be registered (the default font stays).
QString load(Emoji emoji = Emoji::Now);
// Whether load() left the emoji font out.
bool emojiPending();
// Registers the emoji font load() left out and puts it behind the default
// font.
void addEmoji();

// The emoji font's source: the system's file when it has the size of the
// copy in the resources, else the copy.
QString emojiSource(const QString &systemFile, const QString &resource);

} // namespace tavrine::AppFonts
