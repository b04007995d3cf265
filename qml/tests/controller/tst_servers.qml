import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The servers screen against the real controller: subscriptions downloaded
// from a loopback server and servers added by hand show as groups that
// fold; a click selects; the power button connects through the real child
// core to a loopback engine server, and the panel follows the connection.
TestCase {
    id: test
    name: "ServersScreen"
    when: windowShown
    visible: true
    width: 1000
    height: 700

    readonly property string clientId: "1b2d6c0e-8f41-4d53-a1a7-5d0f3e9c2b64"
    readonly property int engineWait: 30000
    property var screen: null

    Component {
        id: screenComponent
        ServersScreen {
            width: test.width
            height: test.height
        }
    }

    function link(name, port) {
        return "vless://" + clientId + "@127.0.0.1:" + port + "?type=tcp&security=none#" + encodeURIComponent(name);
    }

    function items(root, accept, out) {
        out = out || [];
        if (!root)
            return out;
        if (accept(root))
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            items(kids[i], accept, out);
        return out;
    }

    function byName(root, name) {
        const found = items(root, (i) => i.objectName === name);
        verify(found.length > 0, name);
        return found[0];
    }

    // The view's delegates, top to bottom; a folded row is 0 px high.
    function headers() {
        return items(screen.list.view.contentItem, (i) => i.groupId !== undefined && i.hasBand !== undefined)
            .sort((a, b) => a.y - b.y + a.parent.y - b.parent.y);
    }

    function rows() {
        return items(screen.list.view.contentItem, (i) => i.profileId !== undefined && i.measured !== undefined
                                                          && i.height > 16)
            .sort((a, b) => a.parent.y - b.parent.y);
    }

    function groupOf(profileId) {
        const server = TestSupport.servers().find((s) => s.id === profileId);
        return server ? (server.subscriptionId || "manual") : "";
    }

    function addSubscription(path, name, names) {
        const url = TestSupport.serve(path, Qt.btoa(names.map((n, i) => link(n, 9000 + i)).join("\n")));
        const before = TestSupport.servers().length;
        App.addSubscription(url, name, false, false);
        tryVerify(() => TestSupport.servers().length === before + names.length, engineWait, name);
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        // Not still(): the orb of a live connection moves on every frame.
        verify(TestWaits.frame(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        // Nothing of the connection may reach past this machine's loopback.
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        compare(App.settings.desktop_tunnel_mode, "PROXY_ONLY");

        addSubscription("/alpha", "Alpha", ["🇳🇱 Amsterdam", "🇫🇮 Helsinki"]);
        addSubscription("/beta", "Beta", ["🇯🇵 Tokyo", "🇸🇬 Singapore", "🇺🇸 Dallas"]);
        const port = TestSupport.startEngineServer(clientId);
        verify(port > 0, "the loopback engine server is up: " + TestSupport.engineServerProblem());
        App.importText(link("🇩🇪 Loopback", port) + "\n" + link("Spare", 9100));
        tryVerify(() => TestSupport.servers().length === 7, engineWait);

        screen = screenComponent.createObject(test);
        verify(screen);
    }

    function cleanupTestCase() {
        if (screen)
            screen.destroy();
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
        TestSupport.stopEngineServer();
    }

    function test_1_groupsFoldAndSelect() {
        tryVerify(() => headers().length === 3, 5000);
        const titles = headers().map((h) => byName(h, "title").text);
        // Subscriptions keep the order they were added in; the hand-added
        // servers come last.
        compare(titles, ["Alpha", "Beta", "My servers"]);
        compare(byName(headers()[2], "count").text.trim(), "2");
        tryVerify(() => rows().length === 7);
        const groups = rows().map((r) => groupOf(r.profileId));
        compare(groups.slice(5), ["manual", "manual"]);
        const alpha = headers()[0].groupId;
        compare(groups.filter((g) => g === alpha).length, 2);

        // The fold arrow folds only its own group.
        mouseClick(byName(headers()[0], "foldArrow"));
        tryVerify(() => rows().length === 5, 3000);
        verify(rows().every((r) => groupOf(r.profileId) !== alpha));
        mouseClick(byName(headers()[0], "foldArrow"));
        tryVerify(() => rows().length === 7, 3000);

        // A click on a row selects its server, and only that row shows it.
        const tokyo = rows().find((r) => r.entry.name === "Tokyo");
        verify(tokyo, "Tokyo's row");
        tryVerify(() => tokyo.settled);
        // The unfolded group's rows grow and push the rows below them down:
        // the click waits until Tokyo's row stands still.
        let lastY = NaN;
        tryVerify(() => {
            const y = tokyo.mapToItem(null, 0, 0).y;
            const still = y === lastY;
            lastY = y;
            wait(TestWaits.scaled(50));
            return still;
        }, 30000, "Tokyo's row stands still");
        mouseClick(tokyo, 100, 20);
        compare(App.selectedId, tokyo.profileId);
        compare(App.selectedName, "Tokyo");
        compare(App.selectedFlag.toUpperCase(), "JP");
        tryVerify(() => rows().filter((r) => r.selected).length === 1);
        verify(tokyo.selected);
        save("servers-groups-en");
    }

    function test_2_powerButtonConnectsThroughTheEngine() {
        const loopback = rows().find((r) => r.entry.name === "Loopback");
        verify(loopback, "the loopback server's row");
        mouseClick(loopback, 100, 20);
        compare(App.selectedName, "Loopback");

        const panel = screen.panel;
        compare(byName(panel, "status").text, "Not connected");
        mouseClick(byName(panel, "pressArea"));
        tryCompare(panel, "connected", true, engineWait);
        compare(App.connection.error, "");
        // While connected the state line is the connection's clock.
        tryVerify(() => /^\d\d:\d\d:\d\d$/.test(byName(panel, "status").text));
        tryCompare(byName(panel, "speeds"), "height", 34);

        // Pages fetched through the local proxy show as speed; once they
        // stop, the speed falls back to nothing.
        const speeds = items(panel, (i) => i.objectName === "speedText");
        compare(speeds.length, 2);
        compare(speeds[0].text, "0 B/s");
        const page = TestSupport.serveBytes("/page", 4 * 1024 * 1024).replace(/127\.0\.0\.1:\d+/, "site.test");
        const socks = App.settings.local_socks_port;
        let asked = 0;
        tryVerify(() => {
            // One download at a time, until a statistics sample saw one.
            if (TestSupport.fetched === asked && asked < 40) {
                ++asked;
                TestSupport.fetchThroughProxy(socks, page);
            }
            return speeds[0].text !== "0 B/s";
        }, 20000, "the download speed moves");
        // The speed can move while the first page is still on its way.
        tryVerify(() => TestSupport.fetchedBytes >= 4 * 1024 * 1024, 10000, "a whole page came through the proxy");
        verify(/^[\d.]+ (B|KB|MB|GB)\/s$/.test(speeds[0].text), speeds[0].text);
        save("servers-connected-en");
        tryVerify(() => TestSupport.fetched === asked, 10000);
        tryCompare(speeds[0], "text", "0 B/s", 10000);

        mouseClick(byName(panel, "pressArea"));
        tryCompare(App.connection, "state", 0, engineWait);
        compare(App.connection.error, "");
        compare(panel.connected, false);
        compare(byName(panel, "status").text, "Not connected");
        tryCompare(byName(panel, "speeds"), "height", 0);
    }

    // A Trojan server whose self-signed certificate the engine refuses,
    // asked for with allowInsecure: its delay pill says so and its hint
    // names the pin; a connect ends in the sentence that names the
    // certificate. Both in both languages, as drawn.
    function test_2_unverifiableCertificateIsNamed() {
        const port = TestSupport.startSelfSignedServer("secret");
        verify(port > 0, "the self-signed Trojan server is up");
        App.settings.ping_type = "PROXY_GET";
        App.settings.ping_url = TestSupport.serve("/ping", "pong");
        App.importText("trojan://secret@127.0.0.1:" + port + "?security=tls&sni=localhost&allowInsecure=1#Self-signed");
        tryVerify(() => TestSupport.servers().some((s) => s.name === "Self-signed"), engineWait);
        const id = TestSupport.servers().find((s) => s.name === "Self-signed").id;
        App.pingProfiles([id]);
        tryVerify(() => App.pingOf(id) === -3, engineWait, "the delay test named the certificate");

        // The new server is the list's last row, below the window's edge.
        screen.list.view.positionViewAtEnd();
        let row = null;
        tryVerify(() => (row = rows().find((r) => r.profileId === id)) !== undefined && row.settled
                  && row.mapToItem(null, 0, row.height).y <= test.height, 5000);
        let pill = null;
        tryVerify(() => (pill = items(row, (i) => i.certificate === true && i.visible)[0]) !== undefined, 5000);
        const panel = screen.panel;
        // The engine's own words on the certificate, which name its issuer
        // where the machine's roots hold a certificate of that name.
        const reasons = ["certificate signed by unknown authority (issuer \"localhost\")",
                         "certificate signed by unknown authority"];
        for (const [language, label, hint, sentenceOf] of [
                 ["ENGLISH", "Certificate",
                  "The server's TLS certificate can't be verified. If you trust the server, add its certificate's "
                  + "SHA-256 (pinnedPeerCertSha256) to the link or the server form.",
                  (reason) => "The server's TLS certificate can't be verified (" + reason + "). If you trust the "
                  + "server, add its certificate's SHA-256 (pinnedPeerCertSha256) to the link or the server form."],
                 ["RUSSIAN", "Сертификат",
                  "Не удаётся проверить TLS-сертификат сервера. Если вы доверяете серверу, добавьте SHA-256 "
                  + "его сертификата (pinnedPeerCertSha256) в ссылку или форму сервера.",
                  (reason) => "Не удаётся проверить TLS-сертификат сервера (" + reason + "). Если вы доверяете "
                  + "серверу, добавьте SHA-256 его сертификата (pinnedPeerCertSha256) в ссылку или форму сервера."]]) {
            const sentences = reasons.map(sentenceOf);
            App.settings.language = language;
            compare(byName(pill, "pingText").text, label);
            mouseMove(pill, pill.width / 2, pill.height / 2);
            tryCompare(pill.failureTip, "visible", true, 3000);
            compare(pill.failureTip.text, hint);
            wait(TestWaits.scaled(400)); // past the hint's fade-in
            save("certificate-pill-" + (language === "ENGLISH" ? "en" : "ru"));
            mouseMove(screen, 5, 5);
            tryCompare(pill.failureTip, "visible", false, 3000);

            mouseClick(row, 100, 20);
            compare(App.selectedName, "Self-signed");
            mouseClick(byName(panel, "pressArea"));
            // The error of the connect before is in the other language.
            tryVerify(() => sentences.indexOf(App.connection.error) >= 0, engineWait, App.connection.error);
            compare(App.connection.state, 0);
            tryVerify(() => byName(panel, "errorText").text === App.connection.error, 5000);
            verify(byName(panel, "errorBox").visible);
            // The whole sentence, drawn: no line is cut off.
            const line = byName(panel, "errorText");
            verify(!line.truncated, line.text);
            tryVerify(() => byName(panel, "errorBox").height >= line.implicitHeight + 16, 2000);
            save("certificate-connect-" + (language === "ENGLISH" ? "en" : "ru"));
        }
        App.settings.language = "ENGLISH";
        App.settings.ping_type = "PROXY_GET";
    }

    // Servers that fail each in their own way: the pill says what happened
    // and its hint says what that means, in both languages, as drawn. A
    // stopped Hysteria2 or WireGuard server, tested with TCP, is measured
    // through the engine and fails, instead of reading as reachable; their
    // rows name their protocols' own transports.
    function test_2_whatAFailedTestRanIntoIsNamed() {
        App.settings.ping_type = "PROXY_GET";
        App.settings.ping_timeout = 3;
        App.settings.ping_url = TestSupport.serve("/ping", "pong");
        const pin = "c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2";
        const cases = [
            { name: "Refusing", type: "PROXY_GET", code: -4, en: "Refused", ru: "Отказ",
              hint: "The server refused the connection: nothing listens at its address and port.",
              link: link("Refusing", TestSupport.freePort()) },
            { name: "Resetting", type: "PROXY_GET", code: -5, en: "Reset", ru: "Сброс",
              hint: "The server reset the connection. Check the server's port; a filter on the way may also cut it.",
              link: link("Resetting", TestSupport.startResettingServer()) },
            // Nothing but the engine's own handshake goes to a server, so a
            // TLS failure is a failure without a name of its own.
            { name: "Not TLS", type: "PROXY_GET", code: null,
              link: "trojan://secret@127.0.0.1:" + TestSupport.startPlainTalker() + "?security=tls&sni=localhost#Not%20TLS" },
            // Whatever the engine makes of a server that never answers, it
            // is a failure, never a delay.
            { name: "Stopped Hysteria2", type: "TCP", code: null, summary: "HYSTERIA2 / TLS | JSON",
              link: "hysteria2://auth@127.0.0.1:" + TestSupport.freePort() + "?sni=localhost&pinSHA256=" + pin
                    + "#Stopped%20Hysteria2" },
            { name: "Stopped WireGuard", type: "TCP", code: null, summary: "WIREGUARD / UDP | JSON",
              link: "wg://cGhvbnktc2VjcmV0LWtleS1mb3ItdGVzdHMtb25seQ%3D@127.0.0.1:" + TestSupport.freePort()
                    + "?publickey=cGVlci1wdWJsaWMta2V5LWZvci10ZXN0cy1vbmx5LiE%3D&address=10.7.0.2%2F32"
                    + "#Stopped%20WireGuard" },
        ];
        for (const c of cases) {
            App.importText(c.link);
            tryVerify(() => TestSupport.servers().some((s) => s.name === c.name), engineWait, c.name);
            c.id = TestSupport.servers().find((s) => s.name === c.name).id;
        }
        for (const type of ["PROXY_GET", "TCP"]) {
            App.settings.ping_type = type;
            const ids = cases.filter((c) => c.type === type).map((c) => c.id);
            App.pingProfiles(ids);
            tryVerify(() => ids.every((id) => App.pingOf(id) !== -2), engineWait, type);
        }
        for (const c of cases) {
            const logged = App.readLog("app").split("\n").filter((l) => l.indexOf(c.name) >= 0).join(" / ");
            if (c.code === null)
                verify(App.pingOf(c.id) < 0 && App.pingOf(c.id) !== -2, c.name + ": " + logged);
            else
                compare(App.pingOf(c.id), c.code, c.name + ": " + logged);
        }

        screen.list.view.positionViewAtEnd();
        for (const language of ["ENGLISH", "RUSSIAN"]) {
            App.settings.language = language;
            for (const c of cases) {
                let row = null;
                tryVerify(() => (row = rows().find((r) => r.profileId === c.id)) !== undefined && row.settled
                          && row.mapToItem(null, 0, row.height).y <= test.height, 5000, c.name);
                // The protocol's own transport, the same in both languages.
                if (c.summary)
                    compare(byName(row, "summary").text, c.summary, c.name);
                let pill = null;
                tryVerify(() => (pill = items(row, (i) => i.failureTip !== undefined && i.visible)[0]) !== undefined,
                          5000, c.name);
                const word = byName(pill, "pingText").text;
                if (c.code !== null)
                    compare(word, language === "ENGLISH" ? c.en : c.ru, c.name);
                verify(!/\d/.test(word), c.name + ": " + word);
                mouseMove(pill, pill.width / 2, pill.height / 2);
                tryCompare(pill.failureTip, "visible", true, 3000);
                if (language === "RUSSIAN")
                    verify(/[а-я]/.test(pill.failureTip.text), pill.failureTip.text);
                else if (c.code !== null)
                    compare(pill.failureTip.text, c.hint, c.name);
                else
                    verify(pill.failureTip.text.length > 20, pill.failureTip.text);
                wait(TestWaits.scaled(400)); // past the hint's fade-in
                save("failure-pill-" + c.name.replace(/ /g, "-") + "-" + (language === "ENGLISH" ? "en" : "ru"));
                mouseMove(screen, 5, 5);
                tryCompare(pill.failureTip, "visible", false, 3000);
            }
        }
        App.settings.language = "ENGLISH";
        App.settings.ping_type = "PROXY_GET";
        App.settings.ping_timeout = 7;
    }

    function test_3_geoStripFollowsADownload() {
        const list = screen.list;
        const banner = list.geoBanner;
        const area = byName(list, "listArea");
        compare(banner.visible, false);
        const height = area.height;
        compare(App.createRoutingProfile("0", "Geo"), "");
        App.refreshRoutingGeo("0", "Geo");
        // While the routing manager fetches the files the strip shows and
        // the list gives it room; when they are in, it goes again.
        tryCompare(banner, "visible", true, 5000);
        verify(byName(banner, "bannerText").text.startsWith("Downloading geo files"));
        compare(area.height, height - 52);
        mouseClick(banner);
        tryCompare(list.geoDialog, "opened", true);
        const card = () => items(list.geoDialog.contentItem, (i) => i.objectName === "downloadCard")[0];
        verify(card(), "a card for the download");
        compare(byName(card(), "cardHeading").text, "Geo · Server list");
        tryCompare(banner, "visible", false, 10000);
        compare(area.height, height);
        tryVerify(() => byName(card(), "cardDetail").text.endsWith("— downloaded"), 5000);
        list.geoDialog.close();
        tryCompare(list.geoDialog, "visible", false);
        App.deleteRoutingProfile("0", "Geo");
    }

    function test_4_groupTestShowsInItsHeaderAndEndsWithTheGroup() {
        tryVerify(() => headers().length === 3, 5000);
        const beta = headers()[1];
        const betaId = beta.groupId;
        const pingAll = byName(screen.list, "pingAllButton");
        // The refused ports answer at once: the test is seen starting, then
        // ending.
        App.pingGroup(betaId);
        compare(beta.pinging, true);
        compare(headers()[0].pinging, false);
        compare(screen.list.anyPinging, true);
        compare(pingAll.enabled, false);
        tryCompare(beta, "pinging", false, engineWait);
        compare(screen.list.anyPinging, false);
        compare(pingAll.enabled, true);

        App.settings.ping_concurrency = 1;
        App.pingGroup(betaId);
        compare(screen.list.anyPinging, true);
        App.deleteSubscription(betaId);
        compare(screen.list.anyPinging, false);
        compare(App.pingingGroups, []);
        tryVerify(() => headers().length === 2, 5000);
        verify(headers().every((h) => !h.pinging));
    }
}
