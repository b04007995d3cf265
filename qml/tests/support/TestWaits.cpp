#include "TestWaits.h"

#include "WaitScale.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace tavrine::test {

int TestWaits::scale() const { return waitScale(); }

int TestWaits::scaled(int ms) const { return ms * waitScale(); }

bool TestWaits::frame(QQuickItem *item, int timeoutMs) const
{
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window || !window->isVisible())
        return false;
    const QDeadlineTimer deadline(scaled(timeoutMs));
    // A window just shown is drawn once the display server exposes it.
    if (!QTest::qWaitFor([window] { return window->isExposed(); }, int(deadline.remainingTime())))
        return false;
    // The runners draw on the GUI thread, so the signal comes on this one.
    bool swapped = false;
    const QMetaObject::Connection connection
        = connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    window->update();
    const bool drawn = QTest::qWaitFor([&swapped] { return swapped; }, int(deadline.remainingTime()));
    disconnect(connection);
    return drawn;
}

bool TestWaits::still(QQuickItem *item, int timeoutMs, int quietMs) const
{
    const QDeadlineTimer deadline(scaled(timeoutMs));
    if (!frame(item, timeoutMs))
        return false;
    QQuickWindow *window = item->window();
    // Several frame intervals without a frame, longer on a slow build.
    const int quiet = scaled(quietMs);
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    const QMetaObject::Connection connection
        = connect(window, &QQuickWindow::frameSwapped, window, [&sinceFrame] { sinceFrame.restart(); });
    const bool rests = QTest::qWaitFor([&] { return sinceFrame.elapsed() >= quiet; },
                                       int(deadline.remainingTime()));
    disconnect(connection);
    return rests;
}

} // namespace tavrine::test
