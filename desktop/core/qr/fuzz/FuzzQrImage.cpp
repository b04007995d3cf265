// A picture from the clipboard or a file: the first input byte picks the
// way in. Either the rest is a picture file of any format Qt reads, or it is
// raw grey pixels (the next byte gives the width) handed to the decoder.
#include "qr/QrReader.h"

#include <QGuiApplication>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool rawPixels = data[0] & 1;
    data += 1;
    size -= 1;
    if (!rawPixels) {
        const QImage picture = QImage::fromData(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
        if (!picture.isNull() && qint64(picture.width()) * picture.height() <= 4'000'000)
            (void)tavrine::QrReader::read(picture);
        return 0;
    }
    const int width = std::max(1, int(data[0]));
    data += 1;
    size -= 1;
    const int height = int(size / size_t(width));
    if (height < 1)
        return 0;
    QImage grey(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        std::memcpy(grey.scanLine(y), data + size_t(y) * size_t(width), size_t(width));
    (void)tavrine::QrReader::detail::decode(grey);
    return 0;
}
