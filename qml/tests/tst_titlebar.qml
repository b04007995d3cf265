import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

TestCase {
    id: test
    name: "TitleBar"
    when: windowShown

    property var host: null
    property var bar: null

    Component {
        id: hostComponent
        Window {
            width: 600
            height: 200
            visible: true
            color: Theme.window
            property int closings: 0
            property alias bar: strip
            onClosing: (close) => {
                closings += 1;
                close.accepted = false;
            }
            TitleBar {
                id: strip
                width: parent.width
            }
        }
    }

    function init() {
        App.put("gameMode", false);
        App.settings.language = "ENGLISH";
        host = createTemporaryObject(hostComponent, test);
        TestSupport.attachChrome(host);
        bar = host.bar;
        verify(TestWaits.frame(bar));
    }

    function buttons() {
        const found = [];
        const visit = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i];
                if (c.glyph !== undefined) {
                    if (c.visible)
                        found.push(c);
                } else {
                    visit(c);
                }
            }
        };
        visit(bar);
        return found;
    }

    function button(glyph) {
        return buttons().find(b => b.glyph === glyph);
    }

    function backgroundOf(b) {
        return b.children[0].color;
    }

    function test_layout() {
        compare(bar.height, 34);
        compare(buttons().map(b => b.glyph), ["minimize", "maximize", "close"]);
        for (const b of buttons())
            compare([b.width, b.height], [46, 34]);
        compare(button("close").mapToItem(bar, 0, 0).x, 600 - 46);
        compare(button("minimize").mapToItem(bar, 0, 0).x, 600 - 3 * 46);
    }

    function test_doubleClickTogglesMaximized() {
        TestSupport.doubleClick(bar, 250, 17);
        tryCompare(host, "visibility", Window.Maximized);
        tryCompare(bar, "maximized", true);
        compare(buttons()[1].glyph, "restore");
        TestSupport.doubleClick(bar, 250, 17);
        tryCompare(host, "visibility", Window.Windowed);
        tryCompare(bar, "maximized", false);
        compare(buttons()[1].glyph, "maximize");

        // The glyph also follows a change the window manager makes.
        host.showMaximized();
        tryCompare(bar, "maximized", true);
        host.showNormal();
        tryCompare(bar, "maximized", false);
    }

    function test_dragIsNoTap() {
        // A press that moves past the threshold, then a click soon after.
        TestSupport.dragThenClick(bar, 250, 17, 380, 17);
        wait(TestWaits.scaled(50));
        compare(host.visibility, Window.Windowed);
    }

    function test_buttons() {
        mouseClick(button("maximize"));
        tryCompare(bar, "maximized", true);
        mouseClick(button("restore"));
        tryCompare(bar, "maximized", false);
        mouseClick(button("close"));
        compare(host.closings, 1);
        mouseClick(button("minimize"));
        tryCompare(host, "visibility", Window.Minimized);
    }

    function test_closeButtonColours_data() {
        return [{ tag: "normal", game: false }, { tag: "game", game: true }];
    }

    function test_closeButtonColours(data) {
        App.put("gameMode", data.game);
        const close = button("close");
        const other = button("minimize");
        mouseMove(close, 20, 17);
        tryCompare(close, "ink", Qt.color("#FFFFFF"));
        tryVerify(() => Qt.colorEqual(backgroundOf(close), "#C42B1C"));
        mousePress(close, 20, 17);
        tryVerify(() => Qt.colorEqual(backgroundOf(close), "#A52A1D"));
        // Leaving while pressed keeps the dark red; the glyph turns back.
        mouseMove(bar, 100, 17, -1, Qt.LeftButton);
        tryCompare(close, "ink", Theme.ink);
        wait(TestWaits.scaled(150));
        verify(Qt.colorEqual(backgroundOf(close), "#A52A1D"), "still pressed, not taken over by the strip's drag");
        mouseRelease(bar, 100, 17);
        compare(host.closings, 0);
        App.put("gameMode", false);
        if (data.game)
            return;

        mouseMove(other, 20, 17);
        compare(other.ink, Theme.ink);
        tryVerify(() => Qt.colorEqual(backgroundOf(other), Theme.alpha(Theme.ink, 0.08)));
    }

    function test_gameModeKeepsOnlyClose() {
        App.put("gameMode", true);
        compare(buttons().map(b => b.glyph), ["close"]);
        TestSupport.doubleClick(bar, 250, 17);
        wait(TestWaits.scaled(50));
        compare(host.visibility, Window.Windowed);
        App.put("gameMode", false);
    }

    function test_sizesIgnoreTheZoom() {
        App.settings.desktop_ui_scale = 200;
        compare(bar.height, 34);
        compare(buttons()[0].width, 46);
        App.settings.desktop_ui_scale = 100;
    }
}
