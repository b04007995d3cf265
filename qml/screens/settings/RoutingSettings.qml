import QtQuick
import Tavrine

// The library of every owner's routing profiles, grouped by owner with the
// server list first: add, import (clipboard or QR picture), open and delete
// profiles, and the User-Agent of geo downloads. Which profile an owner
// uses is chosen on the owner's own page.
Page {
    id: page

    readonly property var library: {
        App.routingRevision;
        return App.routingLibrary();
    }
    readonly property var agents: [
        { value: "chrome-win", label: "Chrome (Windows)" },
        { value: "safari-mac", label: "Safari (macOS)" },
        { value: "safari-ios", label: "Safari (iOS)" },
        { value: "firefox", label: "Firefox (Windows)" },
        { value: "chrome-android", label: "Chrome (Android)" }
    ]

    signal navigate(string route)

    function agentLabel(value) {
        for (let i = 0; i < agents.length; ++i) {
            if (agents[i].value === value)
                return agents[i].label;
        }
        return value === "tavrine" ? "Tavrine" : String(value);
    }

    title: Theme.tr("Правила маршрутизации", "Routing rules")
    parentTitle: Theme.tr("Настройки", "Settings")

    ReconnectHint {}

    SectionLabel {
        text: Theme.tr("Правила маршрутизации", "Routing rules")

        IconButton {
            id: moreButton
            objectName: "libraryMenuButton"
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
            onClicked: menu.toggle()

            AppMenu {
                id: menu
                objectName: "libraryMenu"
                x: moreButton.width - width

                MenuEntry {
                    text: Theme.tr("Добавить профиль маршрутизации", "Add a routing profile")
                    icon: "RoutePlus"
                    onTriggered: {
                        menu.close();
                        App.askRouting("owner", { purpose: "create" });
                    }
                }
                MenuEntry {
                    text: Theme.tr("Импортировать профиль из буфера обмена", "Import a profile from the clipboard")
                    icon: "RouteImport"
                    onTriggered: {
                        menu.close();
                        App.importRouting(App.clipboardText());
                    }
                }
                MenuEntry {
                    text: Theme.tr("QR-Код", "QR code")
                    icon: "QrCode"
                    onTriggered: {
                        menu.close();
                        qrDialog.pick();
                    }
                }
            }
        }
    }

    Group {
        DropdownRow {
            objectName: "agentRow"
            title: "User Agent"
            options: page.agents.map((a) => a.value)
            current: App.settings.geo_user_agent
            labelOf: (value) => page.agentLabel(value)
            onPicked: (value) => App.settings.geo_user_agent = value
        }
    }

    Hint {
        textFormat: Text.StyledText
        linkColor: Theme.primary
        text: Theme.tr("Правила маршрутизации обеспечивают гибкое управление трафиком с использованием настроек Proxy, Direct и Block. Подробную информацию см. в разделе <a href=\"faq\">Часто задаваемые вопросы.</a>",
                       "Routing rules give flexible control over traffic with Proxy, Direct and Block. See <a href=\"faq\">Frequently asked questions.</a> for details.")
        onLinkActivated: App.openUrl(App.routingDocsUrl())

        HoverHandler {
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    Repeater {
        model: page.library

        Column {
            id: owner
            required property var modelData

            width: parent ? parent.width : 0

            SectionLabel { text: owner.modelData.ownerName }
            Group {
                Repeater {
                    model: owner.modelData.profiles

                    Column {
                        id: entry
                        required property var modelData
                        required property int index

                        width: parent ? parent.width : 0

                        RowDivider { visible: entry.index > 0 }
                        RoutingProfileRow {
                            title: entry.modelData.name
                            downloading: entry.modelData.downloading
                            failed: entry.modelData.error
                            deletable: !owner.modelData.json && !entry.modelData.downloading
                            onOpenRequested: page.navigate(Routing.route("routingProfile",
                                                                         ["lib", owner.modelData.ownerId, entry.modelData.name]))
                            onDeleteRequested: App.deleteRoutingProfile(owner.modelData.ownerId, entry.modelData.name)
                        }
                    }
                }
            }
        }
    }

    RoutingQrDialog {
        id: qrDialog
    }
}
