import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The running programs to choose from, filtered by name or path. The scan
// reads /proc on this thread, so it waits one turn of the event loop and
// the dialog with its loading line shows first.
Dialog {
    id: dialog

    property var processes: []
    property bool loading: false
    property string filter
    readonly property var shown: {
        const query = filter.trim().toLowerCase();
        if (query === "")
            return processes;
        return processes.filter((p) => String(p.name).toLowerCase().indexOf(query) >= 0
                                       || String(p.path).toLowerCase().indexOf(query) >= 0);
    }

    signal picked(var process)

    title: Theme.tr("Выберите приложение", "Select an app")
    cardWidth: 640

    onAboutToShow: {
        loading = true;
        processes = [];
        filter = "";
        field.text = "";
        field.input.text = "";
        scan.restart();
    }
    onOpened: field.input.forceActiveFocus()

    Timer {
        id: scan
        interval: 0
        onTriggered: {
            dialog.processes = App.runningProcesses();
            dialog.loading = false;
        }
    }

    InlineField {
        id: field
        objectName: "filterField"
        width: parent ? parent.width : 0
        height: 40
        placeholder: Theme.tr("Поиск по имени или пути…", "Search by name or path…")
        onEdited: (value) => dialog.filter = value
    }

    Rectangle {
        objectName: "processArea"
        width: parent ? parent.width : 0
        height: 380
        radius: Theme.controlRadius
        color: Theme.tile
        clip: true

        ListView {
            id: list
            objectName: "processList"
            anchors.fill: parent
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.shown

            header: Item {
                width: list.width
                height: visible ? 40 : 0
                visible: dialog.loading || dialog.shown.length === 0

                TText {
                    x: 16
                    width: parent.width - 32
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.loading ? Theme.tr("Загрузка процессов…", "Loading processes…")
                                         : Theme.tr("Подходящих процессов нет", "No matching processes found")
                    color: Theme.inkMuted
                }
            }

            delegate: Column {
                id: process
                required property var modelData

                width: list.width - 12

                AppRow {
                    name: process.modelData.name
                    path: process.modelData.path
                    onClicked: dialog.picked(process.modelData)
                }
                RowDivider {}
            }

            ScrollBar.vertical: ScrollBar {
                id: bar
                objectName: "processScrollBar"
                width: 4
                padding: 0
                contentItem: Rectangle {
                    implicitWidth: 4
                    radius: 2
                    color: Theme.ink
                    opacity: bar.hovered || bar.pressed ? 0.4 : 0.18
                }
            }
        }
    }

    buttons: [
        SecondaryButton {
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        }
    ]
}
