import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// Why a pasted or entered text gave no server, with a look at what was
// imported. Closes by itself a while after opening unless the pointer
// rests on the card's content.
Dialog {
    id: dialog

    property string reason
    property string pasted
    // How long the card stays without the pointer on it; tests shorten it.
    property int closeMs: 4000
    readonly property alias clipboardView: clipboardView
    readonly property alias hovered: hover.hovered

    cardWidth: 440
    title: Theme.tr("Не удалось добавить", "Couldn't add")

    onOpened: closeTimer.restart()
    onClosed: closeTimer.stop()

    Connections {
        target: App

        function onImportFailed(reason, text) {
            dialog.reason = reason;
            dialog.pasted = text;
            dialog.open();
        }
    }

    Timer {
        id: closeTimer
        interval: dialog.closeMs
        onTriggered: {
            if (hover.hovered)
                closeTimer.restart();
            else
                dialog.close();
        }
    }

    // Over the content column only: the padding ring around it does not
    // keep the card open.
    HoverHandler {
        id: hover
        parent: dialog.contentItem
    }

    TText {
        objectName: "reasonText"
        width: parent ? parent.width : 0
        text: dialog.reason
        color: Theme.inkMuted
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            objectName: "helpButton"
            // No documentation page in this build: nothing to offer.
            visible: App.docsUrl !== ""
            text: Theme.tr("Справка", "Help")
            onClicked: App.openUrl(App.docsUrl)
        },
        TextAction {
            objectName: "showButton"
            visible: dialog.pasted !== ""
            text: Theme.tr("Показать буфер обмена", "Show the clipboard")
            onClicked: {
                closeTimer.stop();
                clipboardView.open();
            }
        }
    ]

    Dialog {
        id: clipboardView
        objectName: "clipboardView"

        cardWidth: 560
        title: Theme.tr("Буфер обмена", "Clipboard")
        // The view belongs to the card under it: both go together.
        onAboutToHide: dialog.close()

        Rectangle {
            width: parent ? parent.width : 0
            height: 240
            radius: Theme.controlRadius
            color: Theme.surfaceContainerLowest
            border.width: 1
            border.color: Theme.outlineVariant

            ScrollView {
                anchors.fill: parent
                anchors.margins: 2

                TextArea {
                    id: pastedArea
                    objectName: "pastedArea"
                    text: dialog.pasted
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.ink
                    selectionColor: Theme.alpha(Theme.primary, 0.35)
                    font.family: Theme.mono
                    font.pixelSize: 13
                    background: null
                }
            }
        }

        buttons: [
            TextAction {
                objectName: "copyButton"
                text: Theme.tr("Копировать", "Copy")
                onClicked: {
                    App.copyText(dialog.pasted);
                    App.showMessage(Theme.tr("Скопировано", "Copied"));
                }
            },
            PrimaryButton {
                objectName: "closeButton"
                text: Theme.tr("Закрыть", "Close")
                onClicked: clipboardView.close()
            }
        ]
    }
}
