import QtQuick
import QtQuick.Window
import Tavrine

// The tray's own menu window: opens next to the tray icon inside the
// screen's work area and hides when it loses activation.
Window {
    id: menu

    signal openApp()

    function openAt(at) {
        const area = Tray.workArea(at);
        width = Math.min(300 * Theme.uiScale, area.width);
        height = Math.min((column.implicitHeight + 24) * Theme.uiScale, 640 * Theme.uiScale, area.height);
        x = Math.max(area.x, Math.min(at.x - width / 2, area.x + area.width - width));
        y = Math.max(area.y, Math.min(at.y - height, area.y + area.height - height));
        show();
        raise();
        requestActivate();
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: Theme.panel
    onActiveChanged: {
        if (!active)
            hide();
    }

    Column {
        id: column
        x: 12
        y: 12
        width: menu.width / Theme.uiScale - 24
        scale: Theme.uiScale
        transformOrigin: Item.TopLeft
        spacing: 4

        TText {
            width: parent.width
            text: "Tavrine"
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }

        MenuEntry {
            text: Theme.tr("Открыть Tavrine", "Open Tavrine")
            onTriggered: {
                menu.hide();
                menu.openApp();
            }
        }
    }
}
