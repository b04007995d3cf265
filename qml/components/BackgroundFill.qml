import QtQuick
import QtQuick.Shapes
import QtQuick.Window
import Tavrine

// Fills its parent's rounded rectangle with the background gradient: the
// surface tinted towards `start` where the gradient begins and towards
// `end` where it ends, in the palette's direction. Put it first inside the
// item to fill; its visibility is the caller's.
Shape {
    id: fill

    property color base: Theme.panel
    property real radius: 0
    property int angle: Theme.backgroundAngle
    property color start: Theme.primary
    property color end: Theme.tertiary
    property real tint: Theme.backgroundTint
    readonly property var line: Palette.gradientLine(angle, width, height)

    readonly property real corner: Math.max(0, Math.min(radius, width / 2, height / 2))

    anchors.fill: parent

    // Rounded corners are smoothed by multisampling a layer of device
    // pixels; straight edges need none.
    layer.enabled: corner > 0
    layer.samples: 4
    layer.textureSize.width: Math.ceil(width * Theme.uiScale * Screen.devicePixelRatio)
    layer.textureSize.height: Math.ceil(height * Theme.uiScale * Screen.devicePixelRatio)

    ShapePath {
        strokeWidth: -1
        strokeColor: "transparent"
        fillGradient: LinearGradient {
            x1: fill.line.x1
            y1: fill.line.y1
            x2: fill.line.x2
            y2: fill.line.y2
            GradientStop { position: 0; color: Palette.lerp(fill.base.toString(), fill.start.toString(), fill.tint) }
            GradientStop { position: 0.45; color: fill.base }
            GradientStop { position: 1; color: Palette.lerp(fill.base.toString(), fill.end.toString(), fill.tint) }
        }

        startX: fill.corner
        startY: 0
        PathLine { x: fill.width - fill.corner; y: 0 }
        PathArc { x: fill.width; y: fill.corner; radiusX: fill.corner; radiusY: fill.corner }
        PathLine { x: fill.width; y: fill.height - fill.corner }
        PathArc { x: fill.width - fill.corner; y: fill.height; radiusX: fill.corner; radiusY: fill.corner }
        PathLine { x: fill.corner; y: fill.height }
        PathArc { x: 0; y: fill.height - fill.corner; radiusX: fill.corner; radiusY: fill.corner }
        PathLine { x: 0; y: fill.corner }
        PathArc { x: fill.corner; y: 0; radiusX: fill.corner; radiusY: fill.corner }
    }
}
