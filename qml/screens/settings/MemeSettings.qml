import QtQuick
import Tavrine

// The emoji faces' three uses and their colours: the stock ones, the
// theme's or the user's own per part. Every control shows the stored
// settings and every action stores at once; the previews follow through
// the theme. While the faces are switched off nothing leads here.
Page {
    id: page

    readonly property string mode: Theme.settingText("meme_face_color")
    readonly property bool changed: Palette.writeMemeColors(Theme.memeOwnColors)
                                    !== Palette.writeMemeColors(Palette.MEME_ORIGINAL)
    readonly property var parts: [
        Theme.tr("Лицо", "Face"),
        Theme.tr("Глаза, брови и рот", "Eyes, brows and mouth"),
        Theme.tr("Рука 🤔", "Hand 🤔"),
        Theme.tr("Очки 😎", "Glasses 😎"),
        Theme.tr("Перчатка 😎", "Glove 😎")
    ]

    function setPart(index, color) {
        const colours = Theme.memeOwnColors.slice();
        colours[index] = color;
        App.settings.meme_colors = Palette.writeMemeColors(colours);
    }

    function pickPart(index) {
        const own = Theme.memeOwnColors[index];
        const stock = Palette.MEME_ORIGINAL[index];
        picker.openFor(parts[index], own, false, stock, (c) => page.setPart(index, c),
                       Palette.normalize(own) !== Palette.normalize(stock) ? () => page.setPart(index, stock) : null);
    }

    title: Theme.tr("Мем-настройки", "Meme settings")
    parentTitle: Theme.tr("Настройки", "Settings")

    SectionLabel { text: Theme.tr("Мем-настройки", "Meme settings") }
    Group {
        SwitchRow {
            title: Theme.tr("🤔 при проверке задержки", "🤔 in delay tests")
            subtitle: Theme.tr("Пока идёт замер, вместо шара крутится задумчивый смайлик.",
                               "While delays are measured the thinking emoji spins instead of the orb.")
            checked: App.settings.meme_ping_face === true
            onToggled: (value) => App.settings.meme_ping_face = value
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("Лицо «хмм» в трее", "Hmm face in the system tray")
            subtitle: Theme.tr("Выключено: в трее щит. Зелёный цвет означает, что VPN подключён.",
                               "Off: the tray shows the shield. Green means the VPN is connected.")
            checked: App.settings.meme_tile_face === true
            onToggled: (value) => App.settings.meme_tile_face = value
        }
        RowDivider {}
        SwitchRow {
            title: Theme.tr("😎 на кнопке подключения", "😎 on the connection button")
            subtitle: Theme.tr("При включённом VPN вместо щита показывается анимированный смайлик.",
                               "Show an animated emoji instead of the shield while the VPN is connected.")
            checked: App.settings.meme_connected_face === true
            onToggled: (value) => App.settings.meme_connected_face = value
        }
    }

    SectionLabel { text: Theme.tr("Цвета смайликов", "Emoji colours") }
    Item {
        width: parent ? parent.width : 0
        height: faces.height + 12

        Row {
            id: faces
            spacing: 16

            MemeFace {
                objectName: "thinkingPreview"
                width: 72
                height: 72
            }
            MemeFace {
                objectName: "coolPreview"
                width: 72
                height: 72
                cool: true
            }
        }
    }
    Group {
        RadioRow {
            title: Theme.tr("Родные цвета", "Original colours")
            selected: page.mode !== "THEME" && page.mode !== "CUSTOM"
            onClicked: App.settings.meme_face_color = "ORIGINAL"
        }
        RowDivider {}
        RadioRow {
            title: Theme.tr("Цвет темы", "Theme colour")
            selected: page.mode === "THEME"
            onClicked: App.settings.meme_face_color = "THEME"
        }
        RowDivider {}
        RadioRow {
            title: Theme.tr("Свои цвета", "Own colours")
            selected: page.mode === "CUSTOM"
            onClicked: App.settings.meme_face_color = "CUSTOM"
        }
    }
    Hint {
        text: Theme.tr("«Цвет темы» раскрашивает смайлики в цвета темы («Настройки → Цвета»). «Свои цвета» — свой цвет для каждой части.",
                       "“Theme colour” paints the emoji in the theme's colours (Settings → Colors). “Own colours” lets you choose a colour for each part.")
    }

    Column {
        objectName: "ownColours"
        width: parent ? parent.width : 0
        visible: page.mode === "CUSTOM"

        Item { width: 1; height: 8 }
        Group {
            Repeater {
                model: page.parts

                Column {
                    id: part
                    required property string modelData
                    required property int index

                    width: parent ? parent.width : 0

                    RowDivider { visible: part.index > 0 }
                    SettingRow {
                        objectName: "part" + part.index
                        title: part.modelData
                        clickable: true
                        onClicked: page.pickPart(part.index)

                        ColorChip {
                            anchors.verticalCenter: parent.verticalCenter
                            color: Theme.memeOwnColors[part.index]
                        }
                    }
                }
            }
            RowDivider {}
            NavRow {
                objectName: "backToOriginal"
                opens: false
                enabled: page.changed
                clickable: page.changed
                title: Theme.tr("Вернуть родные цвета", "Back to original colours")
                onClicked: App.settings.meme_colors = ""
            }
        }
    }
    Item { width: 1; height: 24 }

    ColorPickerDialog {
        id: picker
        objectName: "colorPicker"
    }
}
