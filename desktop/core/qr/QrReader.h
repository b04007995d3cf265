// Finds and decodes every QR code in a picture (a clipboard image or a
// picked file): flattens transparency onto white, tries both polarities
// and, for very large pictures, a reduced copy. Stateless.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavrine::QrReader {

// The texts of the codes found, trimmed, without duplicates or empty ones,
// in the decoder's order; empty when there is none.
QStringList read(const QImage &image);

// The same for a picture file, with its EXIF orientation applied. A file
// that cannot be read gives an empty list.
QStringList readFile(const QString &path);

namespace detail {

// The picture composited over white, opaque.
QImage flatten(const QImage &image);
// The pictures tried in order: the flattened one and, when it is over
// 2400 pixels on its longer side, a copy fitted into 1600 x 1600.
QList<QImage> candidates(const QImage &flat);
// The texts found in an 8-bit grey picture.
QStringList decode(const QImage &grey);

} // namespace detail
} // namespace tavrine::QrReader
