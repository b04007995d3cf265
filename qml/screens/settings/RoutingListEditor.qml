import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The rules of one list (Proxy, Direct or Block) of one profile as a free
// text, one rule a line or several split by commas. Saved a second after
// typing stops and whenever the page goes away; the tag pickers of the
// profile's own geo files open from here.
Page {
    id: page

    property string from: "lib"
    property string ownerId
    property string profileName
    property string outbound: "proxy"
    readonly property string outboundTitle: outbound === "proxy" ? Theme.tr("Прокси", "Proxy")
                                           : outbound === "direct" ? "Direct" : "Block"
    property bool loaded: false
    // The kind whose tags are being read, while they are.
    property string reading
    readonly property bool hasDefaults: {
        App.routingRevision;
        return App.hasRoutingDefaults(ownerId, profileName);
    }
    readonly property var lanNetworks: App.lanNetworks()

    signal navigate(string route)

    function save() {
        if (!loaded)
            return;
        saveTimer.stop();
        App.saveRoutingRules(ownerId, profileName, outbound, area.text);
    }

    function openTags(kind) {
        save();
        reading = kind;
        // The spinner is drawn before a large geo file is read.
        tagsTimer.restart();
    }

    function readTags() {
        const kind = reading;
        const answer = App.routingTags(ownerId, profileName, kind);
        reading = "";
        if (answer.error)
            App.showMessage(answer.error);
        else
            navigate(Routing.route("routingTags", [from, ownerId, profileName, outbound, kind]));
    }

    title: outboundTitle
    parentTitle: Theme.tr("Редактировать правила", "Edit rules")
    onParentClicked: {
        save();
        navigate(Routing.route("routingRules", [from, ownerId, profileName]));
    }

    Component.onCompleted: {
        area.text = App.routingRules(ownerId, profileName, outbound);
        loaded = true;
    }
    Component.onDestruction: save()

    Timer {
        id: saveTimer
        interval: 1000
        onTriggered: page.save()
    }

    Timer {
        id: tagsTimer
        interval: 0
        onTriggered: page.readTags()
    }

    SectionLabel {
        text: page.outboundTitle + Theme.tr(" URL или IP", " URL or IP")

        IconButton {
            id: moreButton
            objectName: "listMenuButton"
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
            onClicked: menu.toggle()

            AppMenu {
                id: menu
                objectName: "listMenu"
                x: moreButton.width - width

                MenuEntry {
                    text: Theme.tr("Очистить", "Clear")
                    icon: "Trash"
                    onTriggered: {
                        menu.close();
                        area.text = "";
                        page.save();
                    }
                }
                MenuEntry {
                    text: Theme.tr("Добавить адреса локальной сети", "Add local network addresses")
                    icon: "Plus"
                    onTriggered: {
                        menu.close();
                        const text = area.text;
                        area.text = text + (text !== "" && !text.endsWith("\n") ? "\n" : "") + page.lanNetworks.join("\n");
                        page.save();
                    }
                }
                MenuEntry {
                    objectName: "defaultsEntry"
                    text: Theme.tr("Установить правила по умолчанию", "Set default rules")
                    icon: "Refresh"
                    enabled: page.hasDefaults
                    onTriggered: {
                        menu.close();
                        area.text = App.routingDefaultRules(page.ownerId, page.profileName, page.outbound);
                        page.save();
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "rulesFrame"
        width: parent ? parent.width : 0
        height: 300
        radius: Theme.cardRadius
        color: Theme.tile
        border.width: 1
        border.color: area.activeFocus ? Theme.alpha(Theme.primary, 0.6) : "transparent"

        ScrollView {
            anchors.fill: parent
            anchors.margins: 8

            TextArea {
                id: area
                objectName: "rulesArea"
                wrapMode: TextEdit.NoWrap
                color: Theme.ink
                selectionColor: Theme.alpha(Theme.primary, 0.35)
                selectByMouse: true
                font.family: Theme.mono
                font.pixelSize: 13
                background: null
                padding: 0
                placeholderText: "# Available sections\n\ngeosite:ru\ngeosite:roscomnadzor\n\ngeoip:ru"
                placeholderTextColor: Theme.alpha(Theme.inkMuted, 0.7)
                onTextChanged: {
                    if (page.loaded && activeFocus)
                        saveTimer.restart();
                }
            }
        }
    }

    Item {
        width: 1
        height: 12
    }

    Group {
        TagsRow {
            kind: "geosite"
            title: Theme.tr("Показывать теги в geosite", "Show tags in geosite")
        }
        RowDivider {}
        TagsRow {
            kind: "geoip"
            title: Theme.tr("Показывать теги в geoip", "Show tags in geoip")
        }
    }

    component TagsRow: NavRow {
        id: tagsRow

        property string kind

        opens: false
        onClicked: page.openTags(kind)

        MorphIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            icon: "Info"
            color: Theme.inkMuted

            RotationAnimation on rotation {
                running: page.reading === tagsRow.kind
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
    }
}
