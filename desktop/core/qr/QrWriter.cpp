/*
 * A text becomes a QR symbol at medium error correction, the symbol is painted module by module
 * into an RGB32 image, and that image can be wrapped as a base64 PNG. Failure travels up as an
 * empty optional, then a null image, then an empty string, so no exception for an overlong text
 * reaches the caller.
 */
#include "qr/QrWriter.h"

#include <QBuffer>

#include <qrcodegen.hpp>

#include <limits>
#include <optional>

namespace tavrine::QrWriter {

namespace {

// Counted in modules and added on both sides: a 21-module symbol at scale 1 gives a side of 21 + 2
// * 4 = 29 pixels.
constexpr int kQuietZone = 4;

std::optional<qrcodegen::QrCode> encode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    try {
        // The text encoder reads a C string and would stop at a NUL
        // character; such texts go in as plain bytes instead.
        if (utf8.contains('\0')) {
            const std::vector<std::uint8_t> bytes(utf8.cbegin(), utf8.cend());
            return qrcodegen::QrCode::encodeBinary(bytes, qrcodegen::QrCode::Ecc::MEDIUM);
        }
        return qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
    } catch (const qrcodegen::data_too_long &) {
        return std::nullopt;
    }
}

} // namespace

QImage render(const QString &text, int scale)
{
    const std::optional<qrcodegen::QrCode> code = encode(text);
    if (!code || scale <= 0)
        return {};
    const int size = code->getSize();
    // Worked out in 64 bits, so a huge scale cannot overflow before the comparison with the int
    // range.
    const qint64 side = qint64(scale) * (size + 2 * kQuietZone);
    if (side > std::numeric_limits<int>::max())
        return {};
    QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_RGB32);
    // A side that fits an int can still be too large to allocate, which QImage reports as a null
    // image.
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!code->getModule(x, y))
                continue;
            // At scale 8 module (0, 0) covers pixels 32 to 39 on both axes.
            for (int py = (y + kQuietZone) * scale; py < (y + kQuietZone + 1) * scale; ++py) {
                auto *row = reinterpret_cast<QRgb *>(image.scanLine(py));
                std::fill(row + (x + kQuietZone) * scale, row + (x + kQuietZone + 1) * scale, black);
            }
        }
    }
    return image;
}

QString dataUrl(const QString &text, int scale)
{
    const QImage image = render(text, scale);
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

} // namespace tavrine::QrWriter
