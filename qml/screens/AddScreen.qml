import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Tavrine

// The first launch's full-window card: paste a subscription or servers
// (typed, from the clipboard, or from a dropped or picked file), or skip.
Item {
    id: card

    signal submitted(string text)
    signal skipped()

    function submit() {
        const text = field.text.trim();
        if (text !== "")
            submitted(text);
    }

    function takeFile(url) {
        const text = App.importFile(url);
        if (text.trim() !== "")
            field.text = text.trim();
    }

    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: (event) => {
            if (event.hasUrls && event.urls.length > 0) {
                card.takeFile(event.urls[0]);
                event.acceptProposedAction();
            }
        }
    }

    FileDialog {
        id: fileDialog
        fileMode: FileDialog.OpenFile
        nameFilters: [Theme.tr("Конфигурации и картинки (*.json *.txt *.conf *.png *.jpg *.jpeg *.webp *.bmp)",
                               "Configurations and pictures (*.json *.txt *.conf *.png *.jpg *.jpeg *.webp *.bmp)"),
                      Theme.tr("Все файлы (*)", "All files (*)")]
        onAccepted: card.takeFile(selectedFile)
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 560)
        spacing: 16

        TText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Theme.tr("Добро пожаловать в Tavrine", "Welcome to Tavrine")
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }

        TText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Theme.tr("Вставьте ссылку на подписку или серверы, чтобы начать.",
                           "Paste a subscription link or servers to begin.")
            color: Theme.inkMuted
            font.pixelSize: 14
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        Rectangle {
            width: parent.width
            height: 56
            radius: Theme.tileRadius
            color: Theme.surfaceContainerLowest
            border.width: 1
            border.color: field.activeFocus || drop.containsDrag ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

            TextField {
                id: field
                objectName: "pasteField"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: TextInput.AlignVCenter
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: 14
                placeholderText: "https://…"
                placeholderTextColor: Theme.inkMuted
                background: null
                Keys.onReturnPressed: (event) => {
                    if (event.modifiers & Qt.ShiftModifier)
                        event.accepted = false;
                    else
                        card.submit();
                }
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            SecondaryButton {
                objectName: "pasteButton"
                text: Theme.tr("Вставить", "Paste")
                icon: "Clipboard"
                onClicked: field.text = App.clipboardText().trim()
            }

            SecondaryButton {
                objectName: "fileButton"
                text: Theme.tr("Из файла", "From a file")
                icon: "FileText"
                onClicked: fileDialog.open()
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            TextAction {
                text: Theme.tr("Пропустить", "Skip")
                onClicked: card.skipped()
            }

            PrimaryButton {
                text: Theme.tr("Продолжить", "Continue")
                enabled: field.text.trim() !== ""
                onClicked: card.submit()
            }
        }
    }
}
