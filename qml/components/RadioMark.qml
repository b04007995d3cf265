import QtQuick
import Tavrine

// The mark of one radio choice: a ring whose dot springs up from its middle
// while the choice is on and shrinks away when it goes off.
Rectangle {
    id: ring

    property bool selected: false
    // A choice that cannot be taken draws its empty ring faint.
    property bool active: true

    objectName: "radioRing"
    width: 18
    height: 18
    radius: 9
    color: "transparent"
    border.width: 1.5
    border.color: selected ? Theme.primary : Theme.alpha(Theme.outline, active ? 1 : 0.4)

    // Unrounded, so its centre stays on the ring's at every step of the spring.
    Rectangle {
        objectName: "radioDot"
        anchors.centerIn: parent
        anchors.alignWhenCentered: false
        width: ring.selected ? 9 : 0
        height: width
        radius: width / 2
        color: Theme.primary

        Behavior on width {
            SpringAnimation { spring: 6; damping: 0.35; epsilon: 0.05 }
        }
    }
}
