import QtQuick
import QtTest
import Tavrine

Item {
    id: root
    width: 400
    height: 720

    Component {
        id: railComponent
        NavigationRail {
            height: root.height
        }
    }

    SignalSpy {
        id: selectedSpy
        signalName: "selected"
    }

    SignalSpy {
        id: addSpy
        signalName: "addClicked"
    }

    TestCase {
        name: "NavigationRail"
        when: windowShown

        property var rail: null

        function init() {
            App.settings.desktop_rail_expanded = false;
            rail = createTemporaryObject(railComponent, root);
            selectedSpy.clear();
            selectedSpy.target = rail;
            addSpy.clear();
            addSpy.target = rail;
            verify(TestWaits.frame(rail));
            tryCompare(rail, "progress", 1);
        }

        function cleanup() {
            App.settings.desktop_rail_expanded = false;
        }

        // The rail's entries in order: the column's, then the about entry.
        function entries() {
            const found = [];
            const visit = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i];
                    if (child.label !== undefined && child.showLabel !== undefined)
                        found.push(child);
                    else
                        visit(child);
                }
            };
            visit(rail);
            return found;
        }

        function entry(label) {
            return entries().find(e => e.label === label);
        }

        function tipOf(item) {
            for (let i = 0; i < item.data.length; ++i) {
                if (item.data[i].side !== undefined)
                    return item.data[i];
            }
            return null;
        }

        function labelOf(item) {
            for (let i = 0; i < item.children.length; ++i) {
                if (item.children[i].text === item.label)
                    return item.children[i];
            }
            return null;
        }

        function test_geometry() {
            App.settings.language = "ENGLISH";
            const list = entries();
            compare(list.map(e => e.label), ["Expand", "Add", "Servers", "Settings", "Statistics", "Logs", "About"]);
            compare(list.map(e => Math.round(e.mapToItem(rail, 0, 0).y)), [12, 64, 110, 156, 202, 248, rail.height - 12 - 46]);
            for (const e of list) {
                compare(e.mapToItem(rail, 0, 0).x, 8);
                compare(e.width, rail.width - 16);
                compare(e.height, 46);
            }
            compare(rail.width, 64);
            compare(rail.radius, 22);
        }

        function test_unfoldsThroughTheSetting() {
            App.settings.language = "ENGLISH";
            const arrow = entry("Expand");
            mouseClick(arrow);
            compare(App.settings.desktop_rail_expanded, true);
            compare(rail.expanded, true);
            tryCompare(rail, "width", 190, 3000);
            compare(arrow.label, "Collapse");
            const servers = entry("Servers");
            tryCompare(labelOf(servers), "x", 48);
            tryCompare(labelOf(servers), "opacity", 1);
            compare(labelOf(servers).width, servers.width - 48);
            // The arrow shows no label of its own, only its tip.
            compare(labelOf(arrow).visible, false);

            mouseClick(arrow);
            compare(App.settings.desktop_rail_expanded, false);
            tryCompare(rail, "width", 64, 3000);
            tryCompare(labelOf(servers), "opacity", 0);
            tryCompare(labelOf(servers), "x", 32);
        }

        function test_tipsShowWhereLabelsDoNot() {
            App.settings.language = "ENGLISH";
            const servers = entry("Servers");
            const arrow = entry("Expand");
            mouseMove(servers, 20, 20);
            tryCompare(tipOf(servers), "visible", true);
            compare(tipOf(servers).side, "right");
            compare(tipOf(servers).text, "Servers");

            App.settings.desktop_rail_expanded = true;
            tryCompare(tipOf(servers), "visible", false);
            mouseMove(arrow, 20, 20);
            tryCompare(tipOf(arrow), "visible", true);
            compare(tipOf(arrow).text, "Collapse");
            App.settings.language = "RUSSIAN";
            compare(tipOf(arrow).text, "Свернуть панель");
            App.settings.desktop_rail_expanded = false;
            compare(tipOf(arrow).text, "Развернуть панель");
        }

        function test_entriesSignal() {
            App.settings.language = "ENGLISH";
            mouseClick(entry("Add"));
            compare(addSpy.count, 1);
            const sections = [["Servers", "servers"], ["Settings", "settings"], ["Statistics", "statistics"],
                              ["Logs", "logs"], ["About", "about"]];
            for (const pair of sections) {
                selectedSpy.clear();
                mouseClick(entry(pair[0]));
                compare(selectedSpy.count, 1, pair[0]);
                compare(selectedSpy.signalArguments[0][0], pair[1]);
            }
            // The open section's entry still signals; the tile stays.
            selectedSpy.clear();
            const top = rail.barTop;
            mouseClick(entry("Servers"));
            compare(selectedSpy.count, 1);
            compare(rail.barTop, top);
            compare(rail.progress, 1);
        }

        function test_tileRestsOnTheOpenEntry_data() {
            return [
                { tag: "servers", section: "servers", top: 110 },
                { tag: "settings", section: "settings", top: 156 },
                { tag: "logs", section: "logs", top: 248 },
                { tag: "about", section: "about", top: 720 - 12 - 46 },
                { tag: "no entry", section: "routing", top: -100 }
            ];
        }

        function test_tileRestsOnTheOpenEntry(data) {
            rail.current = data.section;
            tryCompare(rail, "progress", 1);
            compare(rail.barTop, data.top + 3);
            compare(rail.barBottom, data.top + 46 - 3);
        }

        function test_glideLeadsWithTheEdgeInFront() {
            rail.current = "logs"; // down the rail: the bottom edge leads
            compare(rail.down, true);
            tryVerify(() => rail.progress >= 0.5, 2000);
            verify(rail.progress < 1);
            compare(rail.barBottom, 248 + 43);   // the leading edge has arrived
            verify(rail.barTop < 248 + 3);       // the trailing one has not
            tryCompare(rail, "progress", 1);
            compare(rail.barTop, 248 + 3);

            rail.current = "settings"; // up: the top edge leads
            compare(rail.down, false);
            tryVerify(() => rail.progress >= 0.5, 2000);
            compare(rail.barTop, 156 + 3);
            verify(rail.barBottom > 156 + 43);
        }

        function test_newGlideStartsWhereTheTileIs() {
            rail.current = "logs";
            tryVerify(() => rail.progress > 0.2 && rail.progress < 0.5, 2000);
            rail.current = "servers";
            const top = rail.topFrom, bottom = rail.bottomFrom;
            verify(top > 110 + 3 && top < 248 + 3, "starts mid-way: " + top);
            verify(bottom > 110 + 43, "" + bottom);
            compare(rail.down, false);
            compare(rail.progress < 0.2, true);
            tryCompare(rail, "progress", 1);
            compare([rail.barTop, rail.barBottom], [113, 153]);
        }

        function test_resizeMovesTheAboutTileAtOnce() {
            rail.current = "about";
            tryCompare(rail, "progress", 1);
            rail.height = 600;
            compare(rail.progress, 1);
            compare(rail.barTop, 600 - 58 + 3);

            rail.current = "servers";
            tryCompare(rail, "progress", 1);
            rail.height = 650;
            compare(rail.barTop, 113);

            // A resize during a glide to the about entry ends it on the entry.
            rail.current = "about";
            verify(rail.progress < 1);
            rail.height = 700;
            compare(rail.progress, 1);
            compare(rail.barTop, 700 - 58 + 3);
        }
    }
}
