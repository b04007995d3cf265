// Stand-in for the text-field menu filter until it exists: it watches the
// application's events and lets every one through, so text fields keep
// their own menus.
#pragma once

#include <QObject>

namespace tavrine::standin {

class TextMenuFilter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *) override { return false; }

signals:
    void requested(QObject *item, qreal x, qreal y);
};

} // namespace tavrine::standin
