// The main window's frame, seen by the interface as `Chrome`: the sizes of
// the program's own title strip, the switch between that strip and the
// system's frame (which follows the `desktop_system_frame` setting while
// the program runs) and the strip's minimise and maximise actions.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace tavrine {

class WindowChrome : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
    Q_PROPERTY(int titleHeight READ titleHeight CONSTANT)
    Q_PROPERTY(int buttonWidth READ buttonWidth CONSTANT)
    Q_PROPERTY(bool systemFrame READ systemFrame NOTIFY systemFrameChanged)

public:
    static constexpr int TitleHeight = 34;
    static constexpr int ButtonWidth = 46;

    WindowChrome();

    int titleHeight() const { return TitleHeight; }
    int buttonWidth() const { return ButtonWidth; }
    bool systemFrame() const { return m_systemFrame; }

    // Remembers the window that minimize() and toggleMaximized() act on.
    // `main` tells the main window from the installer's; nothing depends
    // on it yet.
    void attach(QWindow *window, bool main);
    void setSystemFrame(bool value);
    QWindow *window() const { return m_window; }

    // Leaves every native event alone.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximized();

signals:
    void systemFrameChanged();

private:
    QPointer<QWindow> m_window;
    bool m_systemFrame = false;
};

} // namespace tavrine
