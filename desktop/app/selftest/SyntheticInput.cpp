/*
 * Feeds mouse and key events into Qt's window system path and runs the event loop, so their
 * effects can land before the caller goes on. Clicks take their times from one shared clock, while
 * keys go through one helper that sends an event and then processes what it caused. An event can
 * destroy its window, so the senders hold it in a QPointer and look again before the next event.
 */
#include "selftest/SyntheticInput.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <iterator>

// Qt GUI's exported entry points for synthetic input: they hand an event
// to the window system interface and deliver it at once.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global, Qt::MouseButtons state,
                                      Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow *w, QEvent::Type t, int k, Qt::KeyboardModifiers mods, const QString &text,
                                    bool autorep, ushort count);
QT_END_NAMESPACE

namespace tavrine::synthetic {

namespace {

// Mouse events carry increasing times; after each click the clock jumps
// past the double-click interval, so two clicks never read as one double.
int g_mouseTime = 0;
constexpr int MouseStep = 10;
constexpr int PastDoubleClick = 500;

void key(QWindow *window, bool press, int code, Qt::KeyboardModifiers modifiers, const QString &text)
{
    if (!window)
        return;
    qt_handleKeyEvent(window, press ? QEvent::KeyPress : QEvent::KeyRelease, code, modifiers, text, false, 1);
    QCoreApplication::processEvents();
}

} // namespace

void wait(int ms)
{
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    // The body runs before the deadline is tested, so even a wait of 0 handles pending events
    // once.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(qMax<qint64>(0, deadline.remainingTime())));
        // Processing events alone can leave objects given to deleteLater() alive, so their
        // deletion is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        // Naps of at most 10 ms keep new events from waiting long without spinning the processor.
        QThread::msleep(ulong(qMin<qint64>(10, left)));
    } while (!deadline.hasExpired());
}

bool waitForActive(QWindow *window, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (window && !window->isActive() && !deadline.hasExpired())
        wait(10);
    return window && window->isActive();
}

void click(QWindow *window, Qt::MouseButton button, QPoint at)
{
    const QPointer<QWindow> target(window);
    // The window must not be null here, unlike in keyClick().
    const QPointF global = window->mapToGlobal(at);
    g_mouseTime += MouseStep;
    // The state tells which buttons are down after the event: the button itself for the press,
    // none for the release.
    qt_handleMouseEvent(target, at, global, button, button, QEvent::MouseButtonPress, Qt::NoModifier, g_mouseTime);
    if (target)
        qt_handleMouseEvent(target, at, global, Qt::NoButton, button, QEvent::MouseButtonRelease, Qt::NoModifier, g_mouseTime);
    // The first click is stamped 10 and the next 520.
    g_mouseTime += PastDoubleClick;
    QCoreApplication::processEvents();
}

void keyClick(QWindow *window, Qt::Key code, const QString &text, Qt::KeyboardModifiers modifiers)
{
    struct Modifier {
        Qt::KeyboardModifier flag;
        Qt::Key key;
    };
    static const Modifier order[] = {{Qt::ShiftModifier, Qt::Key_Shift},
                                     {Qt::ControlModifier, Qt::Key_Control},
                                     {Qt::AltModifier, Qt::Key_Alt},
                                     {Qt::MetaModifier, Qt::Key_Meta}};
    const QPointer<QWindow> target(window);
    Qt::KeyboardModifiers held;
    for (const Modifier &m : order) {
        if (modifiers & m.flag) {
            // A modifier's press carries only those already held: for Ctrl+Shift, Shift goes with
            // none, then Control with Shift.
            key(target, true, m.key, held, QString());
            held |= m.flag;
        }
    }
    key(target, true, code, modifiers, text);
    if (!target)
        return;
    key(target, false, code, modifiers, text);
    // Releases run in reverse order, each still carrying its own flag, which is dropped only
    // afterwards.
    for (auto m = std::rbegin(order); m != std::rend(order); ++m) {
        if (modifiers & m->flag) {
            key(target, false, m->key, held, QString());
            held &= ~m->flag;
        }
    }
}

} // namespace tavrine::synthetic
