// Build tool: renders an SVG file into a square PNG of the given side.
// usage: tavrine_render_icon <in.svg> <out.png> <side>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

// Exits with 2 for a wrong argument count and 1 when reading or writing fails.
int main(int argc, char *argv[])
{
    // The platform plugin is chosen when the application is constructed, so this must come first;
    // no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 4) {
        err << "usage: tavrine_render_icon <in.svg> <out.png> <side>\n";
        return 2;
    }
    // Text that is not a number gives 0, which the side <= 0 check below turns away.
    const int side = QString::fromLocal8Bit(argv[3]).toInt();
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid() || side <= 0) {
        err << "cannot read " << argv[1] << '\n';
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        err << "cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
