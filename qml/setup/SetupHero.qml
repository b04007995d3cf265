import QtQuick
import QtQuick.Shapes
import Tavrine

// The installer's picture: the logo before the run; then a disc in the
// accent with the shield dissolving into a turning orb, ringed by the
// progress; on success a tick, a swell and spreading waves; on failure a
// cross and a shake of the head. Sized 240 x 240, centred on its place.
Item {
    id: hero

    property bool welcome: true
    property bool installing: false
    property bool done: false
    property bool failed: false
    property real progress: 0
    property int slow: 620

    readonly property bool disc: !welcome
    readonly property color glow: failed ? Theme.error : done ? Theme.pingGood : Theme.primary
    property real wave: 0

    property alias ring: ring
    property alias pop: popAnimation
    property alias shake: shakeAnimation

    // A report of the work; the creep keeps a long last step moving.
    function progressReported(value) {
        if (value >= 0.9 && value < 0.99 && !creepAnimation.running) {
            ring.creep = value;
            creepAnimation.start();
        }
    }

    width: 240
    height: 240

    onInstallingChanged: {
        if (installing) {
            creepAnimation.stop();
            ring.creep = 0;
        }
    }

    NumberAnimation {
        target: hero
        property: "wave"
        from: 0
        to: 1
        duration: 2800
        loops: Animation.Infinite
        running: hero.done
    }

    Repeater {
        model: 2

        Rectangle {
            required property int index
            readonly property real t: (hero.wave + 0.5 * index) % 1

            anchors.centerIn: parent
            width: 2 * (60 + 56 * t)
            height: width
            radius: width / 2
            visible: hero.done
            color: "transparent"
            antialiasing: true
            border.width: 1.5
            border.color: Theme.alpha(hero.glow, (1 - t) * (1 - t) * 0.45)
        }
    }

    Rectangle {
        id: glowCircle

        property color tone: hero.glow

        anchors.centerIn: parent
        width: 136
        height: 136
        radius: 68
        antialiasing: true
        color: Theme.alpha(tone, hero.welcome ? 0.07 : 0.15)

        Behavior on tone {
            ColorAnimation { duration: 500 }
        }

        SequentialAnimation on scale {
            loops: Animation.Infinite
            NumberAnimation { from: 0.94; to: 1.08; duration: 2400; easing.type: Easing.InOutSine }
            NumberAnimation { from: 1.08; to: 0.94; duration: 2400; easing.type: Easing.InOutSine }
        }
    }

    Shape {
        id: ring

        property real track: 0
        property real arc: 0
        property real creep: 0
        readonly property real target: Math.max(hero.progress, creep)
        readonly property real shown: Math.min(arc, track)

        anchors.fill: parent
        opacity: 0
        scale: 0.9
        // 6.4 has no curve renderer: a multisampled layer smooths the arcs.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4

        onTargetChanged: {
            arcGlide.stop();
            arcGlide.to = target;
            arcGlide.start();
        }

        NumberAnimation {
            id: arcGlide
            target: ring
            property: "arc"
            duration: 700
            easing.type: Easing.OutQuint
        }

        NumberAnimation {
            id: creepAnimation
            target: ring
            property: "creep"
            to: 0.985
            duration: 6000
            easing.type: Easing.OutCubic
        }

        ShapePath {
            fillColor: "transparent"
            strokeWidth: 4
            capStyle: ShapePath.RoundCap
            // A sweep of nothing would still leave the round cap's dot.
            strokeColor: ring.track > 0 ? Theme.alpha(Theme.ink, 0.08) : "transparent"

            PathAngleArc {
                centerX: 120
                centerY: 120
                radiusX: 64
                radiusY: 64
                startAngle: -90
                sweepAngle: 360 * ring.track
            }
        }

        ShapePath {
            fillColor: "transparent"
            strokeWidth: 4
            capStyle: ShapePath.RoundCap
            strokeColor: ring.shown > 0 ? hero.glow : "transparent"

            PathAngleArc {
                centerX: 120
                centerY: 120
                radiusX: 64
                radiusY: 64
                startAngle: -90
                sweepAngle: 360 * ring.shown
            }
        }

        states: [
            State {
                name: "on"
                when: hero.disc && !hero.done
                PropertyChanges { ring.opacity: 1; ring.scale: 1; ring.track: 1 }
            },
            State {
                name: "done"
                when: hero.done
                PropertyChanges { ring.opacity: 0; ring.scale: 1.12; ring.track: 1 }
            }
        ]
        transitions: [
            Transition {
                to: "on"
                SequentialAnimation {
                    PauseAnimation { duration: 120 }
                    ParallelAnimation {
                        NumberAnimation { property: "opacity"; duration: 300 }
                        NumberAnimation {
                            property: "scale"
                            duration: hero.slow
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: Theme.arrive
                        }
                        NumberAnimation {
                            property: "track"
                            duration: 900
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: Theme.arrive
                        }
                    }
                }
            },
            Transition {
                to: "done"
                SequentialAnimation {
                    PauseAnimation { duration: 380 }
                    ParallelAnimation {
                        NumberAnimation { property: "opacity"; duration: 520; easing.type: Easing.OutCubic }
                        NumberAnimation {
                            property: "scale"
                            duration: 700
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: Theme.arrive
                        }
                    }
                }
            }
        ]
    }

    Image {
        anchors.centerIn: parent
        width: 96
        height: 96
        source: "qrc:/qt/qml/Tavrine/resources/tavrine.png"
        sourceSize.width: 192
        sourceSize.height: 192
        mipmap: true
        smooth: true
        opacity: hero.welcome ? 1 : 0
        scale: hero.welcome ? 1 : 0.84

        Behavior on opacity {
            NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
        }
        Behavior on scale {
            NumberAnimation { duration: 420; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.arrive }
        }
    }

    Item {
        id: discBox

        property real shakeX: 0

        anchors.centerIn: parent
        width: 104
        height: 104
        opacity: hero.disc ? 1 : 0
        scale: hero.disc ? 1 : 0.62
        transform: Translate { x: discBox.shakeX }

        Behavior on opacity {
            NumberAnimation { duration: 280; easing.type: Easing.OutCubic }
        }
        Behavior on scale {
            SpringAnimation { spring: 3.4; damping: 0.42; epsilon: 0.002 }
        }

        Item {
            id: discFace
            anchors.fill: parent

            Rectangle {
                property color tone: hero.glow

                anchors.fill: parent
                radius: 52
                antialiasing: true
                color: tone

                Behavior on tone {
                    ColorAnimation { duration: 500 }
                }
            }

            Rectangle {
                anchors.fill: parent
                radius: 52
                antialiasing: true
                rotation: 45
                opacity: Theme.accentGradient && !hero.done && !hero.failed ? 1 : 0
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.primary }
                    GradientStop { position: 1; color: Theme.tertiary }
                }

                Behavior on opacity {
                    NumberAnimation { duration: 500 }
                }
            }

            MorphIcon {
                anchors.centerIn: parent
                width: 64
                height: 64
                iconFraction: 0.72
                dots: 96
                dotScale: 1.3
                icon: hero.done ? "Check" : hero.failed ? "X" : "ShieldCheck"
                active: hero.installing
                color: hero.done || hero.failed ? "#FFFFFF" : Theme.inkOnPrimary
            }
        }
    }

    SequentialAnimation {
        id: popAnimation
        PauseAnimation { duration: 260 }
        NumberAnimation { target: discFace; property: "scale"; to: 1.1; duration: 180; easing.type: Easing.OutCubic }
        SpringAnimation { target: discFace; property: "scale"; to: 1; spring: 3; damping: 0.32; epsilon: 0.002 }
    }

    SequentialAnimation {
        id: shakeAnimation
        NumberAnimation { target: discBox; property: "shakeX"; to: -10; duration: 60; easing.type: Easing.OutQuad }
        NumberAnimation { target: discBox; property: "shakeX"; to: 9; duration: 90; easing.type: Easing.InOutQuad }
        NumberAnimation { target: discBox; property: "shakeX"; to: -6; duration: 80; easing.type: Easing.InOutQuad }
        NumberAnimation { target: discBox; property: "shakeX"; to: 3; duration: 70; easing.type: Easing.InOutQuad }
        NumberAnimation { target: discBox; property: "shakeX"; to: 0; duration: 60; easing.type: Easing.OutQuad }
    }
}
