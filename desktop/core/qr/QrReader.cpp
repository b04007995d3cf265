/*
 * A picture is composited over white, turned into one or two candidate sizes, reduced to grey and
 * handed to the decoder, first as it stands and then with its pixels inverted. The first attempt
 * that yields a text ends the search, so texts from different attempts are not merged. Files take
 * the same path once Qt has loaded them.
 */
#include "qr/QrReader.h"

#include <QImageReader>

#include <ZXing/ReadBarcode.h>

namespace tavrine::QrReader {

namespace {

// Larger pictures get a reduced copy as a last try: phone photos and
// screenshots of high-density screens defeat the detector at full size.
constexpr int kReduceAbove = 2400;
constexpr int kReducedSide = 1600;

} // namespace

namespace detail {

QImage flatten(const QImage &image)
{
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(src.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    for (int y = 0; y < src.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            const int transparency = 255 - qAlpha(in[x]);
            // The channels are premultiplied and so do not exceed alpha, which keeps each sum
            // within 255. Half-transparent red is (128, 0, 0) at alpha 128 and becomes (255, 127,
            // 127); opaque pixels get 0 added.
            row[x] = qRgb(qRed(in[x]) + transparency, qGreen(in[x]) + transparency, qBlue(in[x]) + transparency);
        }
    }
    return out;
}

QList<QImage> candidates(const QImage &flat)
{
    QList<QImage> list {flat};
    if (qMax(flat.width(), flat.height()) > kReduceAbove) {
        const QSize size = flat.size().scaled(kReducedSide, kReducedSide, Qt::KeepAspectRatio);
        list.append(flat.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return list;
}

QStringList decode(const QImage &grey)
{
    QStringList texts;
    // The view below reads one byte per pixel, so another format would be misread.
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8)
        return texts;
    // The view borrows the pixels, so `grey` must outlive it. The row stride is passed because
    // QImage pads rows to four bytes.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        // The payload's own bytes: the decoder's guess at a character set
        // would garble UTF-8 links.
        const ZXing::ByteArray &bytes = result.bytes();
        const QString text =
            QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).trimmed();
        if (!text.isEmpty() && !texts.contains(text))
            texts.append(text);
    }
    return texts;
}

} // namespace detail

QStringList read(const QImage &image)
{
    if (image.isNull())
        return {};
    for (const QImage &candidate : detail::candidates(detail::flatten(image))) {
        QImage grey = candidate.convertToFormat(QImage::Format_Grayscale8);
        QStringList texts = detail::decode(grey);
        if (!texts.isEmpty())
            return texts;
        // A light code on a dark ground.
        grey.invertPixels();
        texts = detail::decode(grey);
        if (!texts.isEmpty())
            return texts;
    }
    return {};
}

QStringList readFile(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A failed load gives a null image, which read() answers with an empty list.
    return read(reader.read());
}

} // namespace tavrine::QrReader
