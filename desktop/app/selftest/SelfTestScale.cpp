// The interface-scale checks: every scale fills the window at once,
// Ctrl+wheel zooms by whole notches, a tall menu stays reachable.
#include "SelfTest.h"

#include "AppController.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointingDevice>
#include <QQuickItem>
#include <QWheelEvent>

namespace tavrine {

namespace {

// Drives the live window through a list of interface scales and records a pass or fail for what it
// observes at each one. The checks share one pattern: write a setting or send input, let the
// window settle with steady(), then read the setting, the popups or the scene geometry back. The
// per-scale loop comes first, then wheel input at a middle value and at both ends of the range,
// then a menu in a shrunken window. Scale, log level and window size are real application state,
// so they are saved before being changed and put back at the end.
const QString kArea = QStringLiteral("Масштаб");
constexpr int kScales[] = {75, 90, 100, 110, 125, 150, 175, 200};

// One vertical wheel event at the window's centre, sent straight to the
// window so that its event filters (the zoom among them) see it as they
// would a real notch; delta in eighths of a degree.
void wheel(SelfTest &test, int delta, Qt::KeyboardModifiers modifiers)
{
    QQuickWindow *window = test.window();
    if (!window)
        return;
    // The position is given twice, in window and in global coordinates, and the pixel delta stays
    // empty, so a handler has only the angle delta to go by. A delta of 120 is one notch, 15
    // degrees.
    const QPointF at(window->width() / 2.0, window->height() / 2.0);
    QWheelEvent event(at, window->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized,
                      QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(window, &event);
    test.steady();
}

} // namespace

void SelfTest::checkScale()
{
    const QVariant startScale = setting(SettingsKey::DesktopUiScale);
    // Held in a QPointer because a scale change could destroy the item. The pointer then turns
    // null and is tested again before each use instead of dangling.
    const QPointer<QQuickItem> viewport = qobject_cast<QQuickItem *>(popupNamed(QStringLiteral("uiViewport")));
    if (!viewport || !m_window) {
        fail(kArea, QStringLiteral("no scalable viewport"));
        return;
    }
    m_window->requestActivate();
    steady();
    go(QStringLiteral("settings"), QStringLiteral("interface"));

    for (const int c : kScales) {
        const QString scale = QString::number(c);
        setSetting(SettingsKey::DesktopUiScale, c);
        steady();

        if (viewport) {
            // The item's own rectangle is mapped through its scale into window units. At 200% in a
            // window 1200 wide the viewport must be 600 wide itself, so that 600 × 2.0 covers the
            // window. Testing the scale factor alone would miss a viewport that was enlarged but
            // not laid out again; the one-pixel slack absorbs rounding.
            const QRectF box = viewport->mapRectToScene(viewport->boundingRect());
            if (qAbs(viewport->scale() - c / 100.0) <= 0.001 && qAbs(box.width() - m_window->width()) <= 1
                && qAbs(box.height() - m_window->height()) <= 1) {
                pass(kArea, QStringLiteral("%1% immediately rescales the layout").arg(scale));
            } else {
                fail(kArea, QStringLiteral("%1% does not immediately fill the window").arg(scale));
            }
        } else {
            fail(kArea, QStringLiteral("%1%: the viewport is gone").arg(scale));
        }

        // The interface page always shows its scale drop-down and the window
        // always holds the add dialog: without them nothing was tried.
        const QList<QQuickItem *> dropdowns = find(QStringLiteral("Dropdown"));
        if (dropdowns.isEmpty()) {
            fail(kArea, QStringLiteral("%1%: no dropdown to open").arg(scale));
        } else {
            click(dropdowns.first());
            steady();
            // Only a failure is recorded here. Popups are closed afterwards because the dialog
            // check below takes a non-empty popup list as proof that the dialog opened.
            if (openPopups().isEmpty())
                fail(kArea, QStringLiteral("%1%: dropdown does not open").arg(scale));
            closePopups();
        }

        QObject *dialog = popupNamed(QStringLiteral("addConfigDialog"));
        if (!dialog) {
            fail(kArea, QStringLiteral("%1%: no add dialog").arg(scale));
        } else {
            QMetaObject::invokeMethod(dialog, "openAdd");
            steady();
            const QList<QPointer<QQuickItem>> popups = openPopups();
            if (popups.isEmpty()) {
                fail(kArea, QStringLiteral("%1%: add dialog does not open").arg(scale));
            } else if (const QQuickItem *popup = popups.last()) {
                // Both centres are compared in scene coordinates, so the popup's own scaling is
                // already included. Two pixels of slack are allowed on each axis.
                const QPointF centre = popup->mapRectToScene(popup->boundingRect()).center();
                if (qAbs(centre.x() - m_window->width() / 2.0) <= 2 && qAbs(centre.y() - m_window->height() / 2.0) <= 2)
                    pass(kArea, QStringLiteral("%1%: add dialog stays centered").arg(scale));
                else
                    fail(kArea, QStringLiteral("%1%: add dialog is not centered").arg(scale));
            }
            closePopups();
        }

        // Each scale leaves its own picture beside the report, for example the report path
        // followed by ".125.png". The verdict comes from a second grab, so it does not depend on
        // whether the file could be written.
        m_window->grabWindow().save(m_reportPath + QStringLiteral(".%1.png").arg(scale));
        if (m_window->grabWindow().isNull())
            fail(kArea, QStringLiteral("%1% produces no frame").arg(scale));
        else
            pass(kArea, QStringLiteral("%1% renders a frame").arg(scale));
    }

    const auto value = [this] { return setting(SettingsKey::DesktopUiScale).toInt(); };
    // Starting from 100 leaves room for a step both ways: 110 above, 90 below.
    setSetting(SettingsKey::DesktopUiScale, 100);
    // Half a notch must change nothing yet, but it has to be remembered: the next 60 completes 120
    // and moves the scale one step, to 110. These two events must stay adjacent and in the same
    // direction.
    wheel(*this, 60, Qt::ControlModifier);
    if (value() != 100)
        fail(kArea, QStringLiteral("a partial wheel notch changes scale"));
    wheel(*this, 60, Qt::ControlModifier);
    if (value() == 110 && viewport && qAbs(viewport->scale() - 1.1) < 0.001)
        pass(kArea, QStringLiteral("Ctrl+wheel applies immediately and accumulates partial notches"));
    else
        fail(kArea, QStringLiteral("Ctrl+wheel does not immediately apply 110%"));
    // One check covers two rules. The full notch back takes 110 to 100, and the notch without Ctrl
    // must leave it there; if either rule broke, the value would not end at 100.
    wheel(*this, -120, Qt::ControlModifier);
    wheel(*this, 120, Qt::NoModifier);
    if (value() == 100)
        pass(kArea, QStringLiteral("Ctrl+wheel reverses; ordinary scrolling preserves scale"));
    else
        fail(kArea, QStringLiteral("wheel scaling does not restore 100%"));
    // Two whole notches past the end must leave the value at the limit. The same is tried
    // downwards from 75, the smallest entry in kScales.
    setSetting(SettingsKey::DesktopUiScale, 200);
    wheel(*this, 240, Qt::ControlModifier);
    if (value() != 200)
        fail(kArea, QStringLiteral("wheel exceeds maximum scale"));
    setSetting(SettingsKey::DesktopUiScale, 75);
    wheel(*this, -240, Qt::ControlModifier);
    if (value() != 75)
        fail(kArea, QStringLiteral("wheel exceeds minimum scale"));

    // The log menu at the largest scale in the smallest window is taller
    // than the window: its last entry must still be reachable.
    const QSize size = m_window->size();
    // Saved because the menu entry clicked below changes the log level. It is restored after the
    // branch, so this also happens when no button was found.
    const QVariant logLevel = setting(SettingsKey::CoreLogLevel);
    m_window->resize(900, 600);
    setSetting(SettingsKey::DesktopUiScale, 200);
    go(QStringLiteral("logs"), QStringLiteral("main"));
    const QList<QQuickItem *> buttons = find(QStringLiteral("IconButton"));
    if (buttons.isEmpty()) {
        fail(kArea, QStringLiteral("no log menu at 200%"));
    } else {
        click(buttons.first());
        steady();
        const QList<QPointer<QQuickItem>> popups = openPopups();
        if (!popups.isEmpty() && popups.last()) {
            // The search is limited to the topmost popup, so entries elsewhere in the window
            // cannot be picked. Reaching the last entry is judged by its effect, the stored level
            // becoming "debug", not by its position.
            const QList<QQuickItem *> entries = find(QStringLiteral("MenuEntry"), popups.last());
            if (!entries.isEmpty())
                click(entries.last());
        }
        steady();
        if (setting(SettingsKey::CoreLogLevel).toString() == QLatin1String("debug"))
            pass(kArea, QStringLiteral("the last menu action is reachable at 200% in a 900x600 window"));
        else
            fail(kArea, QStringLiteral("a tall menu clips its last action"));
        closePopups();
    }
    setSetting(SettingsKey::CoreLogLevel, logLevel);

    m_window->resize(size);
    setSetting(SettingsKey::DesktopUiScale, startScale);
    steady();
    // Checked only after the original size and scale are back, so a confirmation raised by the
    // restoring write is caught as well.
    if (openPopups().isEmpty())
        pass(kArea, QStringLiteral("no restart confirmation after wheel scaling"));
    else
        fail(kArea, QStringLiteral("wheel scaling opens a confirmation"));
}

} // namespace tavrine
