// Hands the controller's toast to the tray as a desktop notification while
// the main window is off the screen (in the tray or minimised): a link
// added from a browser, or an action of the tray menu, would else end
// without a word the user can see.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace tavrine {

class AppController;
class Tray;

class UnseenMessages : public QObject {
public:
    UnseenMessages(AppController *app, QWindow *window, Tray *tray);

    // Off the screen: hidden, minimised or not there at all.
    static bool unseen(const QWindow *window);

private:
    void relay();

    AppController *m_app;
    QPointer<QWindow> m_window;
    Tray *m_tray;
};

} // namespace tavrine
