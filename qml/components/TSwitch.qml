import QtQuick
import Tavrine

// A compact on/off switch: a small thumb when off, a larger one when on.
// It never changes `checked` itself; a click, Space or the accessibility
// press asks for the opposite state through toggled().
Item {
    id: control

    property bool checked: false
    property real progress: checked ? 1 : 0

    signal toggled(bool value)

    function request() {
        if (enabled)
            toggled(!checked);
    }

    implicitWidth: 32
    implicitHeight: 18
    opacity: enabled ? 1 : 0.4
    activeFocusOnTab: true

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: request()

    Keys.onSpacePressed: (event) => {
        event.accepted = true;
        request();
    }

    Behavior on progress {
        NumberAnimation { duration: 180; easing.type: Easing.InOutCubic }
    }

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: control.checked ? Theme.primary : Theme.outline

        Behavior on color {
            ColorAnimation { duration: 180 }
        }
    }

    Rectangle {
        id: thumb
        objectName: "switchThumb"

        readonly property real diameter: 10 + 4 * control.progress

        x: control.height / 2 + (control.width - control.height) * control.progress - diameter / 2
        width: diameter
        height: diameter
        radius: diameter / 2
        anchors.verticalCenter: parent.verticalCenter
        anchors.alignWhenCentered: false
        color: Theme.surfaceContainerLow
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: height / 2
        color: "transparent"
        border.width: control.activeFocus ? 1 : 0
        border.color: Theme.primary
    }

    MouseArea {
        anchors.fill: parent
        enabled: control.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: control.toggled(!control.checked)
    }
}
