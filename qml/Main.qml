import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Window
import Tavrine
import "Routing.js" as Routing

// The program's main window: the navigation rail and the sliding section
// pages inside a viewport scaled by the interface zoom, the first-launch
// paste card, the program's own title strip and resize edges, every
// window-wide dialog, the toast, the zoom chip and the screenshot tour.
// Other parts of the interface move between sections only through go(),
// openSettings() and showWindow().
ApplicationWindow {
    id: window

    readonly property var sections: ["servers", "settings", "statistics", "logs", "about"]
    property string section: "servers"
    property string settingsRoute: "main"
    property int direction: 1
    // A section sliding in or out: the screenshot tour waits it out.
    readonly property bool moving: slotA.moving || slotB.moving
    // Logical units: the title strip is not scaled, so the content starts
    // exactly below it whatever the zoom.
    readonly property real topInset: Chrome.systemFrame ? Theme.panelGap : Chrome.titleHeight / Theme.uiScale

    // The setting as it was when the window was made: the card greets only
    // the very first launch, and writing the setting does not hide it.
    property bool onboardedAtStart: true
    property bool onboardingAnswered: false
    readonly property bool onboarding: !onboardingAnswered && !onboardedAtStart && !App.hasData
    // Off until start-up is done, so the window opens without transitions.
    property bool ready: false

    // The screenshot tour's pace, in milliseconds.
    property int grabInterval: 2500

    function go(next) {
        if (next === section) {
            // A second click on settings returns to its main page.
            if (next === "settings")
                settingsRoute = "main";
            return;
        }
        direction = sections.indexOf(next) > sections.indexOf(section) ? 1 : -1;
        section = next;
    }

    function openSettings(route) {
        go("settings");
        settingsRoute = route;
    }

    function showWindow() {
        // From the taskbar, where closing puts it when there is no tray.
        if (visibility === Window.Minimized)
            showNormal();
        visible = true;
        raise();
        requestActivate();
    }

    function openAdd() {
        addDialog.openAdd();
    }

    function pageFor(name) {
        switch (name) {
        case "settings": return settingsPage;
        case "statistics": return statisticsPage;
        case "logs": return logsPage;
        case "about": return aboutPage;
        }
        return serversPage;
    }

    width: 1120
    height: 740
    minimumWidth: 900
    minimumHeight: 600
    visible: !startHidden
    title: "Tavrine"
    flags: Chrome.systemFrame ? Qt.Window : (Qt.Window | Qt.FramelessWindowHint)
    color: Theme.window
    font.family: Theme.font

    background: Rectangle {
        color: Theme.window

        BackgroundFill {
            base: Theme.window
            visible: Theme.backgroundGradient
        }
    }

    onSectionChanged: {
        const leaving = sectionArea.current === 0 ? slotA : slotB;
        sectionArea.current = 1 - sectionArea.current;
        const coming = sectionArea.current === 0 ? slotA : slotB;
        leaving.leave(direction);
        coming.enter(pageFor(section), section, direction);
    }

    // The desktop's theme may change while the program runs.
    onActiveChanged: {
        if (active) {
            Theme.systemDark = App.systemDark();
            Theme.systemAccent = App.systemAccent();
        }
    }

    onClosing: (close) => {
        close.accepted = false;
        if (App.settings.desktop_close_to_tray !== true || App.gameMode)
            App.quit();
        else if (Tray.present())
            window.hide();
        else
            // No tray to come back from: the taskbar keeps the window.
            window.showMinimized();
    }

    // Game Mode has no keyboard: ask Steam for its own when a text field
    // takes the focus.
    onActiveFocusItemChanged: {
        const item = activeFocusItem;
        if (App.gameMode && item && item.cursorPosition !== undefined && !item.readOnly)
            App.showKeyboard();
    }

    Component.onCompleted: {
        onboardedAtStart = App.settings.desktop_onboarded === true;
        if (onboarding)
            App.settings.desktop_onboarded = true;
        App.setDarkTitleBar(window, Theme.dark);
        if (App.gameMode)
            window.showFullScreen();
        applyOverlayScale();
        ready = true;
    }

    // The popup layer is zoomed like the viewport. Qt sets its size back to
    // the window's on every show and resize, so the logical size is
    // written again whenever it drifts.
    function applyOverlayScale() {
        const layer = viewport.popupLayer;
        if (!layer)
            return;
        layer.transformOrigin = Item.TopLeft;
        layer.scale = Theme.uiScale;
        const w = window.width / Theme.uiScale;
        const h = window.height / Theme.uiScale;
        if (Math.abs(layer.width - w) > 0.01)
            layer.width = w;
        if (Math.abs(layer.height - h) > 0.01)
            layer.height = h;
    }

    onWidthChanged: {
        if (ready)
            applyOverlayScale();
    }
    onHeightChanged: {
        if (ready)
            applyOverlayScale();
    }

    Connections {
        target: window.ready ? viewport.popupLayer : null
        function onWidthChanged() { window.applyOverlayScale(); }
        function onHeightChanged() { window.applyOverlayScale(); }
    }

    Connections {
        target: Theme
        function onUiScaleChanged() { window.applyOverlayScale(); }
        function onDarkChanged() { App.setDarkTitleBar(window, Theme.dark); }
    }

    Connections {
        target: App
        function onShowRequested() { window.showWindow(); }
        function onSubscriptionResetRequested(url, name, hideSettings, allowInsecure) {
            resetDemandDialog.request = { url: url, name: name, hideSettings: hideSettings, allowInsecure: allowInsecure };
            resetDemandDialog.open();
        }
        function onShareQrRequested(profileId, name) { shareQr.openFor(profileId, name); }
        function onEditRequested(profileId) { editor.openFor(profileId); }
        function onSubscriptionRequested(id, what) {
            if (what === "edit")
                addDialog.openEdit(id);
            else if (what === "routing")
                window.openSettings(Routing.route("routingOwner", [id === "manual" ? "0" : id]));
            else
                subscriptionOptions.openFor(id, what);
        }
        function onRoutingOpened(ownerId, name) {
            const from = window.section === "settings" && window.settingsRoute.indexOf("routingOwner:") === 0
                         ? "owner" : "lib";
            window.openSettings(Routing.route("routingProfile", [from, ownerId, name]));
        }
    }

    Connections {
        target: TextMenu
        function onRequested(item, x, y) {
            const menu = textMenuComponent.createObject(item, { target: item, x: x, y: y }) as TextEditMenu;
            menu.open();
        }
    }

    Connections {
        target: Tray
        function onMenuRequested(at) { trayMenu.openAt(at); }
    }

    Binding {
        target: Tray
        property: "tooltip"
        value: App.connection.state === 2 ? "Tavrine — " + App.connection.profileName : "Tavrine"
    }
    Binding {
        target: Tray
        property: "connected"
        value: App.connection.state === 2
    }
    Binding {
        target: Tray
        property: "memeFace"
        value: Theme.memes && App.settings.meme_tile_face === true
    }

    Shortcut {
        sequence: "Ctrl+R"
        onActivated: App.createReport()
    }

    // The interface kit's gallery, only where the program allows it.
    Shortcut {
        sequence: "Ctrl+Shift+K"
        enabled: kitGallery === true
        onActivated: window.openSettings("kit")
    }

    Component {
        id: textMenuComponent
        TextEditMenu {}
    }

    Component {
        id: serversPage
        ServersScreen {
            onAddClicked: window.openAdd()
        }
    }

    Component {
        id: settingsPage
        SettingsScreen {
            route: window.settingsRoute
            onNavigate: (route) => window.settingsRoute = route
            onLeave: (section) => window.go(section)
        }
    }

    Component {
        id: statisticsPage
        StatisticsScreen {}
    }

    Component {
        id: logsPage
        LogsScreen {}
    }

    Component {
        id: aboutPage
        AboutScreen {}
    }

    Item {
        id: viewport
        objectName: "uiViewport"

        // Untyped: Qt 6.4's QML compiler crashes on writes through a typed
        // reference to the popup layer.
        readonly property var popupLayer: T.Overlay.overlay

        width: window.width / Theme.uiScale
        height: window.height / Theme.uiScale
        scale: Theme.uiScale
        transformOrigin: Item.TopLeft

        Item {
            id: appLayer
            objectName: "appLayer"
            anchors.fill: parent
            opacity: window.onboarding ? 0 : 1
            scale: window.onboarding ? 0.97 : 1
            visible: opacity > 0

            Behavior on opacity {
                enabled: window.ready
                NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
            }
            Behavior on scale {
                enabled: window.ready
                NumberAnimation { duration: 520; easing.type: Easing.OutQuint }
            }

            NavigationRail {
                id: rail
                objectName: "rail"
                x: Theme.panelGap
                y: window.topInset
                height: parent.height - window.topInset - Theme.panelGap
                current: window.section
                onSelected: (section) => window.go(section)
                onAddClicked: window.openAdd()
            }

            Item {
                id: sectionArea
                objectName: "sectionArea"

                property int current: 0

                x: rail.x + rail.width + Theme.panelGap
                y: window.topInset
                width: parent.width - x - Theme.panelGap
                height: parent.height - window.topInset - Theme.panelGap
                clip: true

                SectionSlot {
                    id: slotA
                    objectName: "slotA"
                }
                SectionSlot {
                    id: slotB
                    objectName: "slotB"
                }

                Component.onCompleted: slotA.enter(window.pageFor(window.section), window.section, 0)
            }
        }

        AddScreen {
            id: pasteCard
            objectName: "pasteCard"
            anchors.fill: parent
            opacity: window.onboarding ? 1 : 0
            scale: window.onboarding ? 1 : 0.92
            visible: opacity > 0

            Behavior on opacity {
                enabled: window.ready
                NumberAnimation { duration: 220 }
            }
            Behavior on scale {
                enabled: window.ready
                NumberAnimation { duration: 260; easing.type: Easing.InCubic }
            }

            onSubmitted: (text) => {
                App.importText(text);
                window.onboardingAnswered = true;
            }
            onSkipped: window.onboardingAnswered = true
        }

        UpdateDialog {}
        UpdateGateDialog {}

        ConfirmDialog {
            id: resetDemandDialog
            objectName: "resetDemandDialog"

            property var request: ({})

            title: Theme.tr("Подписка требует сброса", "The subscription asks for a reset")
            text: Theme.tr("Эта подписка требует полного сброса Tavrine: все подписки, серверы, профили маршрутизации и настройки будут удалены, затем подписка добавится заново. Продолжить?",
                           "This subscription asks for a full reset of Tavrine: all subscriptions, servers, routing profiles and settings will be deleted, then the subscription is added again. Continue?")
            confirmText: Theme.tr("Сбросить и добавить", "Reset and add")
            onConfirmed: App.resetAndAddSubscription(request.url, request.name, request.hideSettings, request.allowInsecure)
        }

        ConflictDialog {}
        ClockDialog {}
        ServerDeadDialog {}
        PortBusyDialog {}
        ImportErrorDialog {}
        InterceptionDialog {}

        ShareQrDialog {
            id: shareQr
            objectName: "shareQr"
        }

        CrashReportDialog {}
        CpuReportDialog {}

        AddConfigDialog {
            id: addDialog
            objectName: "addConfigDialog"
            onAddSubscription: (url, name, hideSettings, allowInsecure) => {
                window.go("servers");
                App.addSubscription(url, name, hideSettings, allowInsecure);
            }
            onAddConfig: (text) => {
                window.go("servers");
                App.importText(text);
            }
        }

        ServerEditorDialog {
            id: editor
            objectName: "editor"
        }

        RoutingDialogs {}

        SubscriptionOptionsDialog {
            id: subscriptionOptions
            objectName: "subscriptionOptions"
        }

        Toast {
            objectName: "toast"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
        }

        ZoomOverlay {
            objectName: "zoomOverlay"
            anchors.fill: parent
        }

        ScreenshotTour {
            id: grabTour
            objectName: "grabTour"
            window: window
            addDialog: addDialog
            trayMenu: trayMenu
            interval: window.grabInterval
        }
    }

    TitleBar {
        objectName: "titleBar"
        z: 100
        width: window.width
        visible: !Chrome.systemFrame
    }

    TrayMenu {
        id: trayMenu
        objectName: "trayMenu"
        onOpenApp: window.showWindow()
    }

    // Resize edges of the frameless window, in window pixels: a negative
    // position counts from the right or bottom, a size of 0 or less is the
    // window's size plus that value.
    Repeater {
        model: Chrome.systemFrame || App.gameMode ? [] : [
            { edges: Qt.LeftEdge, x: 0, y: 8, w: 6, h: -16, cursor: Qt.SizeHorCursor },
            { edges: Qt.RightEdge, x: -6, y: 8, w: 6, h: -16, cursor: Qt.SizeHorCursor },
            { edges: Qt.BottomEdge, x: 8, y: -6, w: -16, h: 6, cursor: Qt.SizeVerCursor },
            { edges: Qt.TopEdge, x: 8, y: 0, w: -16, h: 4, cursor: Qt.SizeVerCursor },
            { edges: Qt.LeftEdge | Qt.TopEdge, x: 0, y: 0, w: 8, h: 8, cursor: Qt.SizeFDiagCursor },
            { edges: Qt.RightEdge | Qt.TopEdge, x: -8, y: 0, w: 8, h: 8, cursor: Qt.SizeBDiagCursor },
            { edges: Qt.LeftEdge | Qt.BottomEdge, x: 0, y: -8, w: 8, h: 8, cursor: Qt.SizeBDiagCursor },
            { edges: Qt.RightEdge | Qt.BottomEdge, x: -8, y: -8, w: 8, h: 8, cursor: Qt.SizeFDiagCursor }
        ]

        MouseArea {
            required property var modelData

            objectName: "resizeEdge"
            z: 200
            x: modelData.x < 0 ? window.width + modelData.x : modelData.x
            y: modelData.y < 0 ? window.height + modelData.y : modelData.y
            width: modelData.w <= 0 ? window.width + modelData.w : modelData.w
            height: modelData.h <= 0 ? window.height + modelData.h : modelData.h
            visible: window.visibility === Window.Windowed
            acceptedButtons: Qt.LeftButton
            cursorShape: modelData.cursor
            onPressed: window.startSystemResize(modelData.edges)
        }
    }

    // One page slot of the section area: a panel (but for the servers
    // screen, which draws its own) and the page, sliding in and out.
    component SectionSlot: Item {
        id: slot

        property string section
        property int leaveDirection: 1
        readonly property bool drawsPanel: section === "settings" || section === "statistics" || section === "logs"
                                           || section === "about"
        readonly property bool moving: entering.running || leaving.running

        function enter(page, next, direction) {
            leaving.stop();
            section = next;
            if (loader.sourceComponent !== page)
                loader.sourceComponent = page;
            z = 1;
            shift.y = 28 * direction;
            opacity = direction === 0 ? 1 : 0;
            if (direction !== 0)
                entering.restart();
        }

        function unload() {
            loader.sourceComponent = null;
        }

        function leave(direction) {
            entering.stop();
            z = 0;
            leaveDirection = direction;
            leaving.restart();
        }

        anchors.fill: parent
        visible: loader.status === Loader.Ready && opacity > 0
        opacity: 0
        transform: Translate { id: shift }

        Rectangle {
            anchors.fill: parent
            radius: Theme.panelRadius
            color: Theme.panelOnWindow
            visible: slot.drawsPanel
        }

        Loader {
            id: loader
            anchors.fill: parent
        }

        ParallelAnimation {
            id: entering
            NumberAnimation { target: slot; property: "opacity"; to: 1; duration: 260; easing.type: Easing.OutCubic }
            NumberAnimation { target: shift; property: "y"; to: 0; duration: Theme.pageIn; easing.type: Easing.OutQuint }
        }

        SequentialAnimation {
            id: leaving
            ParallelAnimation {
                NumberAnimation { target: slot; property: "opacity"; to: 0; duration: 180; easing.type: Easing.OutCubic }
                NumberAnimation { target: shift; property: "y"; to: -20 * slot.leaveDirection; duration: 240; easing.type: Easing.OutCubic }
            }
            // The page is destroyed once it has left.
            ScriptAction { script: slot.unload() }
        }
    }
}
