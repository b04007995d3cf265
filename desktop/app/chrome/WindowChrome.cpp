/*
 * Passes minimise and maximise requests to one remembered window and holds the system frame flag,
 * signalling when its value changes.
 */
#include "WindowChrome.h"

namespace tavrine {

WindowChrome::WindowChrome()
    : QObject(nullptr)
{ }

void WindowChrome::attach(QWindow *window, bool)
{
    m_window = window;
}

void WindowChrome::setSystemFrame(bool value)
{
    if (value == m_systemFrame)
        return;
    m_systemFrame = value;
    emit systemFrameChanged();
}

bool WindowChrome::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    return false;
}

void WindowChrome::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

void WindowChrome::toggleMaximized()
{
    if (!m_window)
        return;
    // Tests the single bit because windowStates() can hold several states at once.
    if (m_window->windowStates() & Qt::WindowMaximized)
        m_window->showNormal();
    else
        m_window->showMaximized();
}

} // namespace tavrine
