// Draws the program icon: the shield of the icon set in white on a rounded
// blue square, 512 x 512, written as PNG.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

// Exits with 2 for a wrong argument count and 1 when the SVG cannot be read or parsed or the PNG
// cannot be saved.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        qCritical("usage: make_app_icon <shield.svg> <out.png>");
        return 2;
    }
    QFile svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.open(QIODevice::ReadOnly)) {
        qCritical("can't read %s", argv[1]);
        return 1;
    }
    QByteArray source = svg.readAll();
    // Done on the text before parsing: shapes drawn in currentColor turn white, those with a fixed
    // colour keep it.
    source.replace("currentColor", "#FFFFFF");

    constexpr int Size = 512;
    QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, Size, Size);
    fill.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
    fill.setColorAt(1, QColor(0x1E, 0x40, 0xAF));
    QPainterPath square;
    // A margin of 16 on each side leaves a square of 512 - 32 = 480.
    square.addRoundedRect(QRectF(16, 16, Size - 32, Size - 32), 112, 112);
    painter.fillPath(square, fill);

    QSvgRenderer shield(source);
    if (!shield.isValid()) {
        qCritical("not an SVG: %s", argv[1]);
        return 1;
    }
    // The shield gets 512 - 192 = 320 pixels a side, from 96 to 416, so it sits centred in the
    // square.
    shield.render(&painter, QRectF(96, 96, Size - 192, Size - 192));
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
