// Deleting a file or a folder tree without ever following a symbolic link:
// a link, at the top or inside, is removed as a link and what it points to
// stays. QDir::removeRecursively empties the target of a linked folder and
// keeps the link.
#pragma once

#include <QString>

namespace tavrine {

// Removes `path` and, for a real folder, everything under it. True when
// nothing is left at `path` (also when nothing was there).
bool removePath(const QString &path);

} // namespace tavrine
