import QtQuick
import QtQuick.Dialogs
import Tavrine

// Shares a server as a QR code of its link (or its JSON), with copy and
// save; the window opens it with openFor().
Dialog {
    id: dialog

    property string profileId
    property string shareText
    readonly property string qrSource: shareText !== "" ? App.qrImage(shareText) : ""

    function openFor(id, name) {
        profileId = id;
        title = name;
        shareText = App.shareText(id);
        open();
    }

    function copy() {
        App.copyText(shareText);
        App.showMessage(Theme.tr("Скопировано", "Copied"));
    }

    // Writes the code as drawn (white quiet zone included) to a picture file.
    function saveTo(url) {
        const path = App.filePath(url);
        picture.grabToImage((result) => {
            if (result.saveToFile(path))
                App.showMessage(Theme.tr("Сохранено", "Saved"));
            else
                App.showMessage(Theme.tr("Не удалось сохранить картинку", "Couldn't save the picture"));
        });
    }

    cardWidth: 420

    Rectangle {
        id: picture
        objectName: "qrPicture"
        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
        width: 300
        height: 300
        radius: 16
        color: "white"
        visible: dialog.qrSource !== ""

        Image {
            id: code
            objectName: "qrImage"
            anchors.fill: parent
            anchors.margins: 12
            source: dialog.qrSource
            fillMode: Image.PreserveAspectFit
            smooth: false
            cache: false
        }
    }

    TText {
        objectName: "tooLong"
        width: parent ? parent.width : 0
        visible: dialog.shareText !== "" && dialog.qrSource === ""
        text: Theme.tr("Конфигурация слишком длинная для QR-кода. Скопируйте её текстом.",
                       "The configuration is too long for a QR code. Copy it as text.")
        color: Theme.inkMuted
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    TText {
        objectName: "shareText"
        width: parent ? parent.width : 0
        text: dialog.shareText
        color: Theme.inkMuted
        font.family: Theme.mono
        font.pixelSize: 11
        maximumLineCount: 2
        wrapMode: Text.WrapAnywhere
        elide: Text.ElideRight
    }

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        nameFilters: [Theme.tr("Картинки PNG (*.png)", "PNG pictures (*.png)")]
        defaultSuffix: "png"
        onAccepted: dialog.saveTo(selectedFile)
    }

    buttons: [
        TextAction {
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        },
        SecondaryButton {
            objectName: "saveButton"
            text: Theme.tr("Сохранить", "Save")
            enabled: dialog.qrSource !== ""
            onClicked: saveDialog.open()
        },
        PrimaryButton {
            objectName: "copyButton"
            text: Theme.tr("Копировать", "Copy")
            enabled: dialog.shareText !== ""
            onClicked: dialog.copy()
        }
    ]
}
