// Mouse clicks, keys and waits for the self-test, delivered through Qt
// GUI's own input path as a platform would deliver them, so the program
// needs no test library to walk its screens.
#pragma once

#include <QPoint>
#include <QString>

class QWindow;

namespace tavrine::synthetic {

// Runs the event loop for `ms`, deferred deletions included.
void wait(int ms);
// Waits until the window is active; false when the time ran out.
bool waitForActive(QWindow *window, int ms);
// A press and release of one button at a point of the window.
void click(QWindow *window, Qt::MouseButton button, QPoint at);
// A key press and release, with the modifier keys pressed around it.
void keyClick(QWindow *window, Qt::Key key, const QString &text, Qt::KeyboardModifiers modifiers);

} // namespace tavrine::synthetic
