// The vector art of the two animated emoji faces (a thinking face, and a
// cool face with glasses and a glove) and their animation frames: a frame
// is a list of shapes in art units, each tied to one of five colour roles,
// drawn by paint() into any rectangle. The art is built in code from
// ellipses and short path-data strings; no file is read.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>

class QPainter;

namespace meme {

// Colour roles, in the order of every colour list of the faces.
enum Role { Face = 0, Details = 1, Hand = 2, Glasses = 3, Glove = 4 };

using Colors = std::array<QColor, 5>;

struct Shape {
    QList<QList<QPointF>> polygons;
    int role = Face;
    // Lightens (above 0) or darkens (below 0) the role colour.
    double tone = 0;
    double opacity = 1;
    // Above 0: stroked with a pen this wide; otherwise filled.
    double strokeWidth = 0;
    QPointF gradientCenter;
    // Above 0 on a filled shape: a radial fill towards gradientTone.
    double gradientRadius = 0;
    double gradientTone = 0;
};

struct Frame {
    // Side of the square canvas in art units.
    double size = 0;
    QList<Shape> shapes;
};

// Straight pieces per curve of the built-in art.
constexpr int kCurveSegments = 16;

// SVG path data (M L H V C S Q Z, either case) flattened into contours of
// at least two points. Reading stops at anything else, returning the
// contours finished so far.
QList<QList<QPointF>> parsePath(const QString &text, int segments);

QColor toned(const QColor &color, double amount);
Colors originalColors();

// t in [0, 1): the position in the loop; t = 0 and t = 1 look alike.
Frame thinkingFrame(double t);
Frame coolFrame(double t);

// Draws the frame's canvas into the centred square of `rect`.
void paint(QPainter &painter, const Frame &frame, const Colors &colors, const QRectF &rect);

} // namespace meme
