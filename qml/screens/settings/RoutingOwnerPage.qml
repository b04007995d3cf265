import QtQuick
import Tavrine

// One owner's routing (a subscription, or "0" for the servers added by
// hand): routing on or off, the profile it uses (the radio), and the ways
// to add one: create, import, copy from another owner.
Page {
    id: page

    property string ownerId: "0"
    readonly property var owner: {
        App.routingRevision;
        return App.routingOwner(ownerId);
    }
    readonly property bool json: owner.json === true

    signal navigate(string route)
    signal leave(string section)

    title: owner.name || ownerId
    parentTitle: Theme.tr("Серверы", "Servers")
    onParentClicked: leave("servers")

    ReconnectHint {}

    Group {
        SwitchRow {
            objectName: "routingSwitch"
            title: Theme.tr("Включить маршрутизацию", "Enable routing")
            checked: page.owner.enabled === true
            // A refusal changes nothing stored, so the switch stays where
            // the owner's state keeps it.
            onToggled: (value) => App.setRoutingEnabled(page.ownerId, value)
        }
    }

    SectionLabel {
        text: Theme.tr("Профили маршрутизации", "Routing profiles")

        IconButton {
            id: moreButton
            objectName: "ownerMenuButton"
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
            onClicked: menu.toggle()

            AppMenu {
                id: menu
                objectName: "ownerMenu"
                x: moreButton.width - width

                MenuEntry {
                    text: Theme.tr("Добавить профиль маршрутизации", "Add a routing profile")
                    icon: "RoutePlus"
                    enabled: !page.json
                    onTriggered: {
                        menu.close();
                        App.askRouting("name", { ownerId: page.ownerId });
                    }
                }
                MenuEntry {
                    text: Theme.tr("Импортировать профиль из буфера обмена", "Import a profile from the clipboard")
                    icon: "RouteImport"
                    enabled: !page.json
                    onTriggered: {
                        menu.close();
                        App.importRouting(App.clipboardText(), page.ownerId);
                    }
                }
                MenuEntry {
                    text: Theme.tr("Скопировать профиль из другой подписки", "Copy a profile from another owner")
                    icon: "Copy"
                    enabled: !page.json
                    onTriggered: {
                        menu.close();
                        App.askRouting("copy", { ownerId: page.ownerId });
                    }
                }
                MenuEntry {
                    objectName: "ignoreEntry"
                    visible: page.owner.serverList !== true && !page.json
                    text: Theme.tr("Не принимать профили провайдера", "Ignore the provider's profiles")
                    icon: page.owner.ignoreProfile === true ? "SquareCheck" : "Square"
                    onTriggered: {
                        menu.close();
                        App.setRoutingIgnore(page.ownerId, page.owner.ignoreProfile !== true);
                    }
                }
            }
        }
    }

    Group {
        Repeater {
            model: page.owner.profiles || []

            Column {
                id: entry
                required property var modelData
                required property int index

                width: parent ? parent.width : 0

                RowDivider { visible: entry.index > 0 }
                RoutingProfileRow {
                    title: entry.modelData.name
                    radio: true
                    selected: entry.modelData.selected
                    selectable: !page.json && !entry.modelData.notAvailable
                    downloading: entry.modelData.downloading
                    failed: entry.modelData.error
                    deletable: !page.json && !entry.modelData.downloading
                    onSelectRequested: App.selectRoutingProfile(page.ownerId, entry.modelData.name)
                    onOpenRequested: page.navigate(Routing.route("routingProfile",
                                                                 ["owner", page.ownerId, entry.modelData.name]))
                    onDeleteRequested: App.deleteRoutingProfile(page.ownerId, entry.modelData.name)
                }
            }
        }
    }

    Hint {
        visible: (page.owner.profiles || []).length === 0
        text: Theme.tr("Профилей пока нет: добавьте, импортируйте или скопируйте профиль через меню «Ещё».",
                       "No profiles yet: add, import or copy one with the More menu.")
    }
}
