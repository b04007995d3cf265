// What a painted item draws at a given size, on a transparent picture, as
// the scene graph would have it paint.
#pragma once

#include <QImage>
#include <QPainter>
#include <QQuickPaintedItem>

namespace tavrine::test {

inline QImage paintedImage(QQuickPaintedItem &item, int width, int height)
{
    item.setSize(QSizeF(width, height));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    return image;
}

} // namespace tavrine::test
