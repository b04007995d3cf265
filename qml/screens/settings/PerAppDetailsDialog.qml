import QtQuick
import Tavrine

// What one list entry matches: its name, its path when one is known, and
// whether it is matched by path or by name. The page changes the list;
// the dialog only says what was chosen.
Dialog {
    id: dialog

    property string entry
    // The entry itself for a path, else a running program's path by that
    // name, else empty.
    property string path
    readonly property string name: {
        const slash = entry.lastIndexOf("/");
        return slash < 0 ? entry : entry.substring(slash + 1);
    }

    signal matchPicked(string mode)
    signal removeClicked()

    title: Theme.tr("Сведения о приложении", "App details")
    cardWidth: 520

    Group {
        NavRow {
            clickable: false
            title: Theme.tr("Имя", "Name")
            value: dialog.name
        }
        RowDivider {}
        NavRow {
            objectName: "pathRow"
            clickable: false
            title: Theme.tr("Путь", "Path")
            value: dialog.path !== "" ? dialog.path : "—"
        }
        RowDivider {}
        DropdownRow {
            objectName: "matchRow"
            title: Theme.tr("Режим сопоставления", "Match mode")
            boxWidth: 160
            options: dialog.path !== "" ? ["path", "name"] : ["name"]
            current: dialog.entry.indexOf("/") >= 0 ? "path" : "name"
            labelOf: (v) => v === "path" ? Theme.tr("По пути", "By path") : Theme.tr("По имени", "By name")
            onPicked: (value) => dialog.matchPicked(value)
        }
    }

    Hint {
        text: Theme.tr("«По пути» совпадает с полным путём программы. «По имени» — только с именем файла, где бы он ни находился.",
                       "'By path' matches the full executable path. 'By name' matches only the file name, regardless of location.")
    }

    buttons: [
        TextAction {
            text: Theme.tr("Удалить из списка", "Remove from list")
            onClicked: dialog.removeClicked()
        },
        PrimaryButton {
            text: Theme.tr("Готово", "Done")
            onClicked: dialog.close()
        }
    ]
}
