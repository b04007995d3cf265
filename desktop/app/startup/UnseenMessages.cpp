#include "startup/UnseenMessages.h"

#include "AppController.h"
#include "Tray.h"

namespace tavrine {

UnseenMessages::UnseenMessages(AppController *app, QWindow *window, Tray *tray)
    : QObject(tray) // goes with the tray, which goes before the controller
    , m_app(app)
    , m_window(window)
    , m_tray(tray)
{
    connect(app, &AppController::messageChanged, this, &UnseenMessages::relay);
    // A message of the start (a damaged server list) came before us.
    relay();
}

bool UnseenMessages::unseen(const QWindow *window)
{
    if (!window)
        return true;
    const QWindow::Visibility visibility = window->visibility();
    return visibility == QWindow::Hidden || visibility == QWindow::Minimized;
}

void UnseenMessages::relay()
{
    const QString text = m_app->message();
    if (!text.isEmpty() && unseen(m_window))
        m_tray->notify(QStringLiteral("Tavrine"), text);
}

} // namespace tavrine
