import QtQuick
import Tavrine

// Traffic-intercepting tools are running beside the tunnel: lists them as
// the controller finds them and offers to unload them.
Dialog {
    id: dialog

    cardWidth: 480
    title: Theme.tr("Обнаружено конфликтующее ПО", "Conflicting software detected")

    Connections {
        target: App

        function onInterceptorFound() {
            dialog.open();
        }

        function onInterceptorChanged() {
            if (App.interceptor === "")
                dialog.close();
        }
    }

    TText {
        width: parent ? parent.width : 0
        text: Theme.tr("Эти программы перехватывают трафик и мешают VPN, соединение может пропадать:",
                       "These programs intercept traffic and interfere with the VPN, the connection may drop:")
        color: Theme.inkMuted
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    Repeater {
        model: App.interceptorPrograms

        TText {
            required property string modelData
            objectName: "programLine"
            width: parent ? parent.width : 0
            leftPadding: 8
            text: "\u2022  " + modelData
        }
    }

    TText {
        width: parent ? parent.width : 0
        text: Theme.tr("Рекомендуем выгрузить их перед использованием Tavrine.",
                       "We recommend unloading them before using Tavrine.")
        color: Theme.inkMuted
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            objectName: "closeButton"
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        },
        PrimaryButton {
            objectName: "unloadButton"
            text: Theme.tr("Выгрузить процессы", "Unload processes")
            // Closed first: the toast tells how it ended.
            onClicked: {
                dialog.close();
                App.stopInterceptors();
            }
        }
    ]
}
