import QtQuick
import Tavrine

// A one-line text or number edited in place. The input starts with `text`
// and takes later values of it only while the user is not typing in it;
// the user's edits never write `text` but come out as edited(value).
Rectangle {
    id: field

    property string text
    property string placeholder
    property bool numeric: false
    // Takes the place of the item's own flag: it enables the input and
    // mutes its text.
    property bool enabled: true
    property bool bare: false
    property bool mono: false
    readonly property alias input: input

    signal edited(string value)
    signal accepted()

    implicitWidth: 210
    implicitHeight: Theme.controlHeight
    radius: Theme.controlRadius
    color: bare ? "transparent" : Theme.surfaceContainerLowest
    border.width: bare ? 0 : 1
    border.color: input.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

    Behavior on border.color {
        ColorAnimation { duration: 150 }
    }

    onTextChanged: {
        if (!input.activeFocus)
            input.text = text;
    }

    TextInput {
        id: input
        x: 10
        width: Math.max(0, field.width - 20)
        height: field.height
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        enabled: field.enabled
        selectByMouse: true
        color: field.enabled ? Theme.ink : Theme.inkMuted
        selectionColor: Theme.alpha(Theme.primary, 0.35)
        selectedTextColor: Theme.ink
        font.family: field.mono ? Theme.mono : Theme.font
        font.pixelSize: 13
        validator: field.numeric ? numbers : null

        onTextEdited: field.edited(text)
        onAccepted: field.accepted()

        Component.onCompleted: text = field.text
    }

    RegularExpressionValidator {
        id: numbers
        regularExpression: /-?[0-9]*/
    }

    TText {
        x: 10
        width: Math.max(0, field.width - 20)
        anchors.verticalCenter: parent.verticalCenter
        visible: input.length === 0
        text: field.placeholder
        color: Theme.inkMuted
    }
}
