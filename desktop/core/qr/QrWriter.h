// Turns a text (a share link) into a QR code picture: black modules on
// white with a four-module quiet zone, or that picture as a PNG data URL.
#pragma once

#include <QImage>
#include <QString>

namespace tavrine::QrWriter {

// `scale` pixels per module; a null image when the text does not fit
// into the largest symbol.
QImage render(const QString &text, int scale);

// "data:image/png;base64,..." of render(text, scale); empty when that is null.
QString dataUrl(const QString &text, int scale);

} // namespace tavrine::QrWriter
