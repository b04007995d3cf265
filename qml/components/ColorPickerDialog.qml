import QtQuick
import Tavrine

// Picks one colour on a saturation/value square, a hue bar, an optional
// alpha bar and a hex field, and hands it to the function its opener gave.
// It writes nothing itself; the handlers run after the dialog has closed,
// so a handler may open it again.
Dialog {
    id: picker

    property bool showAlpha: true
    property string defaultColor: ""
    property var pickHandler: null
    property var resetHandler: null

    // The colour being edited; hexText is its textual view, which the user
    // may be typing into.
    property real hue: 0
    property real sat: 0
    property real val: 0
    property real alpha: 1
    readonly property string current: Palette.hsv(hue, sat, val, alpha)
    property string hexText: ""
    readonly property bool valid: Palette.parse(hexText) !== null && (showAlpha || hexText.length === 6)

    function openFor(title, initial, withAlpha, defaultText, pick, reset) {
        picker.title = title;
        showAlpha = withAlpha === true;
        defaultColor = defaultText ? String(defaultText) : "";
        pickHandler = pick ? pick : null;
        resetHandler = reset ? reset : null;
        setHsv(Palette.toHsv(initial === undefined || initial === null ? "" : String(initial)));
        syncHex();
        open();
    }

    function setHsv(c) {
        hue = c.h;
        sat = c.s;
        val = c.v;
        alpha = showAlpha ? c.a : 1;
    }

    function syncHex() {
        hexText = Palette.format(Palette.parse(current), showAlpha).substring(1);
    }

    function typed(text) {
        hexText = text.replace(/[^0-9a-fA-F]/g, "");
        if (valid)
            setHsv(Palette.toHsv(hexText));
    }

    function save() {
        const colour = Palette.format(Palette.parse(hexText), showAlpha);
        const handler = pickHandler;
        close();
        if (handler)
            handler(colour);
    }

    function reset() {
        const handler = resetHandler;
        close();
        if (handler)
            handler();
    }

    function clamp01(v) {
        return Math.max(0, Math.min(1, v));
    }

    // The drag handle: a white ring inside a faint dark one, centred on
    // the item's own position without rounding.
    component Thumb: Item {
        width: 0
        height: 0

        Rectangle {
            x: -10.5
            y: -10.5
            width: 21
            height: 21
            radius: 10.5
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.35)
        }
        Rectangle {
            x: -9
            y: -9
            width: 18
            height: 18
            radius: 9
            color: "transparent"
            border.width: 3
            border.color: "white"
        }
    }

    // A rounded bar to drag along; moved(p) gives where the pointer is, 0 to 1.
    component Bar: Item {
        id: bar

        property Gradient fill
        property bool checker: false
        property real position: 0

        signal moved(real p)

        width: parent ? parent.width : 0
        height: 24

        ColorChip {
            anchors.fill: parent
            visible: bar.checker
            color: "transparent"
            radius: 12
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            gradient: bar.fill
        }
        Thumb {
            objectName: "thumb"
            x: bar.position * bar.width
            y: bar.height / 2
        }
        MouseArea {
            objectName: "barArea"
            x: -6
            width: bar.width + 12
            height: bar.height
            cursorShape: Qt.PointingHandCursor
            function report(mx) {
                bar.moved(picker.clamp01((mx - 6) / Math.max(1, bar.width)));
            }
            onPressed: (mouse) => report(mouse.x)
            onPositionChanged: (mouse) => report(mouse.x)
        }
    }

    cardWidth: 400

    Rectangle {
        id: square
        objectName: "svSquare"
        width: parent ? parent.width : 0
        height: 170
        radius: 14
        color: Palette.hsv(picker.hue, 1, 1)

        Rectangle {
            anchors.fill: parent
            radius: 14
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#FFFFFFFF" }
                GradientStop { position: 1; color: "#00FFFFFF" }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            gradient: Gradient {
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "#FF000000" }
            }
        }
        Thumb {
            objectName: "thumb"
            x: picker.sat * square.width
            y: (1 - picker.val) * square.height
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.CrossCursor
            function report(mx, my) {
                picker.sat = picker.clamp01(mx / Math.max(1, square.width));
                picker.val = 1 - picker.clamp01(my / Math.max(1, square.height));
                picker.syncHex();
            }
            onPressed: (mouse) => report(mouse.x, mouse.y)
            onPositionChanged: (mouse) => report(mouse.x, mouse.y)
        }
    }

    Item { width: 1; height: 6 }
    Bar {
        objectName: "hueBar"
        position: picker.hue / 360
        fill: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#FF0000" }
            GradientStop { position: 1 / 6; color: "#FFFF00" }
            GradientStop { position: 2 / 6; color: "#00FF00" }
            GradientStop { position: 3 / 6; color: "#00FFFF" }
            GradientStop { position: 4 / 6; color: "#0000FF" }
            GradientStop { position: 5 / 6; color: "#FF00FF" }
            GradientStop { position: 1; color: "#FF0000" }
        }
        onMoved: (p) => {
            picker.hue = p * 359.9;
            picker.syncHex();
        }
    }

    Item { objectName: "alphaSpacer"; width: 1; height: 6; visible: picker.showAlpha }
    Bar {
        objectName: "alphaBar"
        visible: picker.showAlpha
        checker: true
        position: picker.alpha
        fill: Gradient {
            orientation: Gradient.Horizontal
            // Transparent in the same colour, so the ramp passes through no grey.
            GradientStop { position: 0; color: Theme.alpha(Palette.hsv(picker.hue, picker.sat, picker.val, 1), 0) }
            GradientStop { position: 1; color: Palette.hsv(picker.hue, picker.sat, picker.val, 1) }
        }
        onMoved: (p) => {
            picker.alpha = p;
            picker.syncHex();
        }
    }

    Item { width: 1; height: 8 }

    Row {
        spacing: 12

        Row {
            anchors.verticalCenter: parent.verticalCenter

            ColorChip {
                objectName: "defaultChip"
                visible: picker.defaultColor !== ""
                width: 32
                height: 36
                color: picker.defaultColor !== "" ? picker.defaultColor : "transparent"
            }
            ColorChip {
                objectName: "currentChip"
                width: 32
                height: 36
                color: picker.current
            }
        }
        TText {
            anchors.verticalCenter: parent.verticalCenter
            text: "#"
            font.family: Theme.mono
            font.pixelSize: 15
            color: Theme.inkMuted
        }
        InlineField {
            id: hexField
            objectName: "hexField"
            anchors.verticalCenter: parent.verticalCenter
            width: 150
            mono: true
            text: picker.hexText
            input.maximumLength: picker.showAlpha ? 8 : 6
            border.color: !picker.valid ? Theme.error
                        : input.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant
            onEdited: (value) => picker.typed(value)
        }
    }

    TText {
        objectName: "defaultLine"
        visible: picker.defaultColor !== ""
        text: Theme.tr("По умолчанию: ", "Default: ") + picker.defaultColor
        font.pixelSize: 12
        color: Theme.inkMuted
    }

    buttons: [
        TextAction {
            objectName: "resetButton"
            visible: picker.resetHandler !== null
            text: Theme.tr("Сбросить", "Reset")
            onClicked: picker.reset()
        },
        TextAction {
            objectName: "cancelButton"
            text: Theme.tr("Отмена", "Cancel")
            onClicked: picker.close()
        },
        PrimaryButton {
            objectName: "saveButton"
            enabled: picker.valid
            text: Theme.tr("Сохранить", "Save")
            onClicked: picker.save()
        }
    ]
}
