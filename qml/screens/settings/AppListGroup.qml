import QtQuick
import Tavrine

// One list of programs as a card: a row per entry, then the add row whose
// menu offers the running processes or a file. The card only reports what
// was asked for; the page owns the list and its setting.
Group {
    id: group

    property var entries: []

    signal entryClicked(string entry)
    signal pickProcess()
    signal browse()

    function displayName(entry) {
        const slash = entry.lastIndexOf("/");
        return slash < 0 ? entry : entry.substring(slash + 1);
    }

    Repeater {
        model: group.entries

        Column {
            id: entryRow
            required property string modelData

            width: parent ? parent.width : 0

            AppRow {
                readonly property bool byPath: entryRow.modelData.indexOf("/") >= 0
                name: group.displayName(entryRow.modelData)
                path: byPath ? entryRow.modelData : ""
                subtitle: byPath ? entryRow.modelData : Theme.tr("По имени", "By name")
                onClicked: group.entryClicked(entryRow.modelData)
            }
            RowDivider {}
        }
    }

    AppRow {
        id: addRow
        objectName: "addRow"
        name: Theme.tr("Добавить…", "Add…")
        glyph: "SquarePlus"
        muted: true
        onClicked: (clickX) => {
            addMenu.x = Math.min(clickX, addRow.width - addMenu.width);
            addMenu.toggle();
        }

        AppMenu {
            id: addMenu
            objectName: "addMenu"
            minWidth: 220
            y: addRow.height - 8

            MenuEntry {
                text: Theme.tr("Из списка процессов", "From running processes")
                icon: "Activity"
                onTriggered: {
                    addMenu.close();
                    group.pickProcess();
                }
            }
            MenuDivider {}
            MenuEntry {
                text: Theme.tr("Выбрать…", "Browse…")
                icon: "FileText"
                onTriggered: {
                    addMenu.close();
                    group.browse();
                }
            }
        }
    }
}
