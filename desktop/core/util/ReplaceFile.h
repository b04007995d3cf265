// Putting a file the desktop or the program reads (an entry, an icon, the
// version file) in place: a new file in the same folder, written whole and
// synced, then renamed over the path. A symbolic link left at the path is
// replaced by the new file, never written through, and a reader sees the
// old file or the new one, never a part.
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrine {

// Replaces `path` with `data` and gives it `mode` (such as 0644, whatever
// the umask); creates the folder. On failure returns false, sets *error
// when given (the step, the path and the system's reason) and leaves the
// old file as it was.
bool replaceFile(const QString &path, const QByteArray &data, unsigned mode, QString *error = nullptr);

} // namespace tavrine
