import QtQuick
import QtQuick.Shapes
import Tavrine

// The user's palettes, one theme at a time: a live preview of the edited
// theme, the choice of palette and of two-colour mixes, the gradients,
// every colour role, and copying, export, import and reset. Each change is
// one write of the whole `theme_colors` setting; the page keeps nothing
// but which theme it edits.
Page {
    id: page

    // Follows the window's theme until the user picks one in the selector.
    property bool editDark: Theme.dark
    readonly property var colors: Theme.colors
    readonly property var edited: editDark ? colors.dark : colors.light
    readonly property string accent: Theme.systemAccent
    readonly property var scheme: Palette.scheme(edited, editDark, accent)
    // The roles as the palette gives them, without the user's own colours.
    readonly property var bare: {
        const plainCopy = Palette.copyPalette(edited);
        plainCopy.overrides = {};
        return Palette.scheme(plainCopy, editDark, accent);
    }

    readonly property bool solid: edited.base === "TINTED" && edited.seed2 === ""
    readonly property bool customSeed: solid && Palette.SEEDS.indexOf(Palette.normalize(edited.seed)) < 0
    readonly property bool mix: edited.base === "TINTED" && edited.seed2 !== ""
    readonly property bool customMix: mix && !Palette.MIXES.some((pair) => isPair(pair))

    function isPair(pair) {
        return Palette.normalize(edited.seed) === pair[0] && Palette.normalize(edited.seed2) === pair[1];
    }

    function save(c) {
        App.settings.theme_colors = Palette.write(c, false);
    }

    function setPalette(p) {
        const next = { dark: colors.dark, light: colors.light };
        if (editDark)
            next.dark = p;
        else
            next.light = p;
        save(next);
    }

    function changed(fields) {
        const next = Palette.copyPalette(edited);
        for (const key in fields)
            next[key] = fields[key];
        setPalette(next);
    }

    function setColor(role, color) {
        const next = Palette.copyPalette(edited);
        if (color === null || color === undefined || color === "")
            delete next.overrides[role];
        else
            next.overrides[role] = color;
        setPalette(next);
    }

    function paletteCaption() {
        if (edited.base === "NEUTRAL")
            return Theme.tr("Нейтральная", "Neutral");
        if (edited.base === "DYNAMIC")
            return Theme.tr("Цвет акцента системы", "System accent color");
        if (edited.seed2 !== "")
            return Theme.tr("Микс двух цветов", "Two-color mix");
        if (customSeed)
            return Theme.tr("Свой акцент", "Own accent");
        return Theme.tr("Акцент ", "Accent ") + Palette.normalize(edited.seed);
    }

    function pickAccent() {
        picker.openFor(Theme.tr("Цвет акцента", "Accent color"), edited.seed, false, "",
                       (c) => page.setPalette(Palette.plain(page.edited, { base: "TINTED", seed: c })), null);
    }

    // Two pickers in a row; the second opens once the first has closed.
    function pickMix() {
        picker.openFor(Theme.tr("Первый цвет", "First color"), edited.seed, false, "", (first) => {
            Qt.callLater(() => picker.openFor(Theme.tr("Второй цвет", "Second color"),
                                              page.edited.seed2 !== "" ? page.edited.seed2 : first, false, "",
                                              (second) => page.setPalette(Palette.withMix(page.edited, first, second)),
                                              null));
        }, null);
    }

    function pickRole(role, label, overridden) {
        picker.openFor(label, scheme[role], true, Palette.normalize(bare[role]), (c) => page.setColor(role, c),
                       overridden ? () => page.setColor(role, null) : null);
    }

    function copyToOther() {
        const next = { dark: colors.dark, light: colors.light };
        if (editDark)
            next.light = Palette.copyPalette(edited);
        else
            next.dark = Palette.copyPalette(edited);
        save(next);
        App.showMessage(Theme.tr("Скопировано", "Copied"));
    }

    function exportColors() {
        App.copyText(Palette.write(colors, true));
        App.showMessage(Theme.tr("Скопировано", "Copied"));
    }

    function importColors() {
        let text = String(App.clipboardText()).trim();
        // An empty clipboard is no palette, not the default palettes.
        if (text === "")
            text = "-";
        const read = Palette.read(text);
        if (read === null) {
            App.showMessage(Theme.tr("В буфере обмена нет палитры цветов", "There's no color palette in the clipboard"));
            return;
        }
        save(read);
        App.showMessage(Theme.tr("Цвета импортированы", "Colors imported"));
    }

    // A card of swatches that wrap as the width requires, with a caption.
    component SwatchCard: Rectangle {
        id: card

        property string caption
        default property alias swatches: flow.data

        width: parent ? parent.width : 0
        height: flow.height + captionLabel.height + 40
        radius: Theme.cardRadius
        color: Theme.tile

        Flow {
            id: flow
            x: 16
            y: 14
            width: card.width - 32
            spacing: 8
        }

        TText {
            id: captionLabel
            objectName: "caption"
            x: 20
            y: flow.y + flow.height + 10
            width: card.width - 40
            text: card.caption
            color: Theme.inkMuted
        }
    }

    // A round choice: one colour, two halves split diagonally, or a mix.
    component Swatch: Item {
        id: swatch

        property bool selected: false
        property string fill: "#808080"
        property var halves: []
        property var mixOf: []
        property int mixAngle: 135
        property string icon: ""
        property string tooltip: ""
        readonly property bool split: halves.length === 2
        readonly property bool mixed: mixOf.length === 2
        readonly property string under: mixed ? mixOf[0] : split ? halves[1] : fill

        signal clicked()

        width: 44
        height: 44

        Rectangle {
            objectName: "ring"
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            opacity: swatch.selected ? 1 : area.containsMouse ? 0.35 : 0

            Behavior on opacity {
                NumberAnimation { duration: 150 }
            }
        }

        Rectangle {
            id: disc
            objectName: "disc"
            anchors.centerIn: parent
            width: swatch.selected ? 34 : 40
            height: width
            radius: width / 2
            color: swatch.fill

            Behavior on width {
                NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
            }

            // A disc on a disc needs no clip: turned, it still covers the same circle.
            Rectangle {
                anchors.fill: parent
                visible: swatch.split
                radius: width / 2
                rotation: 45
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: swatch.split && swatch.halves[0] ? swatch.halves[0] : "black" }
                    GradientStop { position: 0.499; color: swatch.split && swatch.halves[0] ? swatch.halves[0] : "black" }
                    GradientStop { position: 0.501; color: swatch.split && swatch.halves[1] ? swatch.halves[1] : "white" }
                    GradientStop { position: 1; color: swatch.split && swatch.halves[1] ? swatch.halves[1] : "white" }
                }
            }
            Rectangle {
                anchors.fill: parent
                visible: swatch.mixed
                radius: width / 2
                rotation: swatch.mixAngle - 90
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: swatch.mixed ? swatch.mixOf[0] : "transparent" }
                    GradientStop { position: 1; color: swatch.mixed ? swatch.mixOf[1] : "transparent" }
                }
            }
            // The outline stays over whatever fills the disc.
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.width: 1
                border.color: Theme.alpha(Theme.outline, 0.25)
            }
        }

        MorphIcon {
            objectName: "swatchIcon"
            anchors.centerIn: parent
            width: 18
            height: 18
            visible: swatch.selected || swatch.icon !== ""
            icon: swatch.selected ? "Check" : swatch.icon
            color: Palette.luminance(swatch.under) > 0.45 ? "#1B1B1B" : "#FFFFFF"
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: swatch.clicked()
        }

        Tip {
            shown: area.containsMouse && swatch.tooltip !== ""
            text: swatch.tooltip
        }
    }

    // The edited theme on a few pieces of the program, whichever theme
    // the window shows.
    component Preview: Rectangle {
        id: preview

        readonly property var p: page.edited
        readonly property var c: page.scheme
        readonly property bool accentFlow: p.gradientAccent && page.mix

        width: parent ? parent.width : 0
        height: panel.height + 28
        radius: Theme.cardRadius
        color: c.BACKGROUND
        border.width: 1
        border.color: c.OUTLINE_VARIANT

        BackgroundFill {
            objectName: "previewFill"
            visible: preview.p.gradientBackground
            base: preview.c.BACKGROUND
            radius: Theme.cardRadius
            angle: preview.p.backgroundAngle
            start: preview.c.PRIMARY
            end: preview.c.TERTIARY
            tint: page.editDark ? 0.16 : 0.12
        }

        Rectangle {
            id: panel
            x: 14
            y: 14
            width: preview.width - 28
            height: previewColumn.height + 32
            radius: 18
            color: preview.c.SURFACE

            BackgroundFill {
                visible: preview.p.gradientBackground
                base: preview.c.SURFACE
                radius: 18
                angle: preview.p.backgroundAngle
                start: preview.c.PRIMARY
                end: preview.c.TERTIARY
                tint: page.editDark ? 0.16 : 0.12
            }

            Column {
                id: previewColumn
                x: 16
                y: 16
                width: panel.width - 32
                spacing: 12

                AccentText {
                    objectName: "previewName"
                    width: previewColumn.width
                    text: "Tavrine"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: preview.c.ON_SURFACE
                    gradient: preview.accentFlow
                    from: preview.c.PRIMARY
                    to: preview.c.TERTIARY
                }

                Rectangle {
                    width: previewColumn.width
                    height: 58
                    radius: 14
                    color: preview.c.SURFACE_CONTAINER

                    Rectangle {
                        id: badge
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        width: 32
                        height: 32
                        radius: 8
                        color: preview.c.PRIMARY_CONTAINER

                        MorphIcon {
                            anchors.centerIn: parent
                            width: 18
                            height: 18
                            icon: "Globe"
                            color: preview.c.ON_PRIMARY_CONTAINER
                        }
                    }
                    Column {
                        x: badge.x + badge.width + 12
                        anchors.verticalCenter: parent.verticalCenter

                        TText {
                            text: Theme.tr("Финляндия", "Finland")
                            font.pixelSize: 14
                            color: preview.c.ON_SURFACE
                        }
                        TText {
                            text: "VLESS · Reality"
                            font.family: Theme.mono
                            font.pixelSize: 12
                            color: preview.c.ON_SURFACE_VARIANT
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        Repeater {
                            model: [["42", "PING_GOOD"], ["310", "PING_MEDIUM"], ["900", "PING_BAD"]]

                            TText {
                                required property var modelData
                                text: modelData[0]
                                font.family: Theme.mono
                                font.pixelSize: 12
                                color: preview.c[modelData[1]]
                            }
                        }
                    }
                }

                Row {
                    width: previewColumn.width
                    spacing: 10

                    Item {
                        objectName: "previewPower"
                        width: 44
                        height: 44

                        Rectangle {
                            anchors.fill: parent
                            radius: 22
                            color: preview.c.PRIMARY
                        }
                        Rectangle {
                            anchors.fill: parent
                            visible: preview.accentFlow
                            radius: 22
                            rotation: 45
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: preview.c.PRIMARY }
                                GradientStop { position: 1; color: preview.c.TERTIARY }
                            }
                        }
                        MorphIcon {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            icon: "ShieldCheck"
                            color: preview.c.ON_PRIMARY
                        }
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: connectLabel.implicitWidth + 40
                        height: Theme.buttonHeight
                        radius: height / 2
                        color: preview.c.PRIMARY

                        TText {
                            id: connectLabel
                            anchors.centerIn: parent
                            text: Theme.tr("Подключить", "Connect")
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: preview.c.ON_PRIMARY
                        }
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: chipLabel.implicitWidth + 24
                        height: 30
                        radius: 8
                        color: preview.c.SECONDARY_CONTAINER

                        TText {
                            id: chipLabel
                            anchors.centerIn: parent
                            text: "Reality"
                            font.pixelSize: 13
                            color: preview.c.ON_SECONDARY_CONTAINER
                        }
                    }
                    Item { width: 1; height: 1 }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 32
                        height: 18
                        radius: 9
                        color: preview.c.PRIMARY

                        Rectangle {
                            x: parent.width - 2 - width
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            radius: 7
                            color: preview.c.SURFACE_CONTAINER_LOW
                        }
                    }
                }
            }
        }
    }

    title: Theme.tr("Цвета", "Colors")
    parentTitle: Theme.tr("Настройки", "Settings")

    Preview { objectName: "preview" }

    Item { width: 1; height: 14 }

    Rectangle {
        id: selector
        objectName: "themeSelector"
        width: parent ? parent.width : 0
        height: 40
        radius: 20
        color: Theme.tile

        Rectangle {
            objectName: "selectorHighlight"
            x: page.editDark ? 4 : selector.width / 2
            y: 4
            width: selector.width / 2 - 4
            height: 32
            radius: 16
            color: Theme.primary

            Behavior on x {
                SpringAnimation { spring: 5; damping: 0.5; epsilon: 0.3 }
            }
        }

        Repeater {
            model: [true, false]

            Item {
                id: half
                required property bool modelData
                required property int index

                x: index * selector.width / 2
                width: selector.width / 2
                height: selector.height

                TText {
                    anchors.centerIn: parent
                    text: half.modelData ? Theme.tr("Тёмная", "Dark") : Theme.tr("Светлая", "Light")
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: page.editDark === half.modelData ? Theme.inkOnPrimary : Theme.ink

                    Behavior on color {
                        ColorAnimation { duration: 160 }
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.editDark = half.modelData
                }
            }
        }
    }

    Hint {
        objectName: "themeHint"
        text: page.editDark ? Theme.tr("Настройки ниже меняют только тёмную тему.", "The settings below change the dark theme only.")
                            : Theme.tr("Настройки ниже меняют только светлую тему.", "The settings below change the light theme only.")
    }

    SectionLabel { text: Theme.tr("Палитра", "Palette") }
    SwatchCard {
        objectName: "paletteCard"
        caption: page.paletteCaption()

        Swatch {
            objectName: "neutralSwatch"
            halves: ["#1F1F1F", "#E6E6E6"]
            tooltip: Theme.tr("Нейтральная", "Neutral")
            selected: page.edited.base === "NEUTRAL"
            onClicked: page.setPalette(Palette.plain(page.edited, { base: "NEUTRAL" }))
        }
        Swatch {
            objectName: "systemSwatch"
            visible: page.accent !== ""
            fill: page.accent !== "" ? page.accent : "#808080"
            icon: "Monitor"
            tooltip: Theme.tr("Цвет акцента системы", "System accent color")
            selected: page.edited.base === "DYNAMIC"
            onClicked: page.setPalette(Palette.plain(page.edited, { base: "DYNAMIC" }))
        }
        Repeater {
            model: Palette.SEEDS

            Swatch {
                required property string modelData
                objectName: "seedSwatch"
                fill: modelData
                selected: page.solid && Palette.normalize(page.edited.seed) === modelData
                onClicked: page.setPalette(Palette.plain(page.edited, { base: "TINTED", seed: modelData }))
            }
        }
        Swatch {
            objectName: "ownAccentSwatch"
            fill: page.customSeed ? page.edited.seed : String(Theme.surfaceContainerHighest)
            icon: "Pencil"
            tooltip: Theme.tr("Свой акцент", "Own accent")
            selected: page.customSeed
            onClicked: page.pickAccent()
        }
    }

    SectionLabel { text: Theme.tr("Градиенты", "Gradients") }
    SwatchCard {
        objectName: "mixCard"
        caption: page.mix ? Palette.normalize(page.edited.seed) + " → " + Palette.normalize(page.edited.seed2)
                          : Theme.tr("Без микса", "No mix")

        Repeater {
            model: Palette.MIXES

            Swatch {
                required property var modelData
                objectName: "mixSwatch"
                mixOf: modelData
                selected: page.mix && page.isPair(modelData)
                onClicked: page.setPalette(Palette.withMix(page.edited, modelData[0], modelData[1]))
            }
        }
        Swatch {
            objectName: "ownMixSwatch"
            mixOf: page.customMix ? [page.edited.seed, page.edited.seed2] : []
            fill: String(Theme.surfaceContainerHighest)
            icon: "Pencil"
            tooltip: Theme.tr("Свой микс", "Own mix")
            selected: page.customMix
            onClicked: page.pickMix()
        }
    }

    Item { width: 1; height: 10 }
    Group {
        SwitchRow {
            objectName: "accentGradientRow"
            visible: page.mix
            title: Theme.tr("Градиент акцента", "Accent gradient")
            subtitle: Theme.tr("Кнопка подключения и заголовки разделов", "The connect button and section titles")
            checked: page.edited.gradientAccent
            onToggled: (value) => page.changed({ gradientAccent: value })
        }
        RowDivider { visible: page.mix }
        SwitchRow {
            objectName: "backgroundGradientRow"
            title: Theme.tr("Градиентный фон", "Gradient background")
            checked: page.edited.gradientBackground
            onToggled: (value) => page.changed({ gradientBackground: value })
        }
    }

    Unfold {
        objectName: "angleUnfold"
        shown: page.edited.gradientBackground

        Item { width: 1; height: 10 }
        Group {
            SliderRow {
                objectName: "angleRow"
                title: Theme.tr("Угол градиента", "Gradient angle")
                subtitle: Theme.tr("0° — снизу вверх, 90° — слева направо, 180° — сверху вниз",
                                   "0° bottom to top, 90° left to right, 180° top to bottom")
                from: 0
                to: 359
                suffix: "°"
                value: page.edited.backgroundAngle
                onChanged: (value) => page.changed({ backgroundAngle: value })

                Shape {
                    id: angleDisc
                    objectName: "angleDisc"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 32
                    readonly property var line: Palette.gradientLine(page.edited.backgroundAngle, 32, 32)
                    layer.enabled: true
                    layer.samples: 4

                    ShapePath {
                        strokeWidth: -1
                        strokeColor: "transparent"
                        fillGradient: LinearGradient {
                            x1: angleDisc.line.x1
                            y1: angleDisc.line.y1
                            x2: angleDisc.line.x2
                            y2: angleDisc.line.y2
                            GradientStop { position: 0; color: page.scheme.PRIMARY }
                            GradientStop { position: 1; color: page.scheme.TERTIARY }
                        }
                        startX: 16
                        startY: 0
                        PathArc { x: 16; y: 32; radiusX: 16; radiusY: 16 }
                        PathArc { x: 16; y: 0; radiusX: 16; radiusY: 16 }
                    }

                    MorphIcon {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        icon: "ArrowUp"
                        color: page.scheme.ON_PRIMARY
                        rotation: page.edited.backgroundAngle
                    }
                }
            }
        }
    }

    Repeater {
        model: Palette.GROUPS

        Column {
            id: roleGroup
            required property string modelData

            width: parent ? parent.width : 0

            SectionLabel {
                text: Theme.tr(Palette.GROUP_LABELS[roleGroup.modelData][0], Palette.GROUP_LABELS[roleGroup.modelData][1])
            }
            Group {
                Repeater {
                    model: Palette.rolesOf(roleGroup.modelData)

                    Column {
                        id: roleEntry
                        required property var modelData
                        required property int index

                        width: parent ? parent.width : 0

                        RowDivider { visible: roleEntry.index > 0 }
                        SettingRow {
                            id: roleRow
                            objectName: "role_" + role
                            readonly property string role: roleEntry.modelData[0]
                            readonly property bool overridden: page.edited.overrides !== undefined
                                                               && page.edited.overrides.hasOwnProperty(role)

                            title: Theme.tr(roleEntry.modelData[2], roleEntry.modelData[3])
                            subtitle: Palette.normalize(page.scheme[role])
                                      + (overridden ? Theme.tr("  ·  изменён", "  ·  changed") : "")
                            clickable: true
                            onClicked: page.pickRole(role, title, overridden)

                            Rectangle {
                                objectName: "changedDot"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: roleRow.overridden
                                width: 6
                                height: 6
                                radius: 3
                                color: Theme.primary
                            }
                            ColorChip {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 28
                                height: 28
                                color: page.scheme[roleRow.role]
                            }
                        }
                    }
                }
            }
        }
    }

    SectionLabel { text: Theme.tr("Управление палитрой", "Manage colors") }
    Group {
        NavRow {
            objectName: "copyRow"
            opens: false
            title: page.editDark ? Theme.tr("Скопировать в светлую тему", "Copy to the light theme")
                                 : Theme.tr("Скопировать в тёмную тему", "Copy to the dark theme")
            onClicked: page.copyToOther()
        }
        RowDivider {}
        NavRow {
            objectName: "exportRow"
            opens: false
            title: Theme.tr("Экспорт в буфер обмена", "Export to the clipboard")
            onClicked: page.exportColors()
        }
        RowDivider {}
        NavRow {
            objectName: "importRow"
            opens: false
            title: Theme.tr("Импорт из буфера обмена", "Import from the clipboard")
            onClicked: page.importColors()
        }
        RowDivider {}
        NavRow {
            objectName: "resetThemeRow"
            opens: false
            title: Theme.tr("Сбросить эту тему", "Reset this theme")
            onClicked: page.setPalette(Palette.defaultPalette())
        }
        RowDivider {}
        NavRow {
            objectName: "resetAllRow"
            opens: false
            danger: true
            title: Theme.tr("Сбросить все цвета", "Reset all colors")
            onClicked: resetAll.open()
        }
    }
    Item { width: 1; height: 24 }

    ColorPickerDialog {
        id: picker
        objectName: "colorPicker"
    }

    ConfirmDialog {
        id: resetAll
        objectName: "resetColorsDialog"
        title: Theme.tr("Сбросить цвета обеих тем?", "Reset the colors of both themes?")
        confirmText: Theme.tr("Сбросить", "Reset")
        onConfirmed: App.settings.theme_colors = ""
    }
}
