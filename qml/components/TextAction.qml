import QtQuick
import Tavrine

// The quiet text button of dialogs: muted text, a faint pill under the pointer.
Rectangle {
    id: action

    property string text

    signal clicked()

    implicitWidth: label.implicitWidth + 24
    implicitHeight: 34
    radius: height / 2
    color: area.containsMouse ? Theme.alpha(Theme.ink, 0.06) : "transparent"

    TText {
        id: label
        anchors.centerIn: parent
        text: action.text
        color: Theme.inkMuted
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: action.clicked()
    }
}
