import QtQuick
import QtQuick.Window
import Tavrine

// One line of text in a flat colour, or filled with a horizontal gradient
// from `from` to `to` seen through the letters. The software renderer has
// no layers or shaders, so there the text stays flat in `from`.
Item {
    id: root

    property alias text: label.text
    property alias font: label.font
    property color color: Theme.ink
    property bool gradient: Theme.accentGradient
    readonly property bool masked: gradient && GraphicsInfo.api !== GraphicsInfo.Software
    property color from: Theme.primary
    property color to: Theme.tertiary

    // Layers are sized in device pixels: the interface zooms by scaling its
    // root item, and a layer of logical size would blur above 100 %.
    readonly property real pixelScale: Theme.uiScale * Screen.devicePixelRatio

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    TText {
        id: label
        width: Math.min(implicitWidth, root.width)
        color: root.masked ? "black" : (root.gradient ? root.from : root.color)
        visible: !root.masked
        // The mask: only its coverage counts; twice the size keeps the
        // letters' edges smooth.
        layer.enabled: root.masked
        layer.smooth: true
        layer.mipmap: true
        layer.textureSize.width: Math.ceil(width * 2 * root.pixelScale)
        layer.textureSize.height: Math.ceil(height * 2 * root.pixelScale)
    }

    Rectangle {
        id: fill
        width: label.width
        height: label.height
        visible: false
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.from }
            GradientStop { position: 1; color: root.to }
        }
        layer.enabled: root.masked
        layer.textureSize.width: Math.ceil(width * root.pixelScale)
        layer.textureSize.height: Math.ceil(height * root.pixelScale)
    }

    // Made only while masked: an effect reads its sources' layers when it
    // gets them, so one made before the layers existed would stay blank
    // when the gradient is switched on later.
    Loader {
        active: root.masked
        sourceComponent: ShaderEffect {
            width: label.width
            height: label.height
            property Item source: fill
            property Item maskSource: label
            fragmentShader: "qrc:/qt/qml/Tavrine/shaders/accentmask.frag.qsb"
        }
    }
}
