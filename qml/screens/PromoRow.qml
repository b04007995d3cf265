import QtQuick
import QtQuick.Window
import Tavrine

// The promotion cards above the server list: each a badge or round
// picture, a title, a subtitle and a chevron; a click opens the card's
// link with the desktop's handler. One card fills the row; more share it
// two at a time and scroll sideways. Without cards the row takes no room.
ListView {
    id: row

    readonly property var cards: (App.promo && App.promo.cards) ? App.promo.cards : []
    readonly property real cardWidth: cards.length <= 1 ? width : Math.max(240, (width - 10) / 2)

    function textOf(map) {
        if (!map)
            return "";
        const pick = (key) => (typeof map[key] === "string" ? map[key] : "");
        let text = pick(Theme.ru ? "ru" : "en");
        if (text === "")
            text = pick("");
        if (text === "")
            text = pick("en");
        if (text === "") {
            const keys = Object.keys(map).sort();
            if (keys.length > 0)
                text = pick(keys[0]);
        }
        return text;
    }

    function defaultTitle(mark) {
        switch (mark) {
        case "telegram":
            return Theme.tr("Подпишитесь на канал", "Subscribe to the channel");
        case "instagram":
            return Theme.tr("Подпишитесь в Instagram", "Follow on Instagram");
        case "whatsapp":
            return Theme.tr("Присоединяйтесь в WhatsApp", "Join on WhatsApp");
        case "vk":
            return Theme.tr("Вступайте в группу ВКонтакте", "Join on VK");
        case "youtube":
            return Theme.tr("Подпишитесь на YouTube-канал", "Subscribe on YouTube");
        default:
            return Theme.tr("Посетите сайт", "Visit the website");
        }
    }

    function shortUrl(url) {
        let text = String(url || "");
        if (text.startsWith("https://")) {
            text = text.substring(8);
            if (text.endsWith("/"))
                text = text.substring(0, text.length - 1);
        }
        return text;
    }

    orientation: ListView.Horizontal
    spacing: 10
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    height: cards.length > 0 ? 64 : 0
    visible: cards.length > 0
    model: cards

    // A vertical wheel over the row moves it sideways.
    WheelHandler {
        orientation: Qt.Vertical
        property: "contentX"
        rotationScale: -1
        onWheel: row.returnToBounds()
    }

    PromoBadge {
        id: markReader
        visible: false
    }

    delegate: Rectangle {
        id: card

        required property var modelData
        readonly property string mark: modelData.mark ? modelData.mark : markReader.markOf(modelData.url || "")
        readonly property real pixelScale: Theme.uiScale * Screen.devicePixelRatio

        width: row.cardWidth
        height: 64
        radius: Theme.cardRadius
        color: hover.containsMouse ? Theme.tileHover : Theme.tile

        Behavior on color {
            ColorAnimation { duration: 120 }
        }

        PromoBadge {
            id: badge
            x: 14
            width: 40
            height: 40
            anchors.verticalCenter: parent.verticalCenter
            mark: card.mark
            colors: card.modelData.colors || []
            visible: picture.status !== Image.Ready
        }

        // The picture cut to a circle: a layer masked by a round shape.
        Image {
            id: picture
            objectName: "picture"
            anchors.fill: badge
            source: card.modelData.image || ""
            asynchronous: true
            sourceSize.width: 80
            sourceSize.height: 80
            fillMode: Image.PreserveAspectCrop
            visible: status === Image.Ready
            layer.enabled: visible && GraphicsInfo.api !== GraphicsInfo.Software
            layer.textureSize.width: Math.ceil(width * card.pixelScale)
            layer.textureSize.height: Math.ceil(height * card.pixelScale)
            layer.effect: ShaderEffect {
                property Item maskSource: circle
                fragmentShader: "qrc:/qt/qml/Tavrine/shaders/accentmask.frag.qsb"
            }
        }

        Rectangle {
            id: circle
            anchors.fill: badge
            visible: false
            radius: 20
            color: "black"
            layer.enabled: true
            layer.smooth: true
            layer.textureSize.width: Math.ceil(width * card.pixelScale)
            layer.textureSize.height: Math.ceil(height * card.pixelScale)
        }

        Column {
            anchors.left: badge.right
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            TText {
                objectName: "cardTitle"
                width: parent.width
                font.pixelSize: 14
                font.weight: Font.DemiBold
                text: {
                    const t = row.textOf(card.modelData.title);
                    return t !== "" ? t : row.defaultTitle(card.mark);
                }
            }

            TText {
                objectName: "cardSubtitle"
                width: parent.width
                font.pixelSize: 12
                color: Theme.inkMuted
                text: {
                    const t = row.textOf(card.modelData.subtitle);
                    return t !== "" ? t : row.shortUrl(card.modelData.url);
                }
            }
        }

        MorphIcon {
            id: chevron
            width: 18
            height: 18
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            icon: "ChevronRight"
            color: Theme.inkMuted
        }

        MouseArea {
            id: hover
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: Qt.openUrlExternally(card.modelData.url)
        }
    }
}
