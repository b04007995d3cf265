// Waits the Qt Quick tests share: a frame drawn now rather than a wait for
// a frame that nothing asks for, and the sanitizer build's stretch for the
// fixed waits that must stay.
#pragma once

#include <QObject>

class QQuickItem;

namespace tavrine::test {

class TestWaits : public QObject {
    Q_OBJECT
    Q_PROPERTY(int scale READ scale CONSTANT)

public:
    using QObject::QObject;

    int scale() const;
    // The wait stretched for this build.
    Q_INVOKABLE int scaled(int ms) const;
    // Asks the item's window for a frame and waits until it is on screen;
    // false when the window shows nothing or no frame came in time.
    // (Qt Quick Test's waitForRendering() waits for a frame it does not ask
    // for: on a scene already drawn it runs out its whole timeout.)
    Q_INVOKABLE bool frame(QQuickItem *item, int timeoutMs = 5000) const;
    // As frame, then until the window stops drawing: a scene in motion
    // draws every frame, one at rest draws none for `quietMs`. For
    // pictures, which must not catch a switch or a card halfway.
    Q_INVOKABLE bool still(QQuickItem *item, int timeoutMs = 5000, int quietMs = 100) const;
};

} // namespace tavrine::test
