// Packs a summary text and whole log folders into one ZIP file, the
// diagnostic report a user can save and send.
#pragma once

#include <QMap>
#include <QString>
#include <functional>

namespace tavrine {

// Writes "summary.txt" and then, for each folder in name order, every
// regular file below it (hidden ones included, symbolic links left out) as
// "<name>/<relative path>". A missing folder is skipped. On any failure the
// ZIP file is deleted, `error` (when given) tells why, and the result is
// false: there is never a partial archive.
// With a text filter, every file that reads as text (UTF-8 without NUL
// bytes) is packed as the filter returns it, and so is the summary.
using ArchiveTextFilter = std::function<QString(const QString &)>;
bool writeLogArchive(const QString &zipPath, const QString &summary, const QMap<QString, QString> &folders,
                     QString *error = nullptr, const ArchiveTextFilter &textFilter = {});

} // namespace tavrine
