import QtQuick
import QtTest
import Tavrine

// The servers screen as it is drawn, under Xvfb: a list with delays, a
// selected server, a failed geo download and a connected panel, in both
// themes and both languages. The pictures are kept with the build, and a
// few points of each are held against the colours they must have.
Rectangle {
    id: root
    width: 1100
    height: 760
    color: Theme.window

    Component {
        id: screenComponent
        ServersScreen {
            width: root.width
            height: root.height
        }
    }

    function findAll(item, test, out) {
        out = out || [];
        if (!item)
            return out;
        if (test(item))
            out.push(item);
        const kids = item.children || [];
        for (let i = 0; i < kids.length; ++i)
            findAll(kids[i], test, out);
        return out;
    }

    function byName(item, name) {
        return findAll(item, (i) => i.objectName === name)[0] || null;
    }

    // `top` laid over `under` as the renderer blends them.
    function over(top, under) {
        const a = top.a;
        return Qt.rgba(top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a), top.b * a + under.b * (1 - a), 1);
    }

    TestCase {
        name: "ServersDrawn"
        when: windowShown

        function near(got, want, what) {
            const d = Math.max(Math.abs(got.r - want.r), Math.abs(got.g - want.g), Math.abs(got.b - want.b)) * 255;
            verify(d <= 4, what + ": " + got + " against " + want);
        }

        function server(id, name, flag, last) {
            return { kind: "server", profileId: id, name: name, flag: flag, summary: "VLESS · TCP · REALITY",
                     last: last, editable: true, progress: 1, settled: true };
        }

        function init() {
            App.servers.put("empty", false);
            App.servers.setRows([
                { kind: "header", groupId: "sub1", isSubscription: true, title: "Provider", count: 4, shown: 4,
                  used: 12 * 1073741824, total: 50 * 1073741824, expire: Date.now() / 1000 + 2 * 86400,
                  expireAlert: true, renewUrl: "https://example.test/renew", updatedAt: Date.now(),
                  autoUpdateHours: 12, progress: 1, settled: true, hasRows: true, folded: false },
                server("a", "Amsterdam", "nl", false),
                server("b", "Berlin", "de", false),
                server("c", "Chicago", "us", false),
                server("d", "Nowhere", "", true),
            ]);
            App.put("pings", {});
            App.setPing("a", 120);
            App.setPing("b", 950);
            App.setPing("c", -1);
            App.put("selectedId", "b");
            App.put("selectedName", "Berlin");
            App.put("selectedFlag", "de");
            App.put("geoDownloads", [{ profileId: "g", profile: "Home", owner: "Server list", state: "error",
                                  file: "geoip.dat, geosite.dat", progress: 100, error: "refused" }]);
            App.connection.put("state", 2);
            App.connection.put("since", Date.now() - 3723000);
            App.connection.put("traffic", { proxyDown: 2.5 * 1048576, proxyUp: 40 * 1024 });
        }

        function cleanup() {
            App.settings.theme = "DARK";
            App.settings.language = "ENGLISH";
            App.connection.put("state", 0);
            App.connection.put("traffic", {});
            App.put("geoDownloads", []);
            App.put("selectedId", "");
            App.servers.setRows([]);
            App.servers.put("empty", true);
        }

        function test_grab_data() {
            return [
                { tag: "dark-en", theme: "DARK", language: "ENGLISH", geo: "Couldn't download the geo files" },
                { tag: "light-en", theme: "LIGHT", language: "ENGLISH", geo: "Couldn't download the geo files" },
                { tag: "dark-ru", theme: "DARK", language: "RUSSIAN", geo: "Не удалось загрузить geo-файлы" },
                { tag: "light-ru", theme: "LIGHT", language: "RUSSIAN", geo: "Не удалось загрузить geo-файлы" },
            ];
        }

        function test_grab(data) {
            App.settings.theme = data.theme;
            App.settings.language = data.language;
            const screen = createTemporaryObject(screenComponent, root);
            const list = screen.list;
            const rows = () => findAll(list.view.contentItem, (i) => i.profileId !== undefined && i.measured !== undefined);
            tryVerify(() => rows().length === 4, 3000);
            // Past the page's fade-in, the results' pop-in and the colours.
            tryVerify(() => rows().filter((r) => r.measured).every((r) => byName(r, "result").opacity === 1), 3000);
            // Results a row is made with show at once: the page's own fade
            // is what takes longest.
            tryCompare(byName(list, "column"), "opacity", 1, 3000);
            wait(TestWaits.scaled(400));
            verify(TestWaits.frame(screen));
            const image = grabImage(root);
            const dir = TestSupport.pictureDir();
            if (dir !== "")
                image.save(dir + "/servers-" + data.tag + ".png");
            const pixel = (item, x, y) => {
                const at = item.mapToItem(root, x, y);
                return image.pixel(Math.round(at.x), Math.round(at.y));
            };

            // The failed download's strip: its text, and the error tint over
            // the list's panel.
            const banner = list.geoBanner;
            compare(byName(banner, "bannerText").text, data.geo);
            near(pixel(banner, banner.width - 6, 20), over(Theme.alpha(Theme.error, 0.14), Theme.panelOnWindow),
                 "the failed strip");

            // The selected row has the selection colour, the others the
            // tile; a pill is its quality's tone at 0.15 over the row.
            const byId = (id) => rows().find((r) => r.profileId === id);
            near(pixel(byId("b"), 200, 6), Theme.tileSelected, "the selected row");
            near(pixel(byId("a"), 200, 6), Theme.tile, "a plain row");
            const pill = (id) => byName(byId(id), "result");
            near(pixel(pill("a"), 2, pill("a").height / 2), over(Theme.alpha(Theme.pingGood, 0.15), Theme.tile),
                 "the 120 ms pill");
            near(pixel(pill("b"), 2, pill("b").height / 2), over(Theme.alpha(Theme.pingBad, 0.15), Theme.tileSelected),
                 "the 950 ms pill on the selected row");
            compare(findAll(pill("c"), (i) => i.text !== undefined && i.visible)[0].text,
                    data.language === "RUSSIAN" ? "Таймаут" : "Timeout");

            // A short list has no scroll bar: its gutter is the panel.
            const area = byName(list, "listArea");
            near(pixel(area, area.width + 15, area.height / 2), Theme.panelOnWindow, "the gutter of a short list");

            // Connected: the clock, and the disc's icon in the good tone.
            const panel = screen.panel;
            // Started an hour and two minutes ago; a slow run adds seconds.
            verify(/^01:02:\d\d$/.test(byName(panel, "status").text), byName(panel, "status").text);
            const icon = byName(panel, "powerIcon");
            const strokes = [];
            for (let y = 0; y < icon.height; ++y) {
                for (let x = 0; x < icon.width; ++x) {
                    const p = pixel(icon, x, y);
                    if (Math.abs(p.r - Theme.pingGood.r) * 255 <= 6 && Math.abs(p.g - Theme.pingGood.g) * 255 <= 6
                            && Math.abs(p.b - Theme.pingGood.b) * 255 <= 6)
                        strokes.push(p);
                }
            }
            verify(strokes.length > 100, "the shield is drawn in the good tone: " + strokes.length + " px");
        }
    }
}
