import QtQuick
import Tavrine

// Shows that a delay measurement runs: an orb that dissolves into its
// rotating dots while active. With the face option on, a thinking face
// grows in instead on the orb's own curve and times. The face exists only
// while it is at least partly shown.
Item {
    id: root

    property bool active: false
    property alias icon: orb.icon
    property alias iconFraction: orb.iconFraction
    property alias dots: orb.dots
    property alias dotScale: orb.dotScale
    property alias color: orb.color
    readonly property bool face: Theme.memes && App.settings.meme_ping_face === true
    property real grown: active && face ? 1 : 0
    readonly property real shown: grown * (2 - grown)

    // The duration follows `active`; reading targetValue re-evaluates it
    // as the Behavior takes the new value, before it starts.
    Behavior on grown {
        id: growth
        NumberAnimation {
            duration: (growth.targetValue, root.active) ? 650 : 550
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1]
        }
    }

    MorphIcon {
        id: orb
        anchors.fill: parent
        opacity: 1 - root.shown
        visible: opacity > 0
        active: root.active && !root.face
    }

    Loader {
        id: faceLoader
        objectName: "faceLoader"
        anchors.fill: parent
        active: root.shown > 0
        sourceComponent: MemeFace {
            opacity: root.shown
            scale: root.shown
        }
    }
}
