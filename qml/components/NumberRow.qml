import QtQuick
import Tavrine

// A row with a whole number that can be typed in place or stepped by one
// with the chevrons. Typed text that is no number within from..to is kept
// as typed and sends nothing; the number only changes through the page. A
// step replaces what was typed by the number stepped to.
SettingRow {
    id: row

    property int value: 0
    property int from: 0
    property int to: 65535
    readonly property bool canStepUp: enabled && value < to
    readonly property bool canStepDown: enabled && value > from

    signal changed(int value)

    // A step asks for value ± 1; the field, focused or not, shows what the
    // page keeps, now or when the stored value comes back.
    property bool stepping: false

    function step(by) {
        stepping = true;
        row.changed(row.value + by);
        field.input.text = String(row.value);
    }

    onValueChanged: {
        if (stepping) {
            stepping = false;
            field.input.text = String(value);
        }
    }

    // A base-10 whole number with an optional leading minus, else null.
    function parse(text) {
        if (!/^-?[0-9]+$/.test(text))
            return null;
        const n = parseInt(text, 10);
        return n === 0 ? 0 : n;
    }

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 90
        height: Theme.controlHeight
        radius: Theme.controlRadius
        color: Theme.surfaceContainerLowest
        border.width: 1
        border.color: Theme.outlineVariant

        InlineField {
            id: field
            anchors.verticalCenter: parent.verticalCenter
            width: 66
            bare: true
            numeric: true
            enabled: row.enabled
            text: String(row.value)
            onEdited: (text) => {
                row.stepping = false;
                const n = row.parse(text);
                if (n !== null && n >= row.from && n <= row.to)
                    row.changed(n);
            }
        }

        Column {
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter

            Stepper {
                icon: "ChevronUp"
                opacity: row.canStepUp ? 1 : 0.35
                onStep: {
                    if (row.canStepUp)
                        row.step(1);
                }
            }

            Stepper {
                icon: "ChevronDown"
                opacity: row.canStepDown ? 1 : 0.35
                onStep: {
                    if (row.canStepDown)
                        row.step(-1);
                }
            }
        }
    }

    component Stepper: MorphIcon {
        id: stepper

        signal step()

        width: 18
        height: 14
        color: Theme.inkMuted

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            cursorShape: Qt.PointingHandCursor
            onClicked: stepper.step()
        }
    }
}
