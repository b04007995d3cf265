import QtQuick
import Tavrine

// One measured delay: a pill tinted by the delay's quality holding the
// milliseconds, or a word for what went wrong (a time-out, a refused or
// reset connection, a failed TLS handshake, a refused certificate, a name
// that doesn't resolve) with a hint of what that means; or only a dot in
// the quality colour when the settings or the server's provider ask for it.
Rectangle {
    id: label

    property int value: -1
    property string profileId
    readonly property bool failed: value < 0
    readonly property bool certificate: value === -3
    // The word and the hint of each failure code the tester gives; an
    // unknown code reads as a plain failure.
    readonly property var failure: !failed ? null
        : value === -1 ? { word: Theme.tr("Таймаут", "Timeout"),
                           hint: Theme.tr("Сервер не ответил за время теста. Он может быть выключен или недоступен из вашей сети.",
                                          "The server didn't answer within the test's time-out. It may be down or out of reach from your network.") }
        : value === -3 ? { word: Theme.tr("Сертификат", "Certificate"),
                           hint: Theme.tr("Не удаётся проверить TLS-сертификат сервера. Если вы доверяете серверу, добавьте SHA-256 его сертификата (pinnedPeerCertSha256) в ссылку или форму сервера.",
                                          "The server's TLS certificate can't be verified. If you trust the server, add its certificate's SHA-256 (pinnedPeerCertSha256) to the link or the server form.") }
        : value === -4 ? { word: Theme.tr("Отказ", "Refused"),
                           hint: Theme.tr("Сервер отказал в соединении: по его адресу и порту ничего не слушает.",
                                          "The server refused the connection: nothing listens at its address and port.") }
        : value === -5 ? { word: Theme.tr("Сброс", "Reset"),
                           hint: Theme.tr("Сервер сбросил соединение. Проверьте порт сервера; соединение может обрывать и фильтр по пути.",
                                          "The server reset the connection. Check the server's port; a filter on the way may also cut it.") }
        : value === -7 ? { word: "DNS",
                           hint: Theme.tr("Не удаётся найти адрес сервера по его имени.",
                                          "The server's name can't be resolved to an address.") }
        : { word: Theme.tr("Ошибка", "Error"),
            hint: Theme.tr("Тест не удался. Причина записана в журнале приложения.",
                           "The test failed. The application log says why.") }
    readonly property alias failureTip: failureTip
    // The controller's answers have no change signal; the setting and the
    // stored data they depend on are read so that they are asked again.
    readonly property bool asIcon: (App.settings.ping_result_user, App.dataRevision, App.pingAsIcon(profileId))
    readonly property bool byAvailability: (App.settings.ping_color_user, App.dataRevision,
                                            App.pingByAvailability(profileId))
    readonly property color tone: failed ? Theme.pingBad
                                  : byAvailability || value < 300 ? Theme.pingGood
                                  : value < 800 ? Theme.pingMedium
                                  : Theme.pingBad

    implicitWidth: asIcon ? 10 : text.implicitWidth + 12
    implicitHeight: asIcon ? 10 : text.implicitHeight + 4
    radius: asIcon ? 5 : 6
    color: asIcon ? tone : Theme.alpha(tone, 0.15)

    TText {
        id: text
        objectName: "pingText"
        anchors.centerIn: parent
        visible: !label.asIcon
        text: label.failed ? label.failure.word : label.value + Theme.tr(" мс", " ms")
        font.family: Theme.mono
        font.pixelSize: 11
        color: label.failed ? label.tone : Theme.ink
    }

    // Hover only: clicks still reach the row beneath.
    MouseArea {
        id: hover
        anchors.fill: parent
        enabled: label.failed
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    // A sentence, not a word: wrapped to a card of its own width.
    Tip {
        id: failureTip
        width: 320
        x: Math.round((label.width - width) / 2)
        contentItem: TText {
            text: failureTip.text
            font.pixelSize: 12
            color: Theme.inverseInk
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        text: label.failed ? label.failure.hint : ""
        shown: label.failed && hover.containsMouse
    }
}
