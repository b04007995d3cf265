import QtQuick
import Tavrine

// The core could not open one of its fixed local ports: names the program
// that holds it, when known, and offers to end it or to try again.
Dialog {
    id: dialog

    property int port: 0
    property string owner
    // A real so that any 64-bit process id fits.
    property real pid: 0
    property string path
    // Why the last "End it" failed.
    property string failure

    function endOwner() {
        const reason = App.connection.killPortOwner(dialog.pid);
        if (reason === "")
            dialog.close();
        else
            dialog.failure = reason;
    }

    cardWidth: 480
    title: Theme.tr("Порт %1 занят", "Port %1 is taken").arg(String(port))

    Connections {
        target: App.connection

        function onPortBusy(port, name, pid, path) {
            dialog.port = port;
            dialog.owner = name;
            dialog.pid = pid;
            dialog.path = path;
            dialog.failure = "";
            dialog.open();
        }
    }

    Column {
        width: parent ? parent.width : 0
        spacing: 10

        TText {
            objectName: "leadLine"
            width: parent.width
            text: dialog.owner !== ""
                  ? Theme.tr("Ядро не смогло открыть этот порт. Его занимает:",
                             "The core couldn't open this port. It's taken by:")
                  : Theme.tr("Ядро не смогло открыть этот порт. Не удалось определить, какая программа его занимает.",
                             "The core couldn't open this port. Couldn't tell which program has it.")
            color: Theme.inkMuted
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }

        TText {
            objectName: "ownerLine"
            width: parent.width
            visible: dialog.owner !== ""
            text: dialog.owner + " (PID " + String(dialog.pid) + ")" + (dialog.path !== "" ? "\n" + dialog.path : "")
            font.family: Theme.mono
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideNone
        }

        TText {
            objectName: "failureLine"
            width: parent.width
            visible: dialog.failure !== ""
            text: Theme.tr("Не удалось завершить: %1", "Couldn't end it: %1").arg(dialog.failure)
            color: Theme.error
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
    }

    buttons: [
        TextAction {
            objectName: "cancelButton"
            text: Theme.tr("Отмена", "Cancel")
            onClicked: dialog.close()
        },
        TextAction {
            objectName: "endButton"
            visible: dialog.pid > 0
            text: Theme.tr("Завершить принудительно", "End it")
            onClicked: dialog.endOwner()
        },
        PrimaryButton {
            objectName: "retryButton"
            text: Theme.tr("Повторить", "Retry")
            onClicked: {
                dialog.close();
                App.connection.connectSelected();
            }
        }
    ]
}
