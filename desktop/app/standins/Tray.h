// Stand-in for the tray icon until it exists: no icon is shown; desktop
// notifications are only logged.
#pragma once

#include "log/AppLog.h"

#include <QGuiApplication>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QScreen>

namespace tavrine::standin {

class Tray : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tooltip MEMBER m_tooltip NOTIFY changed)
    Q_PROPERTY(bool connected MEMBER m_connected NOTIFY changed)
    Q_PROPERTY(bool memeFace MEMBER m_memeFace NOTIFY changed)

public:
    using QObject::QObject;

    void notify(const QString &title, const QString &text)
    {
        AppLog::instance().add(AppLog::Ui, false,
                               QStringLiteral("notification: ") + title + QStringLiteral(": ") + text);
    }
    // The free area of the screen at the point, less a task bar's height
    // when the screen reports none.
    Q_INVOKABLE QRect workArea(const QPoint &point) const
    {
        QScreen *screen = QGuiApplication::screenAt(point);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        QRect area = screen->availableGeometry();
        if (area == screen->geometry())
            area.setHeight(area.height() - 48);
        return area;
    }

signals:
    void changed();
    void openRequested();
    void menuRequested(const QPoint &at);

private:
    QString m_tooltip;
    bool m_connected = false;
    bool m_memeFace = false;
};

} // namespace tavrine::standin
