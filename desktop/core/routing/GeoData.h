// Reading the codes of geoip.dat and geosite.dat files, so that routing rules
// never name a code the engine cannot load. Results are cached process-wide.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace tavrine::GeoData {

// The lower-cased codes of the geo file at path; nothing when the file is
// missing or is not a geo file. Reuses the last result while the file's size
// and modification time are unchanged. Safe to call from any thread.
std::optional<QSet<QString>> tagSet(const QString &path);

// The codes of geo file bytes: a repeated field 1 of entries, each with a
// non-empty field-1 code. Nothing for bytes that are not such a file.
std::optional<QSet<QString>> parseTags(QByteArrayView data);

} // namespace tavrine::GeoData
