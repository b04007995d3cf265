import QtQuick

// Mouse-wheel and touchpad scrolling of one Flickable: wheel notches glide
// on towards one target that further notches move on; touchpad movements
// scroll directly. A turn the flickable cannot use is left unaccepted so
// that whatever lies under the pointer (an enclosing page) takes it.
//
// A MouseArea rather than a WheelHandler: on Qt 6.4 a handler that leaves
// a wheel event unaccepted still keeps it from an outer Flickable. It lies
// above the flickable's content (beneath it, Qt 6.4 never delivers it a
// wheel event), so it first leaves a turn to any inner scroller under the
// pointer that still has room that way. The flickable's own wheel
// flicking only ever sees the turns passed on here.
MouseArea {
    id: wheel

    required property Flickable flickable
    property real step: 110
    readonly property bool moving: glide.running
    property real goal: 0

    property NumberAnimation glide: NumberAnimation {
        target: wheel.flickable
        property: "contentY"
        duration: 280
        easing.type: Easing.OutCubic
    }

    // A drag or flick of the content takes over where the glide is.
    property Connections drag: Connections {
        target: wheel.flickable
        function onMovementStarted() { wheel.glide.stop(); }
    }

    // The largest contentY. (Item's own anchor line takes the name
    // `bottom`, so the function cannot have it.)
    function lastY() {
        return flickable.originY + Math.max(0, flickable.contentHeight - flickable.height);
    }

    // Does a scroller inside the content, under the pointer, still have
    // room in the direction of dy? Then the turn is its own.
    function innerTakes(x, y, dy) {
        let item = flickable.contentItem;
        let at = mapToItem(item, x, y);
        for (let child = item.childAt(at.x, at.y); child; child = item.childAt(at.x, at.y)) {
            at = item.mapToItem(child, at.x, at.y);
            item = child;
            if (item.contentY === undefined || item.flicking === undefined || !item.interactive)
                continue;
            const last = item.originY + Math.max(0, item.contentHeight - item.height);
            if (dy < 0 ? item.contentY < last : item.contentY > item.originY)
                return true;
        }
        return false;
    }

    parent: flickable
    anchors.fill: parent
    z: 1
    acceptedButtons: Qt.NoButton

    onWheel: (event) => {
        const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * step;
        const top = flickable.originY;
        const end = lastY();
        if (dy === 0 || !flickable.interactive || end <= top || innerTakes(event.x, event.y, dy)) {
            event.accepted = false;
            return;
        }
        const from = glide.running ? goal : flickable.contentY;
        const target = Math.max(top, Math.min(end, from - dy));
        if (target === from && !glide.running) {
            event.accepted = false;
            return;
        }
        if (event.pixelDelta.y !== 0) {
            glide.stop();
            flickable.contentY = target;
            return;
        }
        goal = target;
        glide.stop();
        glide.from = flickable.contentY;
        glide.to = target;
        glide.start();
    }
}
