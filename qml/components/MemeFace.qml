import QtQuick
import QtQuick.Window

// The animated face through which screens show one: the thinking face, or
// the cool one when `cool` is set. Its clock advances by each frame's time
// while it and its window are shown. The faces are switched off
// (Theme.memes), so nothing creates one yet and the painted face item is
// not part of the program; this keeps the type its users name.
Item {
    id: face

    property bool cool: false
    property real time: 0

    FrameAnimation {
        running: face.visible && face.Window.window !== null && face.Window.window.visible
        onTriggered: face.time += frameTime * 1000
    }
}
