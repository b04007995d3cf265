import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The logs section: six tabs over the program's log, the engine's logs and
// the service's log, read as they are, and one menu for the report, the
// upload, copying, clearing and the engine's log level. Only the tab shown
// is re-read: file tabs on a timer, tabs of the program's log when it grows.
Page {
    id: page

    readonly property var tabs: [
        { key: "app", label: Theme.tr("Основной лог", "App log") },
        { key: "core", label: Theme.tr("Лог ядра", "Core log") },
        { key: "tunnel", label: Theme.tr("Лог туннеля", "Tunnel log") },
        { key: "access", label: Theme.tr("Лог соединений", "Connections") },
        { key: "subscriptions", label: Theme.tr("Лог подписок", "Subscriptions log") },
        { key: "service", label: Theme.tr("Лог службы", "Service log") }
    ]
    // The strip's tabs by key only, so that a change of language renames
    // them in place instead of making them anew.
    readonly property var tabKeys: ["app", "core", "tunnel", "access", "subscriptions", "service"]
    readonly property var levels: ["none", "error", "warning", "info", "debug"]
    property string tab: "app"
    property string text
    readonly property bool readsFile: tab === "core" || tab === "access" || tab === "service" || tab === "tunnel"
    readonly property bool readsAppLog: tab === "app" || tab === "subscriptions" || tab === "tunnel"
    property alias menu: menu
    property alias sendDialog: sendDialog

    function linesWith(source, needle, anyCase) {
        const wanted = anyCase ? needle.toLowerCase() : needle;
        return source.split("\n").filter((line) => (anyCase ? line.toLowerCase() : line).indexOf(wanted) >= 0)
            .join("\n");
    }

    function reload() {
        if (tab === "app") {
            text = App.readLog("app");
        } else if (tab === "subscriptions") {
            text = linesWith(App.readLog("app"), "] [SUBSCRIPTION]", false);
        } else if (tab === "tunnel") {
            const parts = [linesWith(App.readLog("app"), "] [TUN]", false),
                           linesWith(App.readLog("core"), "tun", true)];
            text = parts.filter((part) => part !== "").join("\n");
        } else {
            text = App.readLog(tab);
        }
    }

    title: Theme.tr("Логи", "Logs")
    scroll: false

    onTabChanged: reload()
    Component.onCompleted: reload()
    // Only a changed text moves to the end: a user who scrolled up keeps
    // the place until new lines arrive.
    onTextChanged: {
        logLoader.renew();
        followLater.restart();
    }

    // After the current event, once the view has the new text's size.
    Timer {
        id: followLater
        interval: 0
        onTriggered: logView.followEnd()
    }

    Timer {
        interval: 1500
        repeat: true
        running: page.readsFile
        onTriggered: page.reload()
    }

    Connections {
        target: App.log

        function onAdded() {
            if (page.readsAppLog)
                page.reload();
        }
    }

    SendLogsDialog {
        id: sendDialog
    }

    Item {
        id: hint
        objectName: "hint"
        width: parent.width
        height: Math.max(28, hintText.implicitHeight)

        MorphIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            icon: "Info"
            color: Theme.inkMuted
        }

        TText {
            id: hintText
            x: 24
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.tr("Нажмите Ctrl+R, чтобы создать отчёт", "Press Ctrl+R to create a report")
            color: Theme.inkMuted
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
    }

    Item {
        width: 1
        height: 8
    }

    Item {
        id: strip
        objectName: "tabStrip"
        width: parent.width
        height: 42

        Rectangle {
            objectName: "tabCard"
            width: Math.max(0, menuButton.x - 6)
            height: parent.height
            radius: height / 2
            color: Theme.tile
            clip: true

            Flickable {
                id: tabsFlick
                objectName: "tabsFlick"
                anchors.fill: parent
                anchors.margins: 4
                contentWidth: tabRow.width
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Rectangle {
                    id: pill
                    objectName: "tabPill"
                    readonly property Item chosen: {
                        const index = page.tabKeys.indexOf(page.tab);
                        return tabRepeater.count > index && index >= 0 ? tabRepeater.itemAt(index) : null;
                    }
                    x: chosen ? chosen.x : 0
                    width: chosen ? chosen.width : 0
                    height: 34
                    radius: height / 2
                    color: Theme.tileSelected

                    Behavior on x {
                        NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
                    }
                    Behavior on width {
                        NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
                    }
                }

                Row {
                    id: tabRow
                    height: 34

                    Repeater {
                        id: tabRepeater
                        model: page.tabKeys

                        Item {
                            id: tabItem
                            required property string modelData
                            required property int index
                            readonly property bool chosen: modelData === page.tab
                            objectName: "tab_" + modelData
                            width: tabLabel.implicitWidth + 36
                            height: 34

                            TText {
                                id: tabLabel
                                anchors.centerIn: parent
                                text: page.tabs[tabItem.index].label
                                color: tabItem.chosen ? Theme.ink : Theme.inkMuted
                                font.weight: tabItem.chosen ? Font.DemiBold : Font.Normal
                            }

                            MouseArea {
                                anchors.fill: parent
                                acceptedButtons: Qt.LeftButton
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.tab = tabItem.modelData
                            }
                        }
                    }
                }
            }
        }

        IconButton {
            id: menuButton
            objectName: "menuButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
            onClicked: menu.toggle()

            AppMenu {
                id: menu
                objectName: "logsMenu"
                x: menuButton.width - width

                MenuEntry {
                    text: Theme.tr("Создать отчёт", "Create a report")
                    icon: "FileDown"
                    onTriggered: {
                        menu.close();
                        App.createReport();
                    }
                }
                MenuEntry {
                    objectName: "sendEntry"
                    visible: App.telemetryEnabled
                    text: Theme.tr("Отправить разработчику", "Send to the developer")
                    icon: "Send"
                    onTriggered: {
                        menu.close();
                        sendDialog.open();
                    }
                }
                MenuEntry {
                    objectName: "copyEntry"
                    text: Theme.tr("Копировать", "Copy")
                    icon: "Copy"
                    onTriggered: {
                        menu.close();
                        App.copyText(page.text);
                    }
                }
                MenuEntry {
                    objectName: "clearEntry"
                    text: Theme.tr("Очистить логи", "Clear logs")
                    icon: "Trash"
                    danger: true
                    onTriggered: {
                        menu.close();
                        App.clearLogs();
                        page.reload();
                    }
                }
                MenuDivider {}
                MenuLabel {
                    text: Theme.tr("Уровень логов ядра", "Core log level")
                }
                Repeater {
                    model: page.levels

                    MenuEntry {
                        required property string modelData
                        objectName: "level_" + modelData
                        text: modelData
                        selected: String(App.settings.core_log_level) === modelData
                        onTriggered: {
                            menu.close();
                            App.settings.core_log_level = modelData;
                        }
                    }
                }
            }
        }
    }

    Item {
        width: 1
        height: 10
    }

    Rectangle {
        id: card
        objectName: "logCard"
        width: parent.width
        height: Math.max(0, parent.height - hint.height - 8 - 42 - 10 - 20)
        radius: Theme.cardRadius
        color: Theme.tile
        clip: true

        TText {
            objectName: "empty"
            anchors.centerIn: parent
            visible: page.text.trim() === ""
            text: Theme.tr("Пока пусто", "Nothing yet")
            color: Theme.inkMuted
        }

        Flickable {
            id: logView
            objectName: "logView"

            function followEnd() {
                vbar.position = Math.max(0, 1 - vbar.size);
            }

            anchors.fill: parent
            anchors.margins: 12
            visible: page.text.trim() !== ""
            contentWidth: logLoader.implicitWidth
            contentHeight: logLoader.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {
                id: vbar
                objectName: "logScrollBar"
            }
            ScrollBar.horizontal: ScrollBar {}

            SmoothWheel {
                flickable: logView
            }

            // A text past Qt's large-text size draws only the lines in view;
            // given a short text after a long one read at its end, Qt 6.4's
            // text edit draws none of the new lines until something else
            // redraws it, and the tab looks empty. Each new text therefore
            // gets a text edit of its own.
            Loader {
                id: logLoader
                sourceComponent: logTextComponent
                onLoaded: item.text = page.text

                function renew() {
                    sourceComponent = null;
                    sourceComponent = logTextComponent;
                }
            }

            Component {
                id: logTextComponent

                TextEdit {
                    objectName: "logText"
                    width: Math.max(implicitWidth, logView.width)
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    readOnly: true
                    selectByMouse: true
                    color: Theme.ink
                    selectionColor: Theme.alpha(Theme.primary, 0.35)
                    font.family: Theme.mono
                    font.pixelSize: 12
                }
            }
        }
    }
}
