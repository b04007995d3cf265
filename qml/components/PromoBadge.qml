import QtQuick
import QtQuick.Shapes
import QtQuick.Window
import Tavrine

// The round badge of a promotion card: the logo of the service the card
// links to (its own colours, or its white mark over the card's colours),
// or a globe for any other site. markOf() tells a link's service.
Item {
    id: badge

    property string mark: "globe"
    property var colors: []
    readonly property bool brand: mark !== "globe"
    readonly property bool given: colors !== null && colors !== undefined && colors.length > 0
    readonly property var fill: given ? colors
                                : Theme.accentGradient ? [Theme.primary.toString(), Theme.tertiary.toString()]
                                : [Theme.primary.toString(), Theme.primary.toString()]
    readonly property color ink: mark === "globe" && !given ? Theme.inkOnPrimary : "white"

    // The disc's colour at the fraction t of the way along `fill`.
    function colorAt(t) {
        const n = fill.length;
        if (n === 1)
            return fill[0];
        const at = t * (n - 1);
        const i = Math.min(n - 2, Math.floor(at));
        return Palette.lerp(String(fill[i]), String(fill[i + 1]), at - i);
    }

    // Each service's own domains; a host is the service's when it is one
    // of them or a subdomain of one.
    readonly property var domains: [
        ["telegram", ["t.me", "telegram.org", "telegram.me", "telegram.dog"]],
        ["instagram", ["instagram.com", "instagr.am"]],
        ["whatsapp", ["wa.me", "whatsapp.com"]],
        ["vk", ["vk.com", "vk.ru", "vk.me"]],
        ["youtube", ["youtube.com", "youtu.be"]]
    ]

    function markOf(url) {
        const text = String(url === null || url === undefined ? "" : url);
        if (text.startsWith("tg://"))
            return "telegram";
        const found = /^[A-Za-z]+:\/\/([^\/?#:]*)/.exec(text);
        let host = found ? found[1].toLowerCase() : "";
        if (host.startsWith("www."))
            host = host.substring(4);
        for (const [name, list] of domains) {
            if (host !== "" && list.some(d => host === d || host.endsWith("." + d)))
                return name;
        }
        return "globe";
    }

    implicitWidth: 40
    implicitHeight: 40

    Image {
        objectName: "logo"
        anchors.fill: parent
        visible: badge.brand && !badge.given
        source: visible ? "qrc:/qt/qml/Tavrine/resources/promo/" + badge.mark + ".svg" : ""
        sourceSize.width: 2 * width
        sourceSize.height: 2 * height
        smooth: true
    }

    Rectangle {
        objectName: "disc"
        anchors.fill: parent
        visible: !(badge.brand && !badge.given)
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0; color: badge.colorAt(0) }
            GradientStop { position: 0.25; color: badge.colorAt(0.25) }
            GradientStop { position: 0.5; color: badge.colorAt(0.5) }
            GradientStop { position: 0.75; color: badge.colorAt(0.75) }
            GradientStop { position: 1; color: badge.colorAt(1) }
        }
    }

    Image {
        objectName: "glyph"
        anchors.fill: parent
        visible: badge.brand && badge.given
        source: visible ? "qrc:/qt/qml/Tavrine/resources/promo/" + badge.mark + "_mark.svg" : ""
        sourceSize.width: 2 * width
        sourceSize.height: 2 * height
        smooth: true
    }

    // The globe of the stroke icon set over the middle 14/24 of the badge.
    // The path itself is scaled, not the item: curves and round caps are
    // then flattened at the size they show, not at 24 units. Smoothed by
    // multisampling (no curve renderer here).
    Shape {
        id: globe
        objectName: "globe"
        readonly property real unit: badge.width / 24
        readonly property real factor: unit * 14 / 24

        visible: !badge.brand
        x: 5 * unit
        y: 5 * unit
        width: 24 * factor
        height: 24 * factor
        layer.enabled: visible
        layer.samples: 4
        layer.textureSize.width: Math.ceil(width * Theme.uiScale * Screen.devicePixelRatio)
        layer.textureSize.height: Math.ceil(height * Theme.uiScale * Screen.devicePixelRatio)

        ShapePath {
            fillColor: "transparent"
            strokeColor: badge.ink
            strokeWidth: 2 * globe.factor
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            scale: Qt.size(globe.factor, globe.factor)

            PathSvg {
                path: "M22 12a10 10 0 1 1-20 0 10 10 0 0 1 20 0zM12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20M2 12h20"
            }
        }
    }
}
