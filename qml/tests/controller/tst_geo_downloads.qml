import QtQuick
import QtTest
import Tavrine

// The downloads dialog over the real controller: a routing profile whose
// geo files the loopback server does not have fails its download through
// the child core; the failed card's Open the profile opens it, Dismiss takes
// the card away, and Retry downloads again, now from files the server has.
TestCase {
    id: test
    name: "GeoDownloads"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: dialogComponent
        GeoDownloadsDialog {}
    }

    SignalSpy {
        id: openedSpy
        target: App
        signalName: "routingOpened"
    }

    function findAll(item, accept, out) {
        out = out || [];
        if (!item)
            return out;
        if (accept(item))
            out.push(item);
        let kids = item.data || item.children || [];
        if (item.contentItem && item.background !== undefined && item.children === undefined)
            kids = [item.contentItem, item.background];
        for (let i = 0; i < kids.length; ++i)
            findAll(kids[i], accept, out);
        return out;
    }

    function byName(item, name) {
        return findAll(item, (i) => i.objectName === name)[0] || null;
    }

    function entryOf(profile) {
        return (App.geoDownloads || []).filter((d) => d.profile === profile)[0] || null;
    }

    function openDialog() {
        const dialog = createTemporaryObject(dialogComponent, test);
        dialog.open();
        tryCompare(dialog, "opened", true);
        return dialog;
    }

    // The dialog's card of the profile, once its download has failed.
    function failedCard(dialog, profile) {
        tryVerify(() => entryOf(profile) && entryOf(profile).state === "error", 30000,
                  "the download of " + profile + " failed");
        let card = null;
        tryVerify(() => {
            card = findAll(dialog.contentItem,
                           (i) => i.objectName === "downloadCard" && i.modelData.profile === profile)[0];
            return card && byName(card, "retry").visible;
        }, 5000, "a failed card for " + profile);
        return card;
    }

    function geoUrl(file) {
        return "http://127.0.0.1:" + TestSupport.httpPort() + "/geo/" + file;
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        TestSupport.clearData();
        // Nothing of a connection may reach past this machine's loopback.
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        // Made with the stand-in files, so the profile's own links are never
        // fetched; then pointed at the loopback server.
        TestSupport.realGeoDownloads(false);
        compare(App.createRoutingProfile("0", "Geo"), "");
        tryVerify(() => App.routingProfileInfo("0", "Geo").downloading !== true, 10000);
        compare(App.setRoutingField("0", "Geo", "geoipUrl", geoUrl("late-geoip.dat")), "");
        compare(App.setRoutingField("0", "Geo", "geositeUrl", geoUrl("late-geosite.dat")), "");
        tryVerify(() => App.routingProfileInfo("0", "Geo").downloading !== true, 10000);
        TestSupport.realGeoDownloads(true);
    }

    function cleanupTestCase() {
        TestSupport.realGeoDownloads(false);
    }

    function test_1_openAndDismiss() {
        App.refreshRoutingGeo("0", "Geo");
        let dialog = openDialog();
        let card = failedCard(dialog, "Geo");
        verify(byName(card, "cardHeading").text.startsWith("Geo · "), byName(card, "cardHeading").text);
        verify(byName(card, "cardDetail").text !== "", "the card says why");

        openedSpy.clear();
        mouseClick(byName(card, "openProfile"));
        compare(openedSpy.count, 1);
        const args = openedSpy.signalArguments[0];
        compare([args[0], args[1]], ["0", "Geo"]);
        tryCompare(dialog, "opened", false);

        dialog = openDialog();
        card = failedCard(dialog, "Geo");
        mouseClick(byName(card, "dismiss"));
        tryVerify(() => entryOf("Geo") === null, 5000, "the controller's list drops the entry");
        tryVerify(() => findAll(dialog.contentItem, (i) => i.objectName === "downloadCard").length === 0);
        verify(byName(dialog.contentItem, "noDownloads").visible);
        compare(dialog.opened, true, "Dismiss leaves the dialog open");
        dialog.close();
    }

    function test_2_retry() {
        App.refreshRoutingGeo("0", "Geo");
        const dialog = openDialog();
        const card = failedCard(dialog, "Geo");
        const asked = TestSupport.hits("/geo/late-geoip.dat") + TestSupport.hits("/geo/late-geosite.dat");
        verify(asked > 0, "the failed download asked the loopback server");
        compare(App.routingProfileInfo("0", "Geo").error, true);

        TestSupport.serveGeo("/geo/late-geoip.dat", ["PRIVATE", "RU"]);
        TestSupport.serveGeo("/geo/late-geosite.dat", ["GOOGLE", "PRIVATE"]);
        mouseClick(byName(card, "retry"));
        tryVerify(() => {
            const info = App.routingProfileInfo("0", "Geo");
            return info.downloading !== true && info.error !== true;
        }, 30000, "Retry fetched the files now served");
        verify(TestSupport.hits("/geo/late-geoip.dat") + TestSupport.hits("/geo/late-geosite.dat") > asked);
        compare(App.routingTags("0", "Geo", "geosite").tags, ["GOOGLE", "PRIVATE"],
                "the served codes, not the stand-in ones");
        compare(dialog.opened, true);
        dialog.close();
    }
}
