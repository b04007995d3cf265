import QtQuick
import Tavrine

// One measured delay: a pill tinted by the delay's quality holding the
// milliseconds (or "Timeout", or "Certificate" when the server's
// certificate was refused, with a hint of what to do), or only a dot in the
// quality colour when the settings or the server's provider ask for it.
Rectangle {
    id: label

    property int value: -1
    property string profileId
    readonly property bool failed: value < 0
    readonly property bool certificate: value === -3
    readonly property alias certificateTip: certificateTip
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
        text: label.certificate ? Theme.tr("Сертификат", "Certificate")
              : label.failed ? Theme.tr("Таймаут", "Timeout") : label.value + Theme.tr(" мс", " ms")
        font.family: Theme.mono
        font.pixelSize: 11
        color: label.failed ? label.tone : Theme.ink
    }

    // Hover only: clicks still reach the row beneath.
    MouseArea {
        id: hover
        anchors.fill: parent
        enabled: label.certificate
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    // A sentence, not a word: wrapped to a card of its own width.
    Tip {
        id: certificateTip
        width: 320
        x: Math.round((label.width - width) / 2)
        contentItem: TText {
            text: certificateTip.text
            font.pixelSize: 12
            color: Theme.inverseInk
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        text: Theme.tr("Не удаётся проверить TLS-сертификат сервера. Если вы доверяете серверу, добавьте SHA-256 его сертификата (pinnedPeerCertSha256) в ссылку или форму сервера.",
                       "The server's TLS certificate can't be verified. If you trust the server, add its certificate's SHA-256 (pinnedPeerCertSha256) to the link or the server form.")
        shown: label.certificate && hover.containsMouse
    }
}
