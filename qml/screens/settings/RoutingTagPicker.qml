import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The tags of one profile's own geosite or geoip file under letter
// headers, filtered by a search; a click adds the tag to one rule list of
// the profile or takes it out. Tags the list already names are marked.
Page {
    id: page

    property string from: "lib"
    property string ownerId
    property string profileName
    property string outbound: "proxy"
    property string kind: "geosite"
    readonly property string prefix: kind + ":"
    // Read once: a download that ends meanwhile shows when the page opens again.
    readonly property var tags: {
        const answer = App.routingTags(ownerId, profileName, kind);
        return answer.tags || [];
    }
    // The lower-cased pieces of the list's rules.
    readonly property var present: {
        App.routingRevision;
        const set = {};
        const lines = App.routingRules(ownerId, profileName, outbound).split("\n");
        for (const line of lines) {
            for (const piece of line.split(","))
                set[piece.trim().toLowerCase()] = true;
        }
        return set;
    }
    property string filter
    readonly property var rows: {
        const needle = filter.trim().toLowerCase();
        const result = [];
        let letter = "";
        for (const tag of tags) {
            const text = prefix + tag;
            if (needle !== "" && text.toLowerCase().indexOf(needle) < 0)
                continue;
            const first = tag.charAt(0).toUpperCase();
            if (first !== letter) {
                letter = first;
                result.push({ header: true, text: first });
            }
            result.push({ header: false, text: text });
        }
        return result;
    }

    signal navigate(string route)

    title: kind === "geoip" ? "Geoip" : "Geosite"
    parentTitle: outbound === "proxy" ? Theme.tr("Прокси", "Proxy") : outbound === "direct" ? "Direct" : "Block"
    onParentClicked: navigate(Routing.route("routingList", [from, ownerId, profileName, outbound]))
    scroll: false

    InlineField {
        id: search
        objectName: "tagSearch"
        width: parent ? parent.width : 0
        placeholder: Theme.tr("Введите текст для поиска", "Type to search")
        onEdited: (value) => page.filter = value
    }

    Item {
        width: 1
        height: 12
    }

    Rectangle {
        width: parent ? parent.width : 0
        height: Math.max(0, (parent ? parent.height : 0) - search.height - 12 - 14)
        radius: Theme.cardRadius
        color: Theme.tile
        clip: true

        ListView {
            id: list
            objectName: "tagList"
            anchors.fill: parent
            anchors.margins: 6
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: page.rows
            ScrollBar.vertical: ScrollBar {}
            // A new filter starts the list again at its top.
            onModelChanged: positionViewAtBeginning()

            delegate: Item {
                id: entry
                required property var modelData

                width: ListView.view ? ListView.view.width : 0
                height: modelData.header ? 34 : 40

                Rectangle {
                    visible: entry.modelData.header
                    y: 4
                    width: parent.width
                    height: 26
                    radius: Theme.controlRadius
                    color: Theme.alpha(Theme.ink, 0.06)

                    TText {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.text
                        color: Theme.inkMuted
                        font.weight: Font.DemiBold
                    }
                }

                Rectangle {
                    id: tagRow
                    objectName: "tagRow"
                    property string tag: entry.modelData.text
                    property bool chosen: !entry.modelData.header
                                          && page.present[entry.modelData.text.toLowerCase()] === true

                    anchors.fill: parent
                    visible: !entry.modelData.header
                    radius: Theme.controlRadius
                    color: tagArea.containsMouse ? Theme.tileHover : "transparent"

                    TText {
                        x: 12
                        width: parent.width - 24
                        anchors.verticalCenter: parent.verticalCenter
                        text: tagRow.tag
                        font.pixelSize: 14
                        font.weight: tagRow.chosen ? Font.Bold : Font.Normal
                        color: tagRow.chosen ? Theme.pingGood : Theme.ink
                    }

                    MouseArea {
                        id: tagArea
                        anchors.fill: parent
                        enabled: !entry.modelData.header
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: App.toggleRoutingTag(page.ownerId, page.profileName, page.outbound,
                                                        entry.modelData.text)
                    }
                }
            }
        }
    }
}
