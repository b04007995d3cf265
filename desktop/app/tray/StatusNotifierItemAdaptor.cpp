/*
 * Passes the host's D-Bus calls, and its reads of the icon and tool tip, straight to the item and
 * keeps no copy of either.
 */
#include "StatusNotifierItemAdaptor.h"

#include "StatusNotifierItem.h"

namespace tavrine {

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem *item)
    : QDBusAbstractAdaptor(item)
    , m_item(item)
{
    // The item sends its own signal messages; nothing here is relayed.
    setAutoRelaySignals(false);
}

SniPixmaps StatusNotifierItemAdaptor::iconPixmap() const
{
    return m_item->pixmaps();
}

SniToolTip StatusNotifierItemAdaptor::toolTip() const
{
    return m_item->dbusToolTip();
}

void StatusNotifierItemAdaptor::Activate(int x, int y)
{
    m_item->activate(x, y);
}

// Takes the same path as ContextMenu, so a secondary click also asks for the menu.
void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y)
{
    m_item->contextMenu(x, y);
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y)
{
    m_item->contextMenu(x, y);
}

// Scrolling does nothing, but the slot has to exist or the host's call would be answered with an
// unknown-method error.
void StatusNotifierItemAdaptor::Scroll(int delta, const QString &orientation)
{
    Q_UNUSED(delta)
    Q_UNUSED(orientation)
}

void StatusNotifierItemAdaptor::ProvideXdgActivationToken(const QString &token)
{
    m_item->provideActivationToken(token);
}

} // namespace tavrine
