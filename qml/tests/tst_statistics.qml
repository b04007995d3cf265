import QtQuick
import QtTest
import Tavrine

// The statistics screen on the stand-in controller: what each row shows
// connected and not, before the first statistics reply, past a day, and
// the totals, in both languages.
Rectangle {
    id: root
    width: 1000
    height: 900
    color: Theme.window

    property var page: null

    Component {
        id: pageComponent
        StatisticsScreen {
            width: root.width
            height: root.height
        }
    }

    function findAll(item, accept, out) {
        out = out || [];
        if (!item)
            return out;
        if (accept(item))
            out.push(item);
        const kids = item.children || [];
        for (let i = 0; i < kids.length; ++i)
            findAll(kids[i], accept, out);
        return out;
    }

    TestCase {
        name: "StatisticsScreen"
        when: windowShown

        readonly property var names: ["started", "connectedFor", "proxyDown", "proxyUp", "proxyDownTotal",
                                      "proxyUpTotal", "directDownTotal", "directUpTotal", "today", "month", "allTime"]

        function rows() {
            return findAll(root.page, (i) => i.opens !== undefined && i.value !== undefined);
        }

        function values() {
            const byName = {};
            rows().forEach((r) => byName[r.objectName] = r.value);
            return names.map((n) => byName[n]);
        }

        function init() {
            App.settings.language = "ENGLISH";
            App.connection.put("state", 0);
            App.connection.put("traffic", {});
            App.connection.put("since", 0);
            App.put("trafficSummary", { today: 1536, month: 5 * 1048576, total: 3 * 1073741824, since: "2026-11-01" });
            root.page = pageComponent.createObject(root);
            verify(root.page);
        }

        function cleanup() {
            root.page.destroy();
            root.page = null;
        }

        function test_elevenValueRowsThatTakeNoClick() {
            compare(rows().length, 11);
            verify(rows().every((r) => !r.clickable && !r.opens));
            compare(rows().map((r) => r.objectName), names);
        }

        function test_rows_data() {
            const since = new Date(2026, 11, 18, 9, 5, 7).getTime();
            const traffic = { proxyDown: 2048, proxyUp: 100, proxyDownTotal: 5 * 1048576, proxyUpTotal: 1536,
                              directDownTotal: 10, directUpTotal: 0 };
            return [
                { tag: "disconnected", state: 0, traffic: {}, since: 0, language: "ENGLISH",
                  want: ["Not connected", "-", "-", "-", "-", "-", "-", "-", "1.5 KB", "5.0 MB", "3.0 GB"] },
                { tag: "connecting is not connected", state: 1, traffic: traffic, since: since, language: "ENGLISH",
                  want: ["Not connected", "-", "-", "-", "-", "-", "-", "-", "1.5 KB", "5.0 MB", "3.0 GB"] },
                { tag: "connected", state: 2, traffic: traffic, since: since, language: "ENGLISH",
                  want: ["18.12.2026 09:05:07", null, "2.0 KB/s", "100 B/s", "5.0 MB", "1.5 KB", "10 B", "0 B",
                         "1.5 KB", "5.0 MB", "3.0 GB"] },
                { tag: "connected before the first reply", state: 2, traffic: {}, since: since, language: "ENGLISH",
                  want: ["18.12.2026 09:05:07", null, "0 B/s", "0 B/s", "0 B", "0 B", "0 B", "0 B",
                         "1.5 KB", "5.0 MB", "3.0 GB"] },
                { tag: "disconnected, Russian", state: 0, traffic: {}, since: 0, language: "RUSSIAN",
                  want: ["Не подключён", "-", "-", "-", "-", "-", "-", "-", "1,5 КБ", "5,0 МБ", "3,0 ГБ"] },
                { tag: "connected, Russian", state: 2, traffic: traffic, since: since, language: "RUSSIAN",
                  want: ["18.12.2026 09:05:07", null, "2,0 КБ/с", "100 Б/с", "5,0 МБ", "1,5 КБ", "10 Б", "0 Б",
                         "1,5 КБ", "5,0 МБ", "3,0 ГБ"] },
            ];
        }

        function test_rows(data) {
            App.settings.language = data.language;
            App.connection.put("traffic", data.traffic);
            App.connection.put("since", data.since);
            App.connection.put("state", data.state);
            const got = values();
            if (data.want[1] === null) {
                verify(/^\d\d+:\d\d:\d\d$/.test(got[1]), got[1]);
                got[1] = null;
            }
            compare(got, data.want);
        }

        function test_noCountedDayShowsZero() {
            App.put("trafficSummary", {});
            compare(values().slice(8), ["0 B", "0 B", "0 B"]);
        }

        function test_clockRunsPastADayWhileConnected() {
            App.connection.put("since", Date.now() - (27 * 3600 + 5) * 1000);
            App.connection.put("state", 2);
            const row = rows()[1];
            verify(/^27:00:0[5-6]$/.test(row.value), row.value);
            // It moves on every second, and stops with the connection.
            const first = row.value;
            tryVerify(() => row.value !== first, 2500);
            App.connection.put("state", 0);
            compare(row.value, "-");
        }
    }
}
