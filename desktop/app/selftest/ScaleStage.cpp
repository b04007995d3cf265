/*
 * Drives the interface scale through the running window and reports each outcome to the shared
 * harness. One pass over a table of scales writes the setting, then compares the viewport, a
 * drop-down, the add dialog and a grabbed frame with the window's size. Synthetic wheel events
 * then change the same setting from the input side, and a long menu is tried in a small window.
 * Scale, log level and window size are real program state that other stages share, so run() keeps
 * the values it found and writes them back.
 */
#include "selftest/ScaleStage.h"

#include "selftest/Harness.h"
#include "settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointingDevice>
#include <QQuickItem>
#include <QWheelEvent>

namespace tavrine {

namespace {

// The area under which this stage's passes and failures are reported.
const QString kArea = QStringLiteral("Масштаб");
// The first and last values are also the bounds that the wheel checks in run() push against.
constexpr int kScales[] = {75, 90, 100, 110, 125, 150, 175, 200};

// One vertical wheel event at the window's centre, sent straight to the
// window so that its event filters (the zoom among them) see it as they
// would a real notch; delta in eighths of a degree.
void wheel(Harness &harness, int delta, Qt::KeyboardModifiers modifiers)
{
    QQuickWindow *window = harness.window();
    // Without a window nothing is sent, and the caller sees an unchanged setting.
    if (!window)
        return;
    const QPointF at(window->width() / 2.0, window->height() / 2.0);
    // The pixel delta stays empty and only the angle delta is filled, as with a plain mouse wheel:
    // 120 is one notch of 15 degrees, 60 is half of one. Ctrl exists only as a modifier on the
    // event; no key is pressed.
    QWheelEvent event(at, window->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized,
                      QPointingDevice::primaryPointingDevice());
    // sendEvent delivers before it returns and takes no ownership, so the event can live on the
    // stack.
    QCoreApplication::sendEvent(window, &event);
    harness.steady();
}

} // namespace

// With nothing failing this records 28 checks: three for each of the eight scales, two for the
// wheel, one for the log menu and one for the popups at the end. The plan in SelfTest.cpp demands
// at least 26, so removing a single scale (25 left) means lowering that bound too.
void ScaleStage::run()
{
    const QVariant startScale = setting(SettingsKey::DesktopUiScale);
    // Guarded, because the item could be destroyed while the scale changes; it is tested again
    // before each later use.
    const QPointer<QQuickItem> viewport =
        qobject_cast<QQuickItem *>(m_harness.popupNamed(QStringLiteral("uiViewport")));
    // Leaving here needs no restoring, since no setting has been written yet.
    if (!viewport || !m_harness.window()) {
        m_harness.fail(kArea, QStringLiteral("no scalable viewport"));
        return;
    }
    m_harness.window()->requestActivate();
    m_harness.steady();
    m_harness.go(QStringLiteral("settings"), QStringLiteral("interface"));

    for (const int c : kScales) {
        const QString scale = QString::number(c);
        setSetting(SettingsKey::DesktopUiScale, c);
        m_harness.steady();

        if (viewport) {
            // Mapping to the scene applies the item's own scale, so the box is in window pixels.
            // At 125% in a window 1000 wide, the viewport must be 800 wide: 800 × 1.25 = 1000,
            // give or take one pixel.
            const QRectF box = viewport->mapRectToScene(viewport->boundingRect());
            if (qAbs(viewport->scale() - c / 100.0) <= 0.001 && qAbs(box.width() - m_harness.window()->width()) <= 1
                && qAbs(box.height() - m_harness.window()->height()) <= 1) {
                m_harness.pass(kArea, QStringLiteral("%1% immediately rescales the layout").arg(scale));
            } else {
                m_harness.fail(kArea, QStringLiteral("%1% does not immediately fill the window").arg(scale));
            }
        } else {
            m_harness.fail(kArea, QStringLiteral("%1%: the viewport is gone").arg(scale));
        }

        // The interface page always shows its scale drop-down and the window
        // always holds the add dialog: without them nothing was tried.
        const QList<QQuickItem *> dropdowns = m_harness.find(QStringLiteral("Dropdown"));
        if (dropdowns.isEmpty()) {
            m_harness.fail(kArea, QStringLiteral("%1%: no dropdown to open").arg(scale));
        } else {
            m_harness.click(dropdowns.first());
            m_harness.steady();
            // Only a failure is recorded here; a list that opens adds no check.
            if (m_harness.openPopups().isEmpty())
                m_harness.fail(kArea, QStringLiteral("%1%: dropdown does not open").arg(scale));
            // A list left open would keep openPopups() from being empty below, hiding a dialog
            // that never opened.
            m_harness.closePopups();
        }

        QObject *dialog = m_harness.popupNamed(QStringLiteral("addConfigDialog"));
        if (!dialog) {
            m_harness.fail(kArea, QStringLiteral("%1%: no add dialog").arg(scale));
        } else {
            QMetaObject::invokeMethod(dialog, "openAdd");
            m_harness.steady();
            const QList<QPointer<QQuickItem>> popups = m_harness.openPopups();
            if (popups.isEmpty()) {
                m_harness.fail(kArea, QStringLiteral("%1%: add dialog does not open").arg(scale));
            } else if (const QQuickItem *popup = popups.last()) {
                // The centre is taken in scene coordinates, so the same two-pixel tolerance
                // applies at every scale.
                const QPointF centre = popup->mapRectToScene(popup->boundingRect()).center();
                if (qAbs(centre.x() - m_harness.window()->width() / 2.0) <= 2
                    && qAbs(centre.y() - m_harness.window()->height() / 2.0) <= 2)
                    m_harness.pass(kArea, QStringLiteral("%1%: add dialog stays centered").arg(scale));
                else
                    m_harness.fail(kArea, QStringLiteral("%1%: add dialog is not centered").arg(scale));
            }
            m_harness.closePopups();
        }

        // The scale is part of the file name (".125.png" after the report path), so the images
        // don't overwrite each other.
        m_harness.window()->grabWindow().save(m_harness.reportPath() + QStringLiteral(".%1.png").arg(scale));
        if (m_harness.window()->grabWindow().isNull())
            m_harness.fail(kArea, QStringLiteral("%1% produces no frame").arg(scale));
        else
            m_harness.pass(kArea, QStringLiteral("%1% renders a frame").arg(scale));
    }

    const auto value = [this] { return setting(SettingsKey::DesktopUiScale).toInt(); };
    // The loop ended at 200, so the wheel checks need a known starting point.
    setSetting(SettingsKey::DesktopUiScale, 100);
    // Half a notch must change nothing yet; the second half below completes 120 and takes the
    // scale from 100 to 110.
    wheel(m_harness, 60, Qt::ControlModifier);
    if (value() != 100)
        m_harness.fail(kArea, QStringLiteral("a partial wheel notch changes scale"));
    wheel(m_harness, 60, Qt::ControlModifier);
    if (value() == 110 && viewport && qAbs(viewport->scale() - 1.1) < 0.001)
        m_harness.pass(kArea, QStringLiteral("Ctrl+wheel applies immediately and accumulates partial notches"));
    else
        m_harness.fail(kArea, QStringLiteral("Ctrl+wheel does not immediately apply 110%"));
    wheel(m_harness, -120, Qt::ControlModifier);
    // One check covers both events: the first must bring 110 back to 100, and if plain scrolling
    // zoomed as well, this one would raise it again.
    wheel(m_harness, 120, Qt::NoModifier);
    if (value() == 100)
        m_harness.pass(kArea, QStringLiteral("Ctrl+wheel reverses; ordinary scrolling preserves scale"));
    else
        m_harness.fail(kArea, QStringLiteral("wheel scaling does not restore 100%"));
    // Two whole notches beyond each bound must leave the setting where it is; only a breach is
    // reported.
    setSetting(SettingsKey::DesktopUiScale, 200);
    wheel(m_harness, 240, Qt::ControlModifier);
    if (value() != 200)
        m_harness.fail(kArea, QStringLiteral("wheel exceeds maximum scale"));
    setSetting(SettingsKey::DesktopUiScale, 75);
    wheel(m_harness, -240, Qt::ControlModifier);
    if (value() != 75)
        m_harness.fail(kArea, QStringLiteral("wheel exceeds minimum scale"));

    // The log menu at the largest scale in the smallest window is taller
    // than the window: its last entry must still be reachable.
    const QSize size = m_harness.window()->size();
    // Choosing a menu entry below can store another log level, so the present one is kept.
    const QVariant logLevel = setting(SettingsKey::CoreLogLevel);
    // At 200% this window leaves the layout only 450 by 300 units.
    m_harness.window()->resize(900, 600);
    setSetting(SettingsKey::DesktopUiScale, 200);
    m_harness.go(QStringLiteral("logs"), QStringLiteral("main"));
    const QList<QQuickItem *> buttons = m_harness.find(QStringLiteral("IconButton"));
    if (buttons.isEmpty()) {
        m_harness.fail(kArea, QStringLiteral("no log menu at 200%"));
    } else {
        m_harness.click(buttons.first());
        m_harness.steady();
        const QList<QPointer<QQuickItem>> popups = m_harness.openPopups();
        if (!popups.isEmpty() && popups.last()) {
            // The search is limited to the last open popup, so entries elsewhere in the window are
            // not picked up.
            const QList<QQuickItem *> entries = m_harness.find(QStringLiteral("MenuEntry"), popups.last());
            if (!entries.isEmpty())
                m_harness.click(entries.last());
        }
        m_harness.steady();
        if (setting(SettingsKey::CoreLogLevel).toString() == QLatin1String("debug"))
            m_harness.pass(kArea, QStringLiteral("the last menu action is reachable at 200% in a 900x600 window"));
        else
            m_harness.fail(kArea, QStringLiteral("a tall menu clips its last action"));
        m_harness.closePopups();
    }
    setSetting(SettingsKey::CoreLogLevel, logLevel);

    m_harness.window()->resize(size);
    setSetting(SettingsKey::DesktopUiScale, startScale);
    m_harness.steady();
    if (m_harness.openPopups().isEmpty())
        m_harness.pass(kArea, QStringLiteral("no restart confirmation after wheel scaling"));
    else
        m_harness.fail(kArea, QStringLiteral("wheel scaling opens a confirmation"));
}

} // namespace tavrine
