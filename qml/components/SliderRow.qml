import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// A row with a slider over whole numbers and the number with its unit.
// The label shows the page's `value`; a move of the slider only asks for
// a new one through changed(value).
SettingRow {
    id: row

    property int value: 0
    property int from: 0
    property int to: 100
    property string suffix

    signal changed(int value)

    Slider {
        id: slider
        objectName: "slider"
        anchors.verticalCenter: parent.verticalCenter
        width: 160
        from: row.from
        to: row.to
        stepSize: 1
        snapMode: Slider.SnapAlways
        value: row.value
        onMoved: row.changed(Math.round(value))

        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.availableWidth
            height: 4
            radius: 2
            color: Theme.surfaceContainerHighest

            Rectangle {
                width: slider.visualPosition * parent.width
                height: parent.height
                radius: 2
                color: Theme.primary
            }
        }

        handle: Rectangle {
            // The style's own handle size, so the slider keeps the style's
            // height; what is drawn is the smaller circle.
            implicitWidth: 28
            implicitHeight: 28
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.pressed ? 18 : 16
            height: width
            radius: width / 2
            color: Theme.primary

            Behavior on width {
                NumberAnimation { duration: 100 }
            }
        }
    }

    TText {
        anchors.verticalCenter: parent.verticalCenter
        width: 56
        text: row.value + " " + row.suffix
        color: Theme.inkMuted
    }
}
