// Stand-in for the application-icon provider until it exists: every
// program is drawn without an icon (a transparent picture).
#pragma once

#include <QImage>
#include <QQuickImageProvider>

namespace tavrine::standin {

class AppIconProvider : public QQuickImageProvider {
public:
    AppIconProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    { }
    QImage requestImage(const QString &, QSize *size, const QSize &requested) override
    {
        const QSize out = requested.isValid() && !requested.isEmpty() ? requested : QSize(32, 32);
        if (size)
            *size = out;
        QImage image(out, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }
};

} // namespace tavrine::standin
