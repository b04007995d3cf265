import QtQuick
import QtQuick.Window
import Tavrine

// The installer's one window: installs, updates (by itself and compact
// with --silent) or removes the program. It reads the installer through
// `Setup` and calls it; everything else here is the picture, the headline,
// the options, the buttons and the motion between the states.
Window {
    id: window

    readonly property bool compact: Setup.silent
    readonly property bool removing: Setup.uninstalling
    readonly property string state_: Setup.state
    readonly property bool welcome: state_ === "welcome"
    readonly property bool installing: state_ === "installing"
    readonly property bool done: state_ === "done"
    readonly property bool failed: state_ === "failed"
    readonly property bool update: Setup.installedVersion !== ""
    property bool leaving: false

    readonly property int windowHeight: compact ? 300 : removing ? 410 : 560
    readonly property int logoTop: 76
    readonly property int logoSize: 96
    readonly property int barTop: logoTop + logoSize + 44
    readonly property real heroHome: logoTop + logoSize / 2
    readonly property real heroMiddle: compact ? heroHome : (Chrome.titleHeight + windowHeight) / 2 - 40
    property real heroY: heroHome
    readonly property int slow: 620
    readonly property int medium: 420

    readonly property string titleText: {
        if (failed)
            return Theme.tr("Не получилось", "Something went wrong");
        if (removing)
            return welcome ? Theme.tr("Удалить Tavrine?", "Remove Tavrine?")
                 : installing ? Theme.tr("Удаляем Tavrine", "Removing Tavrine")
                 : Theme.tr("Tavrine удалён", "Tavrine is removed");
        if (welcome)
            return "Tavrine";
        if (update)
            return installing ? Theme.tr("Обновляем Tavrine", "Updating Tavrine") : Theme.tr("Tavrine обновлён", "Tavrine is updated");
        return installing ? Theme.tr("Устанавливаем Tavrine", "Installing Tavrine") : Theme.tr("Tavrine установлен", "Tavrine is installed");
    }
    readonly property string versionText: Theme.tr("Версия ", "Version ") + Setup.version
    readonly property string statusText: {
        if (installing)
            return Setup.status;
        if (failed)
            return Setup.error;
        if (removing) {
            if (done)
                return Setup.notice !== "" ? Setup.notice : Theme.tr("До встречи", "See you");
            return Theme.tr("Версия ", "Version ") + (Setup.installedVersion !== "" ? Setup.installedVersion : Setup.version);
        }
        if (done)
            return Setup.notice !== "" ? Setup.notice : versionText;
        if (update)
            return Theme.tr("Обновление ", "Update ") + Setup.installedVersion + "  →  " + Setup.version;
        return versionText;
    }

    // Starts the way out once: with `launch` the installed program first.
    function leave(launch) {
        if (leaving)
            return;
        leaving = true;
        if (launch) {
            Setup.launch();
            waitForApp.tries = 0;
            waitForApp.start();
        } else {
            fadeOut.start();
        }
    }

    function hasFamily(name) {
        const families = Qt.fontFamilies();
        for (let i = 0; i < families.length; ++i) {
            if (families[i] === name)
                return true;
        }
        return false;
    }

    width: 600
    height: windowHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    flags: Qt.Window | Qt.FramelessWindowHint
    title: removing ? Theme.tr("Удаление Tavrine", "Uninstall Tavrine") : Theme.tr("Установка Tavrine", "Tavrine Setup")
    color: Theme.window

    // The window never closes by itself: a request leaves the way a button
    // would, and does nothing while the work runs.
    onClosing: (close) => {
        close.accepted = false;
        if (!installing && !leaving)
            leave(false);
    }

    Component.onCompleted: {
        Setup.setDarkTitleBar(window, Theme.dark);
        intro.start();
        if (Setup.silent)
            startLater.start();
    }

    Connections {
        target: Setup

        function onStateChanged() {
            Setup.setDarkTitleBar(window, Theme.dark);
            if (window.installing)
                toMiddle.restart();
            if (window.done) {
                hero.pop.restart();
                if (Setup.silent)
                    launchLater.start();
            }
            if (window.failed)
                hero.shake.restart();
        }

        function onProgressChanged() {
            hero.progressReported(Setup.progress);
        }
    }

    component FadeText: TText {
        id: fade

        property string target
        property bool started: false
        property real fadeShift: 0
        property alias swap: swapAnimation

        function showTarget() {
            text = target;
        }

        function follow() {
            if (!started) {
                started = true;
                showTarget();
                return;
            }
            swapAnimation.restart();
        }

        transform: Translate { y: fade.fadeShift }
        onTargetChanged: follow()
        Component.onCompleted: {
            if (!started && target !== "")
                follow();
        }

        SequentialAnimation {
            id: swapAnimation
            ParallelAnimation {
                NumberAnimation { target: fade; property: "opacity"; to: 0; duration: 140; easing.type: Easing.InQuad }
                NumberAnimation { target: fade; property: "fadeShift"; to: -4; duration: 140; easing.type: Easing.InQuad }
            }
            ScriptAction { script: fade.showTarget() }
            PropertyAction { target: fade; property: "fadeShift"; value: 6 }
            ParallelAnimation {
                NumberAnimation { target: fade; property: "opacity"; to: 1; duration: 420; easing.type: Easing.OutCubic }
                NumberAnimation {
                    target: fade
                    property: "fadeShift"
                    to: 0
                    duration: 520
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: Theme.arrive
                }
            }
        }
    }

    Timer {
        id: startLater
        interval: 450
        onTriggered: Setup.install()
    }

    Timer {
        id: launchLater
        interval: 1100
        onTriggered: window.leave(true)
    }

    Timer {
        id: waitForApp

        property int tries: 0

        interval: 100
        repeat: true
        onTriggered: {
            if (Setup.appWindowShown()) {
                stop();
                fadeOut.start();
                return;
            }
            tries += 1;
            if (tries >= 60) {
                stop();
                fadeOut.start();
            }
        }
    }

    ParallelAnimation {
        id: intro
        SequentialAnimation {
            PauseAnimation { duration: 60 }
            NumberAnimation { target: bootBar; property: "opacity"; from: 1; to: 0; duration: 320; easing.type: Easing.OutCubic }
        }
        SequentialAnimation {
            PauseAnimation { duration: 140 }
            ParallelAnimation {
                NumberAnimation {
                    target: headline
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: window.slow
                    easing.type: Easing.OutCubic
                }
                NumberAnimation {
                    target: headlineShift
                    property: "y"
                    from: 12
                    to: 0
                    duration: window.slow
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: Theme.arrive
                }
            }
        }
        SequentialAnimation {
            PauseAnimation { duration: 240 }
            NumberAnimation {
                target: options
                property: "enter"
                from: 0
                to: 1
                duration: window.slow + 80
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.arrive
            }
        }
        SequentialAnimation {
            PauseAnimation { duration: 320 }
            NumberAnimation {
                target: buttons
                property: "enter"
                from: 0
                to: 1
                duration: window.slow + 80
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.arrive
            }
        }
    }

    SequentialAnimation {
        id: toMiddle
        PauseAnimation { duration: 140 }
        NumberAnimation {
            target: window
            property: "heroY"
            to: window.heroMiddle
            duration: 760
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Theme.arrive
        }
    }

    SequentialAnimation {
        id: fadeOut
        ParallelAnimation {
            NumberAnimation {
                target: window
                property: "opacity"
                to: 0
                duration: 280
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.leave
            }
            NumberAnimation {
                target: stage
                property: "scale"
                to: 0.97
                duration: 280
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.leave
            }
        }
        ScriptAction { script: Setup.quit() }
    }

    Item {
        id: stage
        objectName: "stage"
        anchors.fill: parent

        Rectangle {
            anchors.fill: parent
            color: Theme.window

            BackgroundFill {
                anchors.fill: parent
                base: Theme.window
                visible: Theme.backgroundGradient
            }
        }

        SetupHero {
            id: hero
            objectName: "hero"
            x: (window.width - width) / 2
            y: window.heroY - height / 2
            welcome: window.welcome
            installing: window.installing
            done: window.done
            failed: window.failed
            progress: Setup.progress
            slow: window.slow
        }

        Item {
            id: bootBar
            objectName: "bootBar"
            x: (window.width - width) / 2
            y: window.barTop
            width: 160
            height: 4

            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Theme.alpha(Theme.ink, 0.15)
            }
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Theme.ink
            }
        }

        Column {
            id: headline
            objectName: "headline"
            y: window.heroY + 84
            width: window.width
            spacing: 6
            opacity: 0
            transform: Translate { id: headlineShift; y: 12 }

            FadeText {
                id: title
                objectName: "setupTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                target: window.titleText
                font.family: window.hasFamily("Segoe UI Variable Display") ? "Segoe UI Variable Display" : Theme.font
                font.pixelSize: 26
                font.weight: Font.DemiBold
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: percent.width > 0 ? 8 : 0

                FadeText {
                    id: statusLine
                    objectName: "setupStatus"
                    width: Math.min(implicitWidth, window.width - 120)
                    target: window.statusText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    color: window.failed ? Theme.error : Theme.inkMuted
                }

                // In a box as wide as "100%", so the status line stays put
                // while the digits change (6.4 has no tabular figures).
                TText {
                    id: percent
                    objectName: "setupPercent"
                    width: window.installing ? percentBox.advanceWidth : 0
                    clip: true
                    horizontalAlignment: Text.AlignRight
                    text: Math.round(hero.ring.arc * 100) + "%"
                    color: Theme.inkMuted
                    opacity: window.installing ? 1 : 0

                    Behavior on opacity {
                        NumberAnimation { duration: 300 }
                    }

                    TextMetrics {
                        id: percentBox
                        font: percent.font
                        text: "100%"
                    }
                }
            }
        }

        Item {
            id: bottom
            x: 24
            y: window.heroHome + 150
            width: window.width - 48
            height: window.windowHeight - y - 24
            visible: !window.compact

            Group {
                id: options
                objectName: "options"

                property real enter: 0
                property real away: window.welcome ? 0 : 1

                visible: !window.removing && opacity > 0
                opacity: enter * (1 - away)
                scale: 1 - 0.03 * away
                transform: Translate { y: 18 * (1 - options.enter) + 14 * options.away }

                Behavior on away {
                    NumberAnimation { duration: 260; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.leave }
                }

                SwitchRow {
                    title: Theme.tr("Ярлык на рабочем столе", "Desktop shortcut")
                    checked: Setup.desktopShortcut
                    onToggled: (value) => Setup.desktopShortcut = value
                }
                RowDivider {}
                SwitchRow {
                    title: Theme.tr("Ярлык в меню приложений", "Application menu entry")
                    checked: Setup.startMenuShortcut
                    onToggled: (value) => Setup.startMenuShortcut = value
                }
                RowDivider {}
                SwitchRow {
                    title: Theme.tr("Сбросить настройки", "Reset settings")
                    subtitle: Theme.tr("Подписки и серверы останутся", "Subscriptions and servers stay")
                    checked: Setup.resetSettings
                    onToggled: (value) => Setup.resetSettings = value
                }
            }

            Group {
                id: removalCard
                objectName: "removalOptions"
                visible: window.removing && opacity > 0
                opacity: options.opacity
                scale: options.scale
                transform: Translate { y: 18 * (1 - options.enter) + 14 * options.away }

                SwitchRow {
                    title: Theme.tr("Удалить также подписки, серверы и настройки", "Also remove subscriptions, servers and settings")
                    subtitle: Theme.tr("Оставьте выключенным, если установите Tavrine снова", "Leave it off if you'll install Tavrine again")
                    checked: Setup.removeData
                    onToggled: (value) => Setup.removeData = value
                }
            }

            Item {
                id: buttons
                objectName: "buttons"

                property real enter: 0
                readonly property bool shown: !window.installing && !window.leaving
                property real present: shown ? 1 : 0

                y: bottom.height - height
                width: bottom.width
                height: Theme.buttonHeight
                opacity: enter * present
                visible: opacity > 0
                // Clicks count only while shown, also during the fade-out.
                enabled: shown
                transform: Translate { y: 12 * (1 - buttons.enter) + 10 * (1 - buttons.present) }

                Behavior on present {
                    NumberAnimation {
                        duration: buttons.shown ? 480 : 200
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: buttons.shown ? Theme.arrive : Theme.leave
                    }
                }

                Row {
                    id: buttonRow

                    readonly property real place: window.welcome ? buttons.width - width : (buttons.width - width) / 2

                    spacing: 10
                    onPlaceChanged: {
                        if (buttons.present > 0.5) {
                            glide.to = place;
                            glide.restart();
                        } else {
                            glide.stop();
                            x = place;
                        }
                    }
                    Component.onCompleted: x = place

                    NumberAnimation {
                        id: glide
                        target: buttonRow
                        property: "x"
                        duration: window.medium
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: Theme.arrive
                    }

                    SecondaryButton {
                        objectName: "secondaryButton"
                        visible: !(window.removing && window.done)
                        text: window.welcome ? Theme.tr("Отмена", "Cancel") : Theme.tr("Закрыть", "Close")
                        onClicked: {
                            if (buttons.shown)
                                window.leave(false);
                        }
                    }

                    PrimaryButton {
                        objectName: "primaryButton"
                        text: window.failed ? Theme.tr("Повторить", "Try again")
                            : window.removing ? (window.done ? Theme.tr("Готово", "Done") : Theme.tr("Удалить", "Remove"))
                            : window.done ? Theme.tr("Запустить Tavrine", "Launch Tavrine")
                            : window.update ? Theme.tr("Обновить", "Update")
                            : Theme.tr("Установить", "Install")
                        icon: window.failed ? "Refresh"
                            : window.removing ? (window.done ? "Check" : "Trash")
                            : window.done ? "Power"
                            : "Download"
                        onClicked: {
                            if (!buttons.shown)
                                return;
                            if (window.done)
                                window.leave(!window.removing);
                            else
                                Setup.install();
                        }
                    }
                }
            }
        }
    }

    Item {
        id: titleBar
        objectName: "titleBar"
        width: window.width
        height: Chrome.titleHeight

        DragHandler {
            target: null
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            onActiveChanged: {
                if (active)
                    window.startSystemMove();
            }
        }

        TText {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: window.title
            font.pixelSize: 12
            color: Theme.inkMuted
        }

        Rectangle {
            id: closeButton
            objectName: "closeButton"

            readonly property bool active: !window.installing && !window.leaving

            anchors.right: parent.right
            width: Chrome.buttonWidth
            height: parent.height
            opacity: active ? 1 : 0.3
            color: active && closeArea.pressed ? "#A52A1D" : active && closeArea.containsMouse ? "#C42B1C" : "transparent"

            Behavior on opacity {
                NumberAnimation { duration: 300 }
            }
            Behavior on color {
                ColorAnimation { duration: 120 }
            }

            Repeater {
                model: [45, -45]

                Rectangle {
                    required property var modelData
                    anchors.centerIn: parent
                    width: 13
                    height: 1
                    rotation: modelData
                    antialiasing: true
                    color: closeButton.active && closeArea.containsMouse ? "#FFFFFF" : Theme.ink
                }
            }

            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: window.close()
            }
        }
    }
}
