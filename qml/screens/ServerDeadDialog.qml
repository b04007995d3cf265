import QtQuick
import Tavrine

// The server stopped answering (every DNS query through the tunnel failed,
// or requests through the server went unanswered), so the connection was
// ended; offers the fastest other server when the user lets the program
// choose.
Dialog {
    id: dialog

    property string deadId
    // The lost connection carried the system's DNS, which may be what is
    // blocked; the proxy modes never send it through the server.
    property bool dnsThroughTunnel: true

    cardWidth: 460
    title: Theme.tr("Сервер недоступен", "Server unavailable")

    Connections {
        target: App.connection

        function onServerUnreachable(profileId, name) {
            dialog.deadId = profileId;
            dialog.dnsThroughTunnel = App.connection.mode !== "SYSTEM_PROXY" && App.connection.mode !== "PROXY_ONLY";
            dialog.open();
        }
    }

    TText {
        width: parent ? parent.width : 0
        text: dialog.dnsThroughTunnel
              ? Theme.tr("Похоже, выбранный сервер не работает или DNS заблокирован. Попробуйте другой сервер или обратитесь в поддержку.",
                         "The selected server seems to be down, or DNS is blocked. Try another server or contact support.")
              : Theme.tr("Похоже, выбранный сервер не работает: запросы через него остаются без ответа. Попробуйте другой сервер или обратитесь в поддержку.",
                         "The selected server seems to be down: requests through it go unanswered. Try another server or contact support.")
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
            objectName: "anotherButton"
            visible: String(App.settings.connect_to) === "LOWEST_DELAY"
            text: Theme.tr("Подключиться к другому", "Connect to another")
            onClicked: {
                dialog.close();
                App.connectFastestExcept(dialog.deadId);
            }
        }
    ]
}
