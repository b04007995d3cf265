// Stand-in for the window chrome until the program draws its own frame:
// the sizes and the system-frame switch the interface reads, minimise and
// maximise of the main window, and a native event filter that passes every
// event on.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace tavrine::standin {

class WindowChrome : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
    Q_PROPERTY(int titleHeight READ titleHeight CONSTANT)
    Q_PROPERTY(int buttonWidth READ buttonWidth CONSTANT)
    Q_PROPERTY(bool systemFrame READ systemFrame NOTIFY systemFrameChanged)

public:
    using QObject::QObject;

    int titleHeight() const { return 34; }
    int buttonWidth() const { return 46; }
    bool systemFrame() const { return m_systemFrame; }
    QWindow *window() const { return m_window; }

    void attach(QWindow *window, bool mainWindow)
    {
        m_window = window;
        m_mainWindow = mainWindow;
    }
    void setSystemFrame(bool on)
    {
        if (on == m_systemFrame)
            return;
        m_systemFrame = on;
        emit systemFrameChanged();
    }
    Q_INVOKABLE void minimize()
    {
        if (m_window)
            m_window->showMinimized();
    }
    Q_INVOKABLE void toggleMaximized()
    {
        if (!m_window)
            return;
        if (m_window->windowStates().testFlag(Qt::WindowMaximized))
            m_window->showNormal();
        else
            m_window->showMaximized();
    }
    bool nativeEventFilter(const QByteArray &, void *, qintptr *) override { return false; }

signals:
    void systemFrameChanged();

private:
    QPointer<QWindow> m_window;
    bool m_mainWindow = false;
    bool m_systemFrame = false;
};

} // namespace tavrine::standin
