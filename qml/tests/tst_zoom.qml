import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The window at several zooms in both languages: everything it scales
// still covers the window exactly, the title strip keeps its window
// pixels, and the rail's and the strip's texts are whole and apart.
TestCase {
    id: test
    name: "Zoom"
    when: windowShown

    property var window: null

    Component {
        id: mainComponent
        Main {}
    }

    function init() {
        App.settings.desktop_onboarded = true;
        App.put("hasData", true);
        App.put("gameMode", false);
        TestSupport.setStartHidden(false);
        TestSupport.setSystemFrame(false);
    }

    function cleanup() {
        App.settings.desktop_ui_scale = 100;
        App.settings.desktop_rail_expanded = false;
    }

    // An item's box in window pixels.
    function box(item) {
        const p = item.mapToItem(null, 0, 0);
        const q = item.mapToItem(null, item.width, item.height);
        return { x: p.x, y: p.y, r: q.x, b: q.y };
    }

    function overlaps(a, b) {
        return a.x < b.r - 0.5 && b.x < a.r - 0.5 && a.y < b.b - 0.5 && b.y < a.b - 0.5;
    }

    function inside(inner, outer) {
        return inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 && inner.r <= outer.r + 0.5 && inner.b <= outer.b + 0.5;
    }

    // Every shown text and icon of the rail's entries.
    function railParts(rail) {
        const parts = [];
        const visit = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i];
                if (c.label !== undefined && c.showLabel !== undefined) {
                    for (let j = 0; j < c.children.length; ++j) {
                        const part = c.children[j];
                        const isText = part.text !== undefined && part.elide !== undefined;
                        const isIcon = part.icon !== undefined && part.textureSize !== undefined;
                        if ((isText || isIcon) && part.visible && part.opacity > 0.99)
                            parts.push({ item: part, text: isText, entry: c.label });
                    }
                } else {
                    visit(c);
                }
            }
        };
        visit(rail);
        return parts;
    }

    function test_layout_data() {
        const rows = [];
        for (const scale of [75, 100, 200]) {
            for (const language of ["RUSSIAN", "ENGLISH"]) {
                for (const expanded of [false, true])
                    rows.push({ tag: scale + "% " + language + (expanded ? " expanded" : ""), scale: scale,
                                language: language, expanded: expanded });
            }
        }
        return rows;
    }

    function test_layout(data) {
        App.settings.desktop_ui_scale = data.scale;
        App.settings.language = data.language;
        App.settings.desktop_rail_expanded = data.expanded;
        window = createTemporaryObject(mainComponent, test);
        verify(TestWaits.frame(window.contentItem));
        const zoom = data.scale / 100;
        compare(Theme.uiScale, zoom);

        const viewport = findChild(window.contentItem, "uiViewport");
        fuzzyCompare(viewport.width * viewport.scale, window.width, 0.01);
        fuzzyCompare(viewport.height * viewport.scale, window.height, 0.01);
        const layer = viewport.popupLayer;
        fuzzyCompare(layer.width, window.width / zoom, 0.011);
        fuzzyCompare(layer.height, window.height / zoom, 0.011);
        compare(layer.scale, zoom);

        // The strip keeps its window pixels and the panels start below it.
        const strip = findChild(window.contentItem, "titleBar");
        compare(strip.height, 34);
        const rail = findChild(window.contentItem, "rail");
        tryCompare(rail, "width", data.expanded ? 190 : 64, 3000);
        wait(TestWaits.scaled(400)); // the labels' slide and fade
        fuzzyCompare(box(rail).y, 34, 0.01);
        fuzzyCompare(box(rail).x, 10 * zoom, 0.01);
        fuzzyCompare(box(rail).b, window.height - 10 * zoom, 0.01);

        const stripBox = box(strip);
        const stripTexts = [];
        const buttons = [];
        const visit = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i];
                if (c.glyph !== undefined) {
                    if (c.visible)
                        buttons.push(c);
                } else if (c.text !== undefined && c.elide !== undefined) {
                    stripTexts.push(c);
                } else {
                    visit(c);
                }
            }
        };
        visit(strip);
        compare(buttons.length, 3);
        for (const b of buttons)
            compare([b.width, b.height], [46, 34]);
        compare(stripTexts.length, 1);
        const name = stripTexts[0];
        verify(name.implicitWidth <= name.width + 0.5, "the name is whole");
        verify(inside(box(name), stripBox), "the name lies inside the strip");
        verify(box(name).r < box(buttons[0]).x, "the name stays clear of the buttons");

        const parts = railParts(rail);
        const railBox = box(rail);
        let texts = 0;
        for (const part of parts) {
            const b = box(part.item);
            verify(inside(b, railBox), part.entry + " lies inside the rail");
            if (part.text) {
                ++texts;
                verify(part.item.implicitWidth <= part.item.width + 0.5, part.entry + " is not cut");
            }
            for (const other of parts) {
                if (other !== part)
                    verify(!overlaps(b, box(other.item)), part.entry + " stays clear of " + other.entry);
            }
        }
        compare(texts, data.expanded ? 6 : 0);
    }

    function test_popupLayerKeepsItsLogicalSizeAfterResize() {
        App.settings.desktop_ui_scale = 150;
        window = createTemporaryObject(mainComponent, test);
        verify(TestWaits.frame(window.contentItem));
        window.width = 1000;
        window.height = 700;
        const layer = findChild(window.contentItem, "uiViewport").popupLayer;
        tryVerify(() => Math.abs(layer.width - 1000 / 1.5) < 0.011);
        tryVerify(() => Math.abs(layer.height - 700 / 1.5) < 0.011);
        let dialog = null;
        const viewport = findChild(window.contentItem, "uiViewport");
        for (let i = 0; i < viewport.data.length; ++i) {
            if (viewport.data[i].objectName === "addConfigDialog")
                dialog = viewport.data[i];
        }
        dialog.openAdd();
        tryCompare(dialog, "opened", true);
        const p = dialog.contentItem.mapToItem(null, 0, 0);
        const q = dialog.contentItem.mapToItem(null, dialog.contentItem.width, dialog.contentItem.height);
        verify(p.x >= 0 && p.y >= 0 && q.x <= 1000 && q.y <= 700, "the dialog lies inside the window");
        dialog.close();
    }
}
