// Seen by the interface as `TextMenu`: an application-wide event filter
// that turns a right-button press on an enabled, visible text field, in
// any window of the program, into a request for the program's own edit
// menu. The press and its release never reach the field.
#pragma once

#include <QObject>
#include <QPointF>

class QQuickItem;
class QQuickWindow;

namespace tavrine {

class TextMenuFilter : public QObject {
    Q_OBJECT

public:
    explicit TextMenuFilter(QObject *parent = nullptr);

    // The enabled, visible text input or text edit that a press at
    // `scenePos` would reach: the topmost one there that no item taking
    // presses covers.
    static QQuickItem *textItemAt(QQuickWindow *window, QPointF scenePos);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // Open the edit menu for `target` at (x, y) in the target's coordinates.
    void requested(QQuickItem *target, double x, double y);

private:
    static QQuickItem *topTextItem(QQuickItem *item, QPointF scenePos, bool *covered = nullptr);

    bool m_swallowRelease = false;
};

} // namespace tavrine
