import QtQuick
import Tavrine

// A reference of the program's own links, grouped by what they do, for
// scripts, launchers and web pages. A click copies a link exactly as
// listed, placeholders included.
Page {
    id: page

    readonly property var groups: [
        { title: Theme.tr("Запустить VPN-туннель", "Start the tunnel"), links: ["tavrine://connect"] },
        { title: Theme.tr("Остановить VPN-туннель", "Stop the tunnel"), links: ["tavrine://disconnect", "tavrine://close"] },
        { title: Theme.tr("Переключить VPN-туннель", "Toggle the tunnel"), links: ["tavrine://toggle"] },
        { title: Theme.tr("Добавить сервер", "Add a server"), links: ["tavrine://add/{url}"] },
        { title: Theme.tr("Маршрутизация", "Routing"),
          links: ["tavrine://routing/add/{profile}", "tavrine://routing/onadd/{profile}", "tavrine://routing/off"] },
        // Shows the window and starts nothing, so not under starting the tunnel.
        { title: Theme.tr("Показать окно", "Show the window"), links: ["tavrine://open"] }
    ]

    function copy(link) {
        App.copyText(link);
        App.showMessage(Theme.tr("Скопировано", "Copied"));
    }

    title: Theme.tr("URL-схемы", "URL schemes")
    parentTitle: Theme.tr("Настройки", "Settings")

    Repeater {
        model: page.groups

        Column {
            id: linkGroup
            required property var modelData

            width: parent ? parent.width : 0

            SectionLabel { text: linkGroup.modelData.title }
            Group {
                Repeater {
                    model: linkGroup.modelData.links

                    Column {
                        id: link
                        required property string modelData
                        required property int index

                        width: parent ? parent.width : 0

                        RowDivider { visible: link.index > 0 }
                        NavRow {
                            title: link.modelData
                            opens: false
                            onClicked: page.copy(link.modelData)
                        }
                    }
                }
            }
        }
    }

    Hint {
        text: Theme.tr("Щелчок копирует ссылку. Ссылки happ:// тоже открываются в Tavrine.",
                       "Click to copy. happ:// links open in Tavrine as well.")
    }
}
