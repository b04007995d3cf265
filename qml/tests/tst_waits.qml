import QtQuick
import QtQuick.Window
import QtTest

// The frame wait the other files use: it must come back with a frame drawn
// also when nothing on the scene changed, and say so when nothing can draw.
TestCase {
    id: test
    name: "Waits"
    when: windowShown

    Component {
        id: windowComponent
        Window {
            id: shown
            property int frames: 0
            property bool spinning: false
            property alias box: box
            width: 200
            height: 100
            onFrameSwapped: ++frames
            Rectangle {
                id: box
                anchors.fill: parent
                color: "#3B82F6"
                Behavior on opacity {
                    NumberAnimation { duration: 200 }
                }
                NumberAnimation on rotation {
                    running: shown.spinning
                    from: 0
                    to: 360
                    loops: Animation.Infinite
                    duration: 1000
                }
            }
        }
    }

    Component {
        id: itemComponent
        Item {}
    }

    function test_frame_data() {
        return [
            { tag: "shown", visible: true },
            { tag: "hidden", visible: false },
        ];
    }

    function test_frame(data) {
        const window = createTemporaryObject(windowComponent, test, { visible: data.visible });
        verify(window);
        compare(TestWaits.frame(window.box), data.visible);
        if (!data.visible) {
            compare(window.frames, 0);
            return;
        }
        // The scene is on screen and nothing in it changes: the wait still
        // ends with one more frame.
        for (let i = 0; i < 3; ++i) {
            const before = window.frames;
            verify(TestWaits.frame(window.box));
            verify(window.frames > before, "a frame swapped");
        }
    }

    function test_still() {
        const window = createTemporaryObject(windowComponent, test, { visible: true });
        verify(TestWaits.still(window.box), "a scene at rest");
        // A motion that ends: the wait comes back once it has. A long quiet
        // here, so that a loaded machine's pause between two frames is not
        // taken for rest.
        window.box.opacity = 0.2;
        verify(window.box.opacity > 0.2);
        verify(TestWaits.still(window.box, 5000, 1000));
        compare(window.box.opacity, 0.2);
        // One that never ends finds no rest within the bound.
        window.spinning = true;
        verify(!TestWaits.still(window.box, 3000, 1000));
    }

    function test_itemOutsideAnyWindow() {
        const item = createTemporaryObject(itemComponent, null);
        verify(item);
        verify(!TestWaits.frame(item));
        verify(!TestWaits.still(item));
    }
}
