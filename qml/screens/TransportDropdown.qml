import QtQuick
import Tavrine

// How traffic is captured: the tunnel mode and, in TUN mode, who provides
// the TUN. Its menu switches the system proxy and the TUN independently
// (both on is MIXED), picks the TUN provider and flips the local DNS
// option. The mode changes only through App.setTunnelMode, which also
// reconnects a running connection.
Item {
    id: box

    readonly property string mode: String(App.settings.desktop_tunnel_mode)
    readonly property bool usesTun: mode === "TUN" || mode === "MIXED"
    readonly property bool setsProxy: mode === "SYSTEM_PROXY" || mode === "MIXED"
    readonly property string provider: {
        const p = App.settings.desktop_tun_provider;
        return p ? String(p) : "ENGINE";
    }
    property alias menu: menu

    // Each pick acts on the switches as they stood when the menu was used.
    function pickProxy() {
        App.setTunnelMode(usesTun, !setsProxy);
    }

    function pickProvider(value) {
        const tunOn = usesTun;
        const proxyOn = setsProxy;
        if (tunOn && provider === value) {
            App.setTunnelMode(false, proxyOn);
            return;
        }
        App.settings.desktop_tun_provider = value;
        if (!tunOn)
            App.setTunnelMode(true, proxyOn);
    }

    function pickLocalDns() {
        App.settings.local_dns = !(App.settings.local_dns === true);
    }

    implicitHeight: Theme.controlHeight

    Rectangle {
        anchors.fill: parent
        radius: Theme.controlRadius
        color: Theme.surfaceContainerHighest
    }

    Row {
        x: 12
        width: chevron.x - x
        anchors.verticalCenter: parent.verticalCenter
        clip: true

        TText {
            id: modeLabel
            objectName: "modeLabel"
            width: Math.min(implicitWidth, parent.width)
            text: box.mode === "TUN" ? "TUN"
                  : box.mode === "MIXED" ? Theme.tr("Смешанный", "Mixed")
                  : box.mode === "SYSTEM_PROXY" ? Theme.tr("Прокси", "Proxy")
                  : Theme.tr("Только локальный прокси", "Local proxy only")
            font.weight: box.mode === "TUN" ? Font.DemiBold : Font.Normal
            color: box.mode === "PROXY_ONLY" ? Theme.inkMuted : Theme.ink
        }

        TText {
            objectName: "providerLabel"
            visible: box.mode === "TUN"
            width: Math.min(implicitWidth, parent.width - modeLabel.width)
            text: " - " + Theme.tunProviderName(box.provider)
            color: Theme.inkMuted
        }
    }

    MorphIcon {
        id: chevron
        width: 14
        height: 14
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        icon: menu.opened ? "ChevronUp" : "ChevronDown"
        color: Theme.inkMuted
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: menu.toggle()
    }

    AppMenu {
        id: menu
        minWidth: 260
        x: 0

        MenuEntry {
            text: Theme.tr("Прокси", "Proxy")
            selected: box.setsProxy
            onTriggered: {
                menu.close();
                box.pickProxy();
            }
        }

        Item {
            objectName: "tunHeading"
            width: parent ? parent.width : 0
            height: tunHeading.implicitHeight + 8

            TText {
                id: tunHeading
                x: 23
                y: 6
                text: "TUN"
                font.bold: true
            }
        }

        Repeater {
            model: Theme.tunProviders

            MenuEntry {
                required property string modelData
                text: Theme.tunProviderName(modelData)
                selected: box.usesTun && box.provider === modelData
                onTriggered: {
                    menu.close();
                    box.pickProvider(modelData);
                }
            }
        }

        MenuEntry {
            text: Theme.tr("Использовать локальный DNS", "Use local DNS")
            selected: App.settings.local_dns === true
            onTriggered: {
                menu.close();
                box.pickLocalDns();
            }
        }
    }
}
