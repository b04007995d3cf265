import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The download of a new version: what changed, how far it got and why it
// failed. It opens by itself when a download starts, can be hidden while
// it runs and comes back when a hidden download fails.
Dialog {
    id: dialog
    objectName: "updateDialog"

    readonly property var updater: App.updater
    readonly property bool busy: updater.state === "downloading"
    readonly property bool failed: updater.state === "failed" && opened
    property bool hidden: false
    readonly property string notes: {
        const all = updater.notes || {};
        const own = Theme.ru ? all.ru : all.en;
        if (own)
            return String(own);
        return all.en ? String(all.en) : "";
    }

    title: Theme.tr("Обновление ", "Update ") + updater.version
    cardWidth: 480
    // While nothing downloads (a failure, or a check that ran over it) the
    // user can always close the card.
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape

    Connections {
        target: dialog.updater
        function onChanged() {
            const state = dialog.updater.state;
            if (state === "failed" && dialog.hidden && !dialog.visible)
                dialog.open();
            if (state !== "downloading")
                dialog.hidden = false;
            if (state === "downloading" && !dialog.visible && !dialog.hidden)
                dialog.open();
        }
    }

    TText {
        objectName: "updateIntro"
        width: parent ? parent.width : 0
        text: Theme.tr("Устанавливается новая версия Tavrine. Что изменилось:",
                       "A new version of Tavrine is being installed. What's new:")
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    Flickable {
        id: notesFlick
        objectName: "updateNotes"
        width: parent ? parent.width : 0
        height: Math.min(notesText.implicitHeight, 260)
        visible: dialog.notes !== ""
        clip: true
        contentWidth: width
        contentHeight: notesText.implicitHeight
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: notesFlick.contentHeight > 260 ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        TText {
            id: notesText
            width: notesFlick.width
            text: dialog.notes
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            lineHeight: 1.25
        }
    }

    Column {
        width: parent ? parent.width : 0
        spacing: 6
        visible: dialog.busy || dialog.failed

        Rectangle {
            id: track
            objectName: "updateTrack"
            width: parent.width
            height: 4
            radius: 2
            color: Theme.surfaceContainerHighest
            visible: dialog.busy

            Rectangle {
                objectName: "updateFill"
                height: 4
                radius: 2
                color: Theme.primary
                width: track.width * dialog.updater.progress
                Behavior on width {
                    NumberAnimation { duration: 200 }
                }
            }
        }

        TText {
            objectName: "updateStatus"
            width: parent.width
            font.pixelSize: 12
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: dialog.failed ? Theme.error : Theme.inkMuted
            text: dialog.busy
                  ? Theme.tr("Загрузка… ", "Downloading… ") + Math.floor(dialog.updater.progress * 100 + 0.5) + "%"
                    + Theme.tr(" После загрузки Tavrine перезапустится.", " Tavrine restarts once it's downloaded.")
                  : Theme.tr("Не удалось обновить: ", "Couldn't update: ") + dialog.updater.error
        }
    }

    buttons: [
        TextAction {
            text: Theme.tr("Скрыть", "Hide")
            visible: dialog.busy
            onClicked: {
                dialog.hidden = true;
                dialog.close();
            }
        },
        TextAction {
            text: Theme.tr("Закрыть", "Close")
            visible: !dialog.busy
            onClicked: dialog.close()
        },
        PrimaryButton {
            text: Theme.tr("Повторить", "Retry")
            visible: dialog.failed
            onClicked: App.updater.install()
        }
    ]
}
