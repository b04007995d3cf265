import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// Stands over the window while the update manifest doesn't let this
// version connect, until the user quits or starts the download.
Dialog {
    id: dialog
    objectName: "updateGateDialog"

    readonly property var updater: App.updater
    readonly property bool blocked: updater.gate === "blocked"
    readonly property bool canDownload: updater.state === "available" || updater.state === "failed"

    function check() {
        const state = updater.state;
        if (updater.gate !== "" && state !== "downloading" && !visible)
            open();
        if (state === "downloading" && visible)
            close();
    }

    title: blocked ? Theme.tr("Версия заблокирована", "This version is blocked")
                   : Theme.tr("Требуется обновление", "Update required")
    cardWidth: 460
    closePolicy: Popup.NoAutoClose

    Component.onCompleted: check()

    Connections {
        target: dialog.updater
        function onChanged() {
            dialog.check();
        }
    }

    Connections {
        target: App.connection
        function onStatusChanged() {
            const error = App.connection.error;
            if (error === "update-required" || error === "version-blocked")
                dialog.check();
        }
    }

    TText {
        objectName: "updateGateText"
        width: parent ? parent.width : 0
        font.pixelSize: 14
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        text: {
            if (dialog.blocked)
                return Theme.tr("Эта версия Tavrine заблокирована: подключиться с ней нельзя. Установите новую версию или напишите в поддержку.",
                                "This version of Tavrine is blocked and can't connect. Install the new version or write to support.");
            const version = dialog.updater.version;
            return Theme.tr("Эта версия Tavrine больше не подходит для подключения. Обновитесь, чтобы продолжить",
                            "This version of Tavrine can no longer connect. Update to continue")
                   + (version === "" ? "." : Theme.tr(": доступна версия " + version + ".",
                                                      ": version " + version + " is available."));
        }
    }

    buttons: [
        TextAction {
            text: Theme.tr("Выход", "Quit")
            onClicked: App.quit()
        },
        TextAction {
            text: Theme.tr("Поддержка", "Support")
            // A build without a support address has nowhere to send the user.
            visible: dialog.blocked && App.supportMail !== ""
            onClicked: App.openUrl("mailto:" + App.supportMail)
        },
        PrimaryButton {
            text: Theme.tr("Скачать", "Download")
            enabled: dialog.canDownload
            onClicked: {
                dialog.close();
                App.updater.install();
            }
        }
    ]
}
