import QtQuick
import QtQuick.Window
import Tavrine

// A category's card: its rows stacked top to bottom, the stack cut to a
// rounded outline so that the rows' own backgrounds and hover tints follow
// the card's corners. The card paints nothing itself. The software
// renderer has no layers: there the card is only clipped, square.
Item {
    id: group

    default property alias rows: column.data

    readonly property real pixelScale: Theme.uiScale * Screen.devicePixelRatio

    width: parent ? parent.width : 0
    implicitHeight: column.height
    height: implicitHeight
    clip: true

    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
    layer.textureSize.width: Math.ceil(width * pixelScale)
    layer.textureSize.height: Math.ceil(height * pixelScale)
    layer.effect: ShaderEffect {
        property Item maskSource: shape
        fragmentShader: "qrc:/qt/qml/Tavrine/shaders/accentmask.frag.qsb"
    }

    Column {
        id: column
        width: parent.width
    }

    // The mask: only its coverage counts.
    Rectangle {
        id: shape
        anchors.fill: parent
        visible: false
        radius: Theme.cardRadius
        color: "black"
        layer.enabled: true
        layer.smooth: true
        layer.textureSize.width: Math.ceil(width * group.pixelScale)
        layer.textureSize.height: Math.ceil(height * group.pixelScale)
    }
}
