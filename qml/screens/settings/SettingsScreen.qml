import QtQuick
import Tavrine

// The settings section; until its pages are built it names the page that
// the route addresses. The route "kit" shows the interface kit's gallery
// where the program allows it (`kitGallery`: scratch data or an
// environment variable), never in a user's everyday program.
Item {
    id: screen

    property string route: "main"
    readonly property bool showsKit: kitGallery === true && route === "kit"

    signal navigate(string route)
    signal leave(string section)

    SectionPlaceholder {
        anchors.fill: parent
        visible: !screen.showsKit
        title: Theme.tr("Настройки", "Settings")
        note: screen.route
    }

    Loader {
        objectName: "kitGallery"
        anchors.fill: parent
        active: screen.showsKit
        sourceComponent: Component {
            KitGallery {
                onParentClicked: screen.navigate("main")
            }
        }
    }
}
