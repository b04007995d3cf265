import QtQuick
import QtQuick.Window
import Tavrine

// The animated face through which screens show one: the thinking face, or
// the cool one when `cool` is set, in the theme's face colours. Its
// texture follows the interface zoom, and its clock advances by each
// display frame's time while it and its window are shown, so a hidden
// face stands still and costs nothing.
PaintedMemeFace {
    id: face

    textureSize.width: Math.ceil(width * Theme.uiScale)
    textureSize.height: Math.ceil(height * Theme.uiScale)
    colors: Theme.memeColors

    FrameAnimation {
        running: face.visible && (face.Window.window === null || face.Window.window.visible)
        onTriggered: face.time += frameTime * 1000
    }
}
