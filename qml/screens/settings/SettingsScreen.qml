import QtQuick
import Tavrine

// The settings section; until its pages are built it names the page that
// the route addresses.
Item {
    id: screen

    property string route: "main"

    signal navigate(string route)
    signal leave(string section)

    SectionPlaceholder {
        anchors.fill: parent
        title: Theme.tr("Настройки", "Settings")
        note: screen.route
    }
}
