import QtQuick
import Tavrine

// Another program's network filter sends the tunnel's own connections back
// into it: names the program and the files to add to its exceptions.
Dialog {
    id: dialog

    property string product
    property string file
    property var files: []

    readonly property string pathsText: (dialog.files || []).join("\n")

    cardWidth: 520
    title: Theme.tr("Обнаружен перехват трафика", "Traffic interception found")

    Connections {
        target: App.connection

        function onTrafficIntercepted(product, file, ourFiles) {
            dialog.product = product;
            dialog.file = file;
            dialog.files = ourFiles;
            dialog.open();
        }
    }

    TText {
        objectName: "interceptionText"
        width: parent ? parent.width : 0
        // One pass, so that a name holding "%2" stays as it is.
        text: Theme.tr("%1 (%2) перехватывает соединения Tavrine и отправляет их обратно в TUN, трафик может не доходить до сервера. Если интернет не работает, добавьте эти файлы в исключения сетевого фильтра %1 и переподключитесь:",
                       "%1 (%2) intercepts Tavrine's connections and sends them back into the TUN, so traffic may not reach the server. If the internet doesn't work, add these files to %1's network filter exceptions and reconnect:")
              .replace(/%([12])/g, (marker, n) => n === "1" ? dialog.product : dialog.file)
        color: Theme.inkMuted
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    TText {
        objectName: "pathsText"
        width: parent ? parent.width : 0
        text: dialog.pathsText
        font.family: Theme.mono
        wrapMode: Text.WrapAnywhere
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            objectName: "closeButton"
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        },
        PrimaryButton {
            objectName: "copyButton"
            text: Theme.tr("Копировать пути", "Copy the paths")
            onClicked: {
                App.copyText(dialog.pathsText);
                App.showMessage(Theme.tr("Пути скопированы", "Paths copied"));
            }
        }
    ]
}
