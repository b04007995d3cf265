import QtQuick
import QtQuick.Window
import Tavrine

// One colour in a small rounded square, over a checkerboard while the
// colour is translucent. The checkerboard is drawn at the interface zoom
// and screen scale, so it stays sharp; an opaque chip is one rectangle.
Item {
    id: chip

    property color color: "transparent"
    property real radius: 8
    readonly property bool translucent: chip.color.a < 1

    implicitWidth: 28
    implicitHeight: 28

    Loader {
        objectName: "checker"
        active: chip.translucent
        sourceComponent: Canvas {
            id: board

            readonly property real pixelScale: Theme.uiScale * Screen.devicePixelRatio

            width: Math.ceil(chip.width * pixelScale)
            height: Math.ceil(chip.height * pixelScale)
            scale: 1 / pixelScale
            transformOrigin: Item.TopLeft

            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.scale(board.width / Math.max(1, chip.width), board.height / Math.max(1, chip.height));
                const r = Math.min(chip.radius, chip.width / 2, chip.height / 2);
                ctx.beginPath();
                ctx.roundedRect(0, 0, chip.width, chip.height, r, r);
                ctx.fillStyle = "#FFFFFF";
                ctx.fill();
                ctx.clip();
                ctx.fillStyle = "#CCCCCC";
                for (let row = 0; row * 6 <= chip.height; ++row) {
                    for (let column = row % 2; column * 6 <= chip.width; column += 2)
                        ctx.fillRect(column * 6, row * 6, 6, 6);
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: chip.radius
        color: chip.color
        border.width: 1
        border.color: Theme.outlineVariant
    }
}
