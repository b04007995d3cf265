import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Tavrine

// The page frame's header forms and its scrolling: wheel notches glide,
// add up and stop at the ends, and a turn an inner list cannot use goes
// on to the page around it.
Item {
    id: root
    width: 900
    height: 600

    Component {
        id: pageComponent
        Page {
            title: "Interface"
            width: root.width
            height: root.height
        }
    }

    Component {
        id: tallPageComponent
        Page {
            id: page
            property alias inner: inner
            title: "Logs"
            width: root.width
            height: root.height
            Rectangle {
                width: page.contentWidth
                height: 200
                color: "red"
            }
            // An inner list that scrolls by itself.
            ListView {
                id: inner
                objectName: "inner"
                width: page.contentWidth
                height: 200
                clip: true
                model: 30
                delegate: Rectangle {
                    required property int index
                    width: inner.width
                    height: 40
                    color: index % 2 ? "white" : "grey"
                }
                SmoothWheel {
                    flickable: inner
                }
            }
            Rectangle {
                width: page.contentWidth
                height: 1200
                color: "blue"
            }
        }
    }

    SignalSpy {
        id: spy
    }

    function part(page, name) {
        const visit = (item) => {
            if (item.objectName === name)
                return item;
            for (let i = 0; i < item.children.length; ++i) {
                const found = visit(item.children[i]);
                if (found)
                    return found;
            }
            return null;
        };
        return visit(page);
    }

    function findChildWith(item, property) {
        for (let i = 0; i < item.children.length; ++i) {
            if (item.children[i][property] !== undefined)
                return item.children[i];
        }
        return null;
    }

    TestCase {
        name: "Page"
        when: windowShown

        function test_header_data() {
            return [
                { tag: "no breadcrumb", width: 900, parent: "", stacked: false, titleX: 0, viewportY: 76 },
                { tag: "wide breadcrumb", width: 756, parent: "Settings", stacked: false, titleX: -1, viewportY: 76 },
                { tag: "stacked breadcrumb", width: 755, parent: "Settings", stacked: true, titleX: 0, viewportY: -1 },
            ];
        }

        function test_header(data) {
            const page = createTemporaryObject(pageComponent, root, { parentTitle: data.parent });
            page.width = data.width;
            const header = part(page, "header");
            const parentLabel = part(page, "parentLabel");
            const separator = part(page, "separator");
            const title = part(page, "titleLabel");
            compare(header.stacked, data.stacked);
            compare(parentLabel.visible, data.parent !== "");
            compare(separator.visible, data.parent !== "" && !data.stacked);
            compare(title.color, data.parent !== "" ? Theme.inkMuted : Theme.ink);
            if (data.titleX >= 0)
                compare(title.x, data.titleX);
            else
                compare(title.x, parentLabel.width + separator.implicitWidth);
            if (data.stacked) {
                compare(parentLabel.font.pixelSize, 14);
                compare(title.y, parentLabel.height + 6);
            } else if (data.parent !== "") {
                compare(parentLabel.font.pixelSize, 26);
                compare(separator.text, "  \u203A  ");
            }
            if (data.viewportY >= 0)
                compare(part(page, "viewport").y, data.viewportY);
            if (data.parent !== "") {
                spy.target = page;
                spy.signalName = "parentClicked";
                spy.clear();
                mouseClick(parentLabel);
                compare(spy.count, 1);
            }
        }

        function test_longTitlesWrapAndParentTitlesElide() {
            const page = createTemporaryObject(pageComponent, root, { parentTitle: "A parent title far longer than half of the header can hold" });
            page.width = 800;
            const header = part(page, "header");
            const parentLabel = part(page, "parentLabel");
            compare(parentLabel.width, header.width / 2);
            verify(parentLabel.truncated);
            const before = part(page, "viewport").y;
            page.title = "A title that has to wrap onto more than one line here";
            verify(part(page, "titleLabel").lineCount > 1);
            verify(part(page, "viewport").y > before);
        }

        function test_shortContentDoesNotScroll() {
            const page = createTemporaryObject(pageComponent, root);
            const flick = part(page, "flick");
            compare(flick.contentHeight, 10);
            const bar = part(page, "scrollBar");
            compare(bar.policy, ScrollBar.AlwaysOff);
            mouseWheel(flick, 100, 100, 0, -120);
            compare(flick.contentY, 0);
            page.scroll = false;
            compare(part(page, "column").height, flick.height);
            verify(!flick.interactive);
            compare(part(page, "viewport").height, page.height - part(page, "viewport").y);
        }

        function test_notchesGlideAndAddUp() {
            const page = createTemporaryObject(tallPageComponent, root);
            const flick = part(page, "flick");
            // Over the first block, outside the inner list.
            mouseWheel(flick, 200, 50, 0, -120);
            tryCompare(flick, "contentY", 110, 1000);
            // Three notches in a row: 330 further, each from the last target.
            mouseWheel(flick, 200, 50, 0, -120);
            mouseWheel(flick, 200, 50, 0, -120);
            mouseWheel(flick, 200, 50, 0, -120);
            tryCompare(flick, "contentY", 440, 1000);
            // A notch back during a glide counts from the target.
            mouseWheel(flick, 200, 50, 0, -120);
            mouseWheel(flick, 200, 50, 0, 120);
            tryCompare(flick, "contentY", 440, 1000);
            // High-resolution wheels: a share of a notch.
            mouseWheel(flick, 200, 50, 0, -15);
            tryCompare(flick, "contentY", 453.75, 1000);
        }

        function test_innerListHandsOverAtItsEnd() {
            const page = createTemporaryObject(tallPageComponent, root);
            const flick = part(page, "flick");
            const inner = page.inner;
            const end = inner.contentHeight - inner.height;
            const at = inner.mapToItem(flick, inner.width / 2, inner.height / 2);
            // The inner list takes notches until it stands at its end ...
            for (let i = 0; i < 12 && inner.contentY < end; ++i) {
                const target = Math.min(end, inner.contentY + 110);
                mouseWheel(flick, at.x, at.y, 0, -120);
                tryCompare(inner, "contentY", target, 1000);
                // The glide has ended once the target is reached.
                wait(TestWaits.scaled(20));
            }
            compare(inner.contentY, end);
            compare(flick.contentY, 0);
            // ... then the page scrolls.
            mouseWheel(flick, at.x, at.y, 0, -120);
            tryCompare(flick, "contentY", 110, 1000);
            compare(inner.contentY, end);
        }

        // Touchpad movements scroll at once: from where the content is,
        // or from a running glide's target, which they end.
        function test_touchpadMovesAtOnce() {
            const page = createTemporaryObject(tallPageComponent, root);
            const flick = part(page, "flick");
            const wheel = findChildWith(flick, "goal");
            TestSupport.touchpadScroll(flick, 200, 50, -7);
            compare(flick.contentY, 7);
            verify(!wheel.moving);
            mouseWheel(flick, 200, 50, 0, -120);
            verify(wheel.moving);
            TestSupport.touchpadScroll(flick, 200, 50, -7);
            verify(!wheel.moving);
            compare(flick.contentY, 124);
            // Clamped at the top; a movement past it is left for others.
            TestSupport.touchpadScroll(flick, 200, 50, 500);
            compare(flick.contentY, 0);
        }

        function test_dragStopsTheGlide() {
            const page = createTemporaryObject(tallPageComponent, root);
            const flick = part(page, "flick");
            const wheel = findChildWith(flick, "goal");
            for (let i = 0; i < 3; ++i)
                mouseWheel(flick, 200, 50, 0, -120);
            verify(wheel.moving);
            mousePress(flick, 300, 400);
            for (let y = 390; y >= 300; y -= 10)
                mouseMove(flick, 300, y);
            verify(flick.moving);
            verify(!wheel.moving);
            mouseRelease(flick, 300, 300);
        }

        function test_glideStopsAtTheEnd() {
            const page = createTemporaryObject(tallPageComponent, root);
            const flick = part(page, "flick");
            const end = flick.contentHeight - flick.height;
            for (let i = 0; i < 30; ++i)
                mouseWheel(flick, 200, 50, 0, -120);
            tryCompare(flick, "contentY", end, 2000);
        }
    }
}
