import QtQuick
import Tavrine

// A country as a round flag, or a neutral disc with a globe where there is
// no flag for the code.
Item {
    id: badge

    property string code
    property int size: 22

    width: size
    height: size

    FlagIcon {
        id: flag
        anchors.fill: parent
        code: badge.code
        visible: valid
        textureSize.width: Math.ceil(width * Theme.uiScale)
        textureSize.height: Math.ceil(height * Theme.uiScale)
    }

    // Made only where there is no flag: most badges have one.
    Loader {
        anchors.fill: parent
        active: !flag.valid
        sourceComponent: Rectangle {
            objectName: "globeDisc"
            radius: width / 2
            color: Theme.surfaceContainerHighest

            MorphIcon {
                anchors.centerIn: parent
                width: 0.62 * badge.size
                height: width
                icon: "Globe"
                color: Theme.inkMuted
            }
        }
    }
}
