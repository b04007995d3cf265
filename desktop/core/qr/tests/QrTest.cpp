/*
 * Pictures are rendered by the writer, altered by small helpers (turned, inverted, made
 * transparent, placed side by side, stored as JPEG with an EXIF tag) and given to the reader,
 * which should return the original texts. Further tests pin down the reader's compositing and
 * candidate sizes and the writer's geometry, capacity limit and data URL. Since most pictures come
 * from the writer, a fault there can also show up as a failure in the reader's tests.
 */
#include "qr/QrReader.h"
#include "qr/QrWriter.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTransform>
#include <functional>

using namespace tavrine;
using ::testing::UnorderedElementsAreArray;

namespace {

// The size test below expects a 33-module symbol for this text, so changing its length can change
// the expected side.
const QString kLink = QStringLiteral("vless://1b9d6bcd@example.org:443?security=tls#Main");
const QString kOther = QStringLiteral("trojan://secret@example.net:8443#Backup");

QImage code(const QString &text, int scale = 4)
{
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form.
    const QImage image = QrWriter::render(text, scale);
    EXPECT_FALSE(image.isNull()) << text.toStdString();
    return image;
}

// Pictures side by side on white, with a gap between them.
QImage sideBySide(const QList<QImage> &parts)
{
    // Each part adds its width and 40 pixels: 20 at either end of the row and 40 between
    // neighbours. Two 164-pixel codes give a canvas of 408 x 204.
    int width = 0, height = 0;
    for (const QImage &p : parts) {
        width += p.width() + 40;
        height = qMax(height, p.height());
    }
    QImage canvas(width, height + 40, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    int x = 20;
    for (const QImage &p : parts) {
        painter.drawImage(x, 20, p);
        x += p.width() + 40;
    }
    return canvas;
}

// Black modules on a fully transparent ground.
QImage onTransparent(const QImage &opaque)
{
    // The ground is black with alpha 0 and the modules are black with alpha 255, so only alpha
    // tells them apart. A reader that ignored transparency would see a solid black square.
    QImage out(opaque.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    for (int y = 0; y < opaque.height(); ++y)
        for (int x = 0; x < opaque.width(); ++x)
            if (qGray(opaque.pixel(x, y)) < 128)
                out.setPixel(x, y, qRgba(0, 0, 0, 255));
    return out;
}

QImage inverted(QImage image)
{
    image.invertPixels();
    return image;
}

// A JPEG whose stored pixels must be turned by the EXIF orientation tag.
QByteArray jpegWithOrientation(const QImage &stored, quint16 orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    stored.save(&buffer, "JPEG", 100);
    // APP1 "Exif" segment: a big-endian TIFF header with one IFD entry.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // orientation, SHORT, 1
    // The two-byte value stands at the front of a four-byte field, high byte first as the header's
    // byte order demands, and two zero bytes fill the rest.
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xff);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: 6 bytes of "Exif" header and
    // 26 of TIFF data give 32 + 2 = 34.
    const int length = app1.size() + 2;
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += app1;
    // The segment goes right behind the two-byte start-of-image marker, ahead of the segments Qt
    // wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace

TEST(QrRoundTripTest, WrittenCodesReadBack)
{
    // The picture is a function so that it is built inside the loop, where a failed rendering is
    // reported under the name of its case.
    struct Case {
        const char *name;
        std::function<QImage()> picture;
        QStringList texts; // in any order
    };
    // Cyrillic letters, an emoji and a flag made of two code points take several UTF-8 bytes each,
    // so this text survives only if both sides treat the payload as UTF-8.
    const QString cyrillic = QStringLiteral("vless://id@host:443#Сервер Москва 🚀🇷🇺");
    const QList<Case> cases =
        {
            {"plain", [&] { return code(kLink); }, {kLink}},
            {"large scale", [&] { return code(kLink, 12); }, {kLink}},
            {"scale 1", [&] { return code(kLink, 1).scaled(400, 400); }, {kLink}},
            {"cyrillic and emoji", [&] { return code(cyrillic); }, {cyrillic}},
            {"light on dark", [&] { return inverted(code(kLink)); }, {kLink}},
            {"mirrored", [&] { return code(kLink).mirrored(true, false); }, {kLink}},
            {"turned", [&] { return code(kLink).transformed(QTransform().rotate(90)); }, {kLink}},
            {"transparent ground", [&] { return onTransparent(code(kLink)); }, {kLink}},
            {"grey picture", [&] { return code(kLink).convertToFormat(QImage::Format_Grayscale8); }, {kLink}},
            {"two codes",
             [&] {
        return sideBySide({code(kLink), code(kOther)});
             },
             {kLink, kOther}},
            {"same code twice",
             [&] {
        // Both symbols decode to the same text, which the reader lists once.
        return sideBySide({code(kLink), code(kLink)});
             },
             {kLink}},
                      {"blanks around the text",
                       [&] { return code(QStringLiteral("  \n") + kLink + "\r\n "); },
                       {kLink}},
                      {"only blanks", [&] { return code(QStringLiteral("   \n ")); }, {}},
                      {"no code", [&] { return sideBySide({QImage(200, 200, QImage::Format_RGB32)}); }, {}},
                      {"null picture", [&] { return QImage(); }, {}},
                      {"long text", [&] { return code(QString(900, u'x') + kLink, 3); }, {QString(900, u'x') + kLink}},
                      {"NUL inside the text",
                       [&] { return code(QStringLiteral("a") + QChar(0) + "b"); },
                       {QStringLiteral("a") + QChar(0) + "b"}},
                      };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The matcher ignores order but compares the number of elements, so a text listed twice
        // would fail.
        EXPECT_THAT(QrReader::read(c.picture()), UnorderedElementsAreArray(c.texts));
    }
}

TEST(QrReaderTest, ReadsFilesWithTheirOrientation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Orientation 6 asks the viewer for a clockwise quarter turn, which undoes this
    // counterclockwise one. Orientation 2 asks for a left-right flip, which undoes the mirroring
    // in the other JPEG case.
    const QImage stored = code(kLink).transformed(QTransform().rotate(-90));

    struct Case {
        const char *name;
        QString file;
        QByteArray data;
        QStringList texts;
    };
    QByteArray png;
    {
        // The buffer has its own scope, so it is closed before `png` is copied into the cases.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        onTransparent(code(kLink)).save(&buffer, "PNG");
    }
    const QList<Case> cases = {
        {"transparent PNG", "code.png", png, {kLink}},
        {"JPEG turned by EXIF", "turned.jpg", jpegWithOrientation(stored, 6), {kLink}},
        {"JPEG mirrored by EXIF", "mirrored.jpg", jpegWithOrientation(stored.mirrored(true, false), 2), {kLink}},
        {"not a picture", "notes.png", "just some text", {}},
        {"empty file", "empty.png", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.file);
        // Fatal, because reading a file that was not written would fail for an unrelated reason.
        ASSERT_TRUE(test::writeFile(path, c.data));
        EXPECT_THAT(QrReader::readFile(path), UnorderedElementsAreArray(c.texts));
    }
    EXPECT_TRUE(QrReader::readFile(dir.filePath("missing.png")).isEmpty());

    // The orientation really is applied before decoding.
    const QString turned = dir.filePath("turned.jpg");
    QImageReader reader(turned);
    reader.setAutoTransform(true);
    EXPECT_EQ(reader.read().size(), stored.size().transposed());
}

TEST(QrReaderTest, FlatteningCompositesOverWhite)
{
    QImage picture(4, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 0, 0)); // transparent: white
    picture.setPixel(1, 0, qRgba(0, 0, 0, 255)); // opaque black stays
    picture.setPixel(2, 0, qRgba(0, 0, 0, 128)); // half black: mid grey
    picture.setPixel(3, 0, qRgba(255, 0, 0, 255)); // colours kept
    const QImage flat = QrReader::detail::flatten(picture);
    EXPECT_EQ(flat.format(), QImage::Format_RGB32);
    EXPECT_EQ(flat.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(flat.pixel(1, 0), qRgb(0, 0, 0));
    // Premultiplied black stays 0 in each channel, so the result is 0 + (255 - 128) = 127.
    EXPECT_EQ(flat.pixel(2, 0), qRgb(127, 127, 127));
    EXPECT_EQ(flat.pixel(3, 0), qRgb(255, 0, 0));
}

TEST(QrReaderTest, OnlyVeryLargePicturesGetAReducedCopy)
{
    struct Case {
        QSize size;
        QList<QSize> tried;
    };
    // A longer side of exactly 2400 is not over the limit and gets no copy. The shorter sides are
    // rounded down: 1600 * 1000 / 2401 gives 666 and 1600 * 1000 / 3000 gives 533.
    const QList<Case> cases = {
        {{2400, 1000}, {{2400, 1000}}},
        {{2401, 1000}, {{2401, 1000}, {1600, 666}}},
        {{1000, 3000}, {{1000, 3000}, {533, 1600}}},
    };
    for (const Case &c : cases) {
        QImage flat(c.size, QImage::Format_RGB32);
        flat.fill(Qt::white);
        QList<QSize> tried;
        for (const QImage &image : QrReader::detail::candidates(flat))
            tried.append(image.size());
        EXPECT_EQ(tried, c.tried);
    }

    // A code in a large picture is still found.
    QImage big(2600, 1200, QImage::Format_RGB32);
    big.fill(Qt::white);
    // The temporary painter is destroyed at the end of this statement, so painting has finished
    // before the picture is read. The code is 6 * (33 + 8) = 246 pixels wide and lies wholly
    // inside the canvas.
    QPainter(&big).drawImage(1000, 300, code(kLink, 6));
    EXPECT_EQ(QrReader::read(big), QStringList {kLink});
}

TEST(QrWriterTest, SymbolSizeQuietZoneAndPureColours)
{
    struct Case {
        const char *name;
        QString text;
        int scale;
        int side;
        QPoint firstDark;
    };
    // The side is scale * (modules + 8), for example 8 * (25 + 8) = 264, and the first dark pixel
    // lies 4 * scale from both edges.
    const QList<Case> cases = {
        {"empty text: 21 modules", "", 1, 29, {4, 4}},
        {"25-module symbol at scale 8", "https://example.org/xyz", 8, 264, {32, 32}},
        {"share dialog scale", kLink, 8, 8 * (33 + 8), {32, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = QrWriter::render(c.text, c.scale);
        ASSERT_EQ(image.size(), QSize(c.side, c.side));
        // A negative x means no dark pixel has been seen. The inner break leaves only the row, so
        // the outer loop tests x as well to stop the scan.
        QPoint first(-1, -1);
        for (int y = 0; y < image.height() && first.x() < 0; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
                if (p == qRgb(0, 0, 0)) {
                    first = {x, y};
                    break;
                }
            }
        }
        EXPECT_EQ(first, c.firstDark);
        // The finder pattern's corner module is a full scale x scale block.
        EXPECT_EQ(image.pixel(first + QPoint(c.scale - 1, c.scale - 1)), qRgb(0, 0, 0));
        // One pixel up and to the left is still quiet zone, so the symbol begins exactly at
        // `first`.
        EXPECT_EQ(image.pixel(first - QPoint(1, 1)), qRgb(255, 255, 255));
    }
}

TEST(QrWriterTest, TooLongTextGivesNothing)
{
    // Lower-case letters force byte mode. Upper-case ones would go into the denser alphanumeric
    // mode, where 3000 characters still fit.
    const QString tooLong(3000, u'a'); // beyond the largest symbol at level M
    EXPECT_TRUE(QrWriter::render(tooLong, 8).isNull());
    EXPECT_TRUE(QrWriter::dataUrl(tooLong, 8).isEmpty());
    // The largest that fits still renders: 2331 bytes at version 40-M.
    EXPECT_EQ(QrWriter::render(QString(2331, u'a'), 1).width(), 177 + 8);
}

TEST(QrWriterTest, DataUrlHoldsThePngOfTheRendering)
{
    const QString url = QrWriter::dataUrl(kLink, 8);
    const QString prefix = QStringLiteral("data:image/png;base64,");
    ASSERT_TRUE(url.startsWith(prefix));
    // With this option a character outside the alphabet gives an empty array instead of being
    // passed over, and the signature check below then fails.
    const QByteArray png =
        QByteArray::fromBase64(url.mid(prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
    // QImage comparison also compares formats, and the PNG loader may pick another one, so the
    // decoded picture is converted first.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), QrWriter::render(kLink, 8));
    EXPECT_EQ(QrReader::read(decoded), QStringList {kLink});
}
