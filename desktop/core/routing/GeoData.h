// Reading the codes of geoip.dat and geosite.dat files, so that routing rules
// never name a code the engine cannot load. Results are cached process-wide.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrine::GeoData {

// The lower-cased codes of the geo file at path; nothing when the file is
// missing or is not a geo file. Reuses the last result while the file's size
// and modification time are unchanged. Safe to call from any thread.
std::optional<QSet<QString>> tagSet(const QString &path);

// The codes of geo file bytes: a repeated field 1 of entries, each with a
// non-empty field-1 code. Nothing for bytes that are not such a file.
std::optional<QSet<QString>> parseTags(QByteArrayView data);

// The codes of a geo file as the file spells them, in file order; nothing,
// with the reason in *error, when the file cannot be read or is not a geo
// file. Reads the file at every call.
std::optional<QStringList> readFile(const QString &path, QString *error = nullptr);

// The same for bytes: "no entries", "cannot parse invalid wire-format data"
// or "an entry without a code" when they are not a geo file.
std::optional<QStringList> parseCodes(QByteArrayView data, QString *error = nullptr);

// A minimal geo file holding one empty entry per code; the engine loads it
// and the readers above list its codes. Used for stand-in files.
QByteArray encode(const QStringList &codes);

} // namespace tavrine::GeoData
