import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import QtTest
import Tavrine

// The routing pages and questions against the real controller: profiles
// are made through the owner picker and the name dialog, their geo files
// come through the child core from the loopback server, rules are typed
// and saved, tags toggled, profiles imported, copied and deleted; a JSON
// subscription's provider sends a read-only one. Pictures of the pages and
// the five questions in both languages and both themes.
TestCase {
    id: test
    name: "RoutingPages"
    when: windowShown
    visible: true
    width: 1000
    height: 760

    // The window's colour under the pages, as the main window paints it.
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    property var screen: null
    property var dialogs: null
    // The loopback subscription of share links, once added.
    property string sub
    readonly property var geoipCodes: ["CN", "PRIVATE", "RU", "TELEGRAM"]
    readonly property var geositeCodes: ["CATEGORY-ADS-ALL", "GOOGLE", "PRIVATE", "TELEGRAM", "YOUTUBE", "google-play"]
    readonly property string clientId: "7f2c1f5e-6d8a-4c4e-9c1b-2b3a4d5e6f70"
    readonly property string vlessLink: "vless://" + clientId + "@127.0.0.1:443?type=tcp&security=none#Mine"

    Component {
        id: screenComponent
        SettingsScreen {
            width: test.width
            height: test.height
            onNavigate: (next) => route = next
        }
    }

    Component {
        id: dialogsComponent
        RoutingDialogs {}
    }

    // What the main window does with an opened profile.
    Connections {
        target: App
        function onRoutingOpened(ownerId, name) {
            if (!test.screen)
                return;
            const from = test.screen.route.indexOf("routingOwner:") === 0 ? "owner" : "lib";
            test.screen.route = Routing.route("routingProfile", [from, ownerId, name]);
        }
    }

    SignalSpy {
        id: left
        signalName: "leave"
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

    function named(root, name) {
        return items(root, (i) => i.objectName === name);
    }

    function shown(item) {
        for (let i = item; i; i = i.parent) {
            if (!i.visible || i.opacity < 0.05)
                return false;
        }
        return item.width > 1 && item.height > 1;
    }

    function popup(name) {
        const search = (object) => {
            if (!object)
                return null;
            if (object.objectName === name)
                return object;
            const list = object.data || [];
            for (let i = 0; i < list.length; ++i) {
                const found = search(list[i]);
                if (found)
                    return found;
            }
            return null;
        };
        const found = search(dialogs);
        verify(found, name);
        return found;
    }

    function button(dialog, text) {
        const found = items(dialog.contentItem.parent, (i) => i.text === text && i.clicked !== undefined && shown(i));
        verify(found.length === 1, text + " in " + dialog.objectName);
        return found[0];
    }

    function entry(text) {
        const found = items(T.Overlay.overlay, (i) => i.triggered !== undefined && i.text === text && shown(i));
        verify(found.length === 1, "menu entry " + text);
        return found[0];
    }

    // A row that a setting just turned on shows once its page has laid it
    // out, which a busy machine may not have done by the next frame.
    function row(title) {
        let found = [];
        const accept = (i) => i.title === title && i.clicked !== undefined && shown(i);
        tryVerify(() => (found = items(screen.page, accept)).length === 1, TestWaits.scaled(10000),
                  title + " shows exactly once on " + screen.route);
        return found[0];
    }

    function profileRows() {
        return items(screen.page, (i) => i.openRequested !== undefined && shown(i));
    }

    function profileRow(title) {
        const found = profileRows().filter((r) => r.title === title);
        verify(found.length === 1, "profile row " + title + " found " + found.length + " times");
        return found[0];
    }

    // The server list's Work as an outside client's link, under another
    // name and with its geo files from these URLs.
    function profileLink(name, geoip, geosite) {
        const profile = JSON.parse(App.exportRoutingProfile("0", "Work", false));
        profile.Name = name;
        profile.Geoipurl = geoip;
        profile.Geositeurl = geosite;
        return "happ://routing/add/" + Qt.btoa(JSON.stringify(profile));
    }

    function serverOf(subscriptionId) {
        return TestSupport.servers().filter((s) => s.subscriptionId === subscriptionId)[0];
    }

    function go(route) {
        screen.route = route;
        verify(TestWaits.frame(screen));
        tryCompare(named(screen, "pageLoader")[0], "x", 0);
    }

    function reveal(item) {
        const flick = named(screen.page, "flick")[0];
        const y = item.mapToItem(flick.contentItem, 0, 0).y;
        flick.contentY = Math.max(0, Math.min(y - 80, flick.contentHeight - flick.height));
        wait(TestWaits.scaled(50));
        return item;
    }

    function typeText(text) {
        for (const ch of text) {
            if (ch === "\n")
                keyClick(Qt.Key_Return);
            else
                keyClick(ch);
        }
    }

    function typeInto(input, text) {
        mouseClick(input);
        verify(input.activeFocus, "focus in " + input);
        input.selectAll();
        keyClick(Qt.Key_Delete);
        typeText(text);
    }

    function openMenu(buttonName) {
        const more = named(screen.page, buttonName)[0];
        verify(more, buttonName);
        // A menu that has just closed does not reopen at once.
        wait(TestWaits.scaled(350));
        mouseClick(more);
        wait(TestWaits.scaled(200));
    }

    function message() {
        const text = App.message;
        App.consumeMessage();
        return text;
    }

    function save(name) {
        const dir = TestSupport.pictureDir();
        if (dir === "")
            return;
        verify(TestWaits.still(test.Window.window.contentItem));
        grabImage(test.Window.window.contentItem).save(dir + "/" + name + ".png");
    }

    function init() {
        App.settings.language = "ENGLISH";
        App.consumeMessage();
    }

    function cleanup() {
        // Only the test of the loopback server downloads for real.
        TestSupport.realGeoDownloads(false);
        for (const name of ["routingOwnerPicker", "routingNameDialog", "routingReplaceDialog", "routingCopyDialog",
                            "routingGeoDialog"]) {
            const dialog = popup(name);
            if (dialog.visible)
                dialog.close();
            tryCompare(dialog, "visible", false);
        }
    }

    function initTestCase() {
        App.settings.language = "ENGLISH";
        App.settings.theme = "DARK";
        TestSupport.clearData();
        // Nothing of a connection may reach past this machine's loopback.
        App.settings.local_socks_port = TestSupport.freePort();
        App.settings.local_http_port = TestSupport.freePort();
        App.setTunnelMode(false, false);
        screen = screenComponent.createObject(test);
        dialogs = dialogsComponent.createObject(test);
        verify(screen && dialogs);
        left.target = screen;
        verify(TestWaits.frame(screen));
    }

    function cleanupTestCase() {
        TestSupport.realGeoDownloads(false);
        if (screen)
            screen.destroy();
        if (dialogs)
            dialogs.destroy();
        if (App.connection.state !== 0)
            App.connection.disconnectNow();
    }

    // The owner picker lists the server list first; a taken name keeps the
    // name dialog open with the controller's answer.
    function test_01_createThroughThePicker() {
        go("routing");
        openMenu("libraryMenuButton");
        mouseClick(entry("Add a routing profile"));
        const picker = popup("routingOwnerPicker");
        tryCompare(picker, "opened", true);
        const owners = items(picker.contentItem, (i) => i.opens !== undefined && shown(i));
        compare(owners.map((o) => o.title), ["Server List"]);
        mouseClick(owners[0]);
        const names = popup("routingNameDialog");
        tryCompare(names, "opened", true);
        tryCompare(picker, "visible", false);
        const field = items(names.contentItem, (i) => i.input !== undefined)[0];
        compare(field.input.maximumLength, 127);
        tryVerify(() => field.input.activeFocus);
        typeText("Work");
        mouseClick(button(names, "Create"));
        tryCompare(names, "visible", false);
        compare(screen.route, Routing.route("routingProfile", ["lib", "0", "Work"]));
        compare(App.routingProfileInfo("0", "Work").name, "Work");

        App.askRouting("name", { ownerId: "0" });
        tryCompare(names, "opened", true);
        typeText("Work");
        mouseClick(button(names, "Create"));
        wait(TestWaits.scaled(300));
        verify(names.opened, "a taken name keeps the dialog");
        const error = named(names.contentItem, "nameError")[0];
        verify(shown(error));
        compare(error.text, "This profile name is already used. Choose another one");
        mouseClick(button(names, "Cancel"));
        tryCompare(names, "visible", false);
    }

    // A geo URL is edited in place: an ftp link is refused and the field
    // stays; a refresh fetches both files from the loopback server through
    // the child core, shows its progress, then the time and size.
    function test_02_geoFilesFromTheLoopbackServer() {
        TestSupport.realGeoDownloads(true);
        const geoip = TestSupport.serveGeo("/geo/geoip.dat", geoipCodes);
        const geosite = TestSupport.serveGeo("/geo/geosite.dat", geositeCodes);
        go(Routing.route("routingProfile", ["lib", "0", "Work"]));
        tryVerify(() => App.routingProfileInfo("0", "Work").downloading !== true, 10000, "the first download ends");

        const urls = named(screen.page, "geoUrl");
        compare(urls.length, 2);
        const fields = named(screen.page, "geoUrlField");
        mouseClick(urls[1]);
        verify(shown(fields[1]));
        verify(fields[1].input.activeFocus);
        // It opens holding the stored URL.
        compare(fields[1].input.text, App.routingProfileInfo("0", "Work").geositeUrl);
        typeInto(fields[1].input, "ftp://example.com/geosite.dat");
        keyClick(Qt.Key_Return);
        compare(message(), "The geosite link is invalid");
        verify(shown(fields[1]), "the field stays open");
        compare(fields[1].input.text, "ftp://example.com/geosite.dat");
        typeInto(fields[1].input, "  " + geosite + "  ");
        keyClick(Qt.Key_Return);
        verify(!shown(fields[1]));
        compare(App.routingProfileInfo("0", "Work").geositeUrl, geosite);

        mouseClick(urls[0]);
        typeInto(fields[0].input, geoip);
        keyClick(Qt.Key_Return);
        compare(App.routingProfileInfo("0", "Work").geoipUrl, geoip);
        verify(shown(urls[0]));
        compare(urls[0].parent.text, geoip);

        const lines = items(screen.page, (i) => i.text !== undefined && String(i.text).indexOf("Last updated: ") === 0);
        compare(lines.length, 2);
        const refresh = items(screen.page, (i) => i.tooltip === "Update")[0];
        mouseClick(refresh);
        verify(App.routingProfileInfo("0", "Work").downloading);
        compare(lines[0].text.indexOf("Downloading: "), 0);
        compare(refresh.enabled, false);
        tryVerify(() => App.routingProfileInfo("0", "Work").downloading !== true, 20000);
        const info = App.routingProfileInfo("0", "Work");
        compare(info.error, false, "the download worked");
        verify(TestSupport.hits("/geo/geosite.dat") >= 1);
        compare(lines[0].text, "Last updated: " + Routing.fileState(info.geoipTime, info.geoipSize, false));
        compare(lines[1].text, "Last updated: " + Routing.fileState(info.geositeTime, info.geositeSize, false));
        verify(info.geositeSize > 0);
        compare(App.routingTags("0", "Work", "geosite").tags,
                ["CATEGORY-ADS-ALL", "GOOGLE", "google-play", "PRIVATE", "TELEGRAM", "YOUTUBE"]);
    }

    // Typed rules are stored a second after the last key, and at once when
    // the page is left; a text of another shape comes back rearranged.
    function test_03_rulesAreSaved() {
        go(Routing.route("routingList", ["lib", "0", "Work", "proxy"]));
        const area = named(screen.page, "rulesArea")[0];
        verify(area);
        compare(area.text, "");
        mouseClick(area);
        typeText("example.com, 1.2.3.4/24");
        wait(400); // before the save's pause ends, so not stretched
        compare(App.routingRules("0", "Work", "proxy"), "", "not saved while typing");
        tryVerify(() => App.routingRules("0", "Work", "proxy") === "example.com\n1.2.3.4/24", 1500);

        go(Routing.route("routingRules", ["lib", "0", "Work"]));
        go(Routing.route("routingList", ["lib", "0", "Work", "proxy"]));
        const again = named(screen.page, "rulesArea")[0];
        compare(again.text, "example.com\n1.2.3.4/24");

        mouseClick(again);
        keyClick(Qt.Key_End, Qt.ControlModifier);
        typeText("\ndomain:fast.example.org");
        mouseClick(named(screen.page, "parentLabel")[0]);
        compare(screen.route, Routing.route("routingRules", ["lib", "0", "Work"]));
        compare(App.routingRules("0", "Work", "proxy"), "example.com\ndomain:fast.example.org\n1.2.3.4/24");
    }

    // The local networks come after a line break of their own; a created
    // profile has no default rules to go back to.
    function test_04_listMenu() {
        go(Routing.route("routingList", ["lib", "0", "Work", "block"]));
        const area = named(screen.page, "rulesArea")[0];
        mouseClick(area);
        typeText("geosite:category-ads-all");
        openMenu("listMenuButton");
        compare(entry("Set default rules").enabled, false);
        mouseClick(entry("Add local network addresses"));
        const expected = "geosite:category-ads-all\n10.0.0.0/8\n172.16.0.0/12\n192.168.0.0/16\n169.254.0.0/16\n"
                + "224.0.0.0/4\n255.255.255.255";
        compare(area.text, expected);
        compare(App.routingRules("0", "Work", "block"), expected);
        openMenu("listMenuButton");
        mouseClick(entry("Clear"));
        compare(area.text, "");
        compare(App.routingRules("0", "Work", "block"), "");
    }

    // A click adds the tag as spelled in the file and takes out every
    // spelling of it; the search looks at the prefixed text.
    function test_05_tagPicker() {
        App.saveRoutingRules("0", "Work", "direct", "GEOSITE:google, geoip:ru\ngeosite:GOOGLE");
        go(Routing.route("routingTags", ["lib", "0", "Work", "direct", "geosite"]));
        const rows = () => named(screen.page, "tagRow").filter(shown);
        const tag = (text) => rows().filter((r) => r.tag === text)[0];
        compare(rows().map((r) => r.tag), ["geosite:CATEGORY-ADS-ALL", "geosite:GOOGLE", "geosite:google-play",
                                           "geosite:PRIVATE", "geosite:TELEGRAM", "geosite:YOUTUBE"]);
        compare(tag("geosite:GOOGLE").chosen, true, "chosen in any case");
        compare(tag("geosite:YOUTUBE").chosen, false);

        mouseClick(tag("geosite:GOOGLE"));
        compare(App.routingRules("0", "Work", "direct"), "geoip:ru");
        compare(tag("geosite:GOOGLE").chosen, false);
        mouseClick(tag("geosite:YOUTUBE"));
        compare(App.routingRules("0", "Work", "direct"), "geosite:YOUTUBE\ngeoip:ru");
        compare(tag("geosite:YOUTUBE").chosen, true);
        mouseClick(tag("geosite:YOUTUBE"));
        compare(App.routingRules("0", "Work", "direct"), "geoip:ru");

        const search = named(screen.page, "tagSearch")[0];
        typeInto(search.input, " GOO ");
        compare(rows().map((r) => r.tag), ["geosite:GOOGLE", "geosite:google-play"]);
        const headers = items(screen.page, (i) => i.text === "G" && shown(i));
        compare(headers.length, 1);
        typeInto(search.input, "nothing-like-it");
        compare(rows().length, 0);
        typeInto(search.input, "geosite");
        compare(rows().length, 6);
    }

    // Import with the owner chosen in the picker; the taken name asks to
    // replace; "Set default rules" then restores the imported list only.
    function test_06_importAndReplace() {
        App.saveRoutingRules("0", "Work", "proxy", "domain:imported.example.org");
        App.saveRoutingRules("0", "Work", "direct", "geoip:ru");
        const link = App.exportRoutingProfile("0", "Work", true);
        App.copyText(link);
        go("routing");
        openMenu("libraryMenuButton");
        mouseClick(entry("Import a profile from the clipboard"));
        const picker = popup("routingOwnerPicker");
        tryCompare(picker, "opened", true);
        mouseClick(items(picker.contentItem, (i) => i.opens !== undefined && shown(i))[0]);
        const replace = popup("routingReplaceDialog");
        tryCompare(replace, "opened", true);
        mouseClick(button(replace, "Replace"));
        tryCompare(replace, "visible", false);
        compare(message(), "Profile updated");
        compare(screen.route, Routing.route("routingProfile", ["lib", "0", "Work"]));
        verify(App.hasRoutingDefaults("0", "Work"));

        App.saveRoutingRules("0", "Work", "proxy", "domain:changed.example.org");
        App.saveRoutingRules("0", "Work", "direct", "geoip:cn");
        go(Routing.route("routingList", ["lib", "0", "Work", "proxy"]));
        openMenu("listMenuButton");
        const defaults = entry("Set default rules");
        compare(defaults.enabled, true);
        mouseClick(defaults);
        compare(named(screen.page, "rulesArea")[0].text, "domain:imported.example.org");
        compare(App.routingRules("0", "Work", "proxy"), "domain:imported.example.org");
        compare(App.routingRules("0", "Work", "direct"), "geoip:cn", "the other lists stay");

        // Without "Replace" the import is dropped.
        App.importRouting(link, "0");
        tryCompare(replace, "opened", true);
        mouseClick(button(replace, "Cancel"));
        tryCompare(replace, "visible", false);
        App.chooseRoutingOwner("0");
        compare(message(), "", "nothing waits any more");
    }

    // A subscription's own page: routing cannot go on without a profile,
    // the breadcrumb leaves for the servers, and its menu copies a profile
    // from the server list (a taken name asks to replace), creates one and
    // imports one. The radio chooses a profile whose files are in; one whose
    // files never came stays dead, and a click on it opens it instead.
    function test_07_ownerPage() {
        const url = TestSupport.serve("/sub/routing", Qt.btoa(vlessLink + "\n"));
        App.addSubscription(url, "Loopback", false, false);
        tryVerify(() => TestSupport.subscriptionCount() === 1, 30000);
        tryVerify(() => TestSupport.servers().length === 1, 30000);
        sub = TestSupport.servers()[0].subscriptionId;
        const ownerRoute = Routing.route("routingOwner", [sub]);
        go(ownerRoute);
        compare(named(screen.page, "titleLabel")[0].text, "Loopback");
        const toggle = row("Enable routing");
        mouseClick(toggle);
        compare(message(), "You have no routing profiles. Please add one with the menu in the top right corner.");
        compare(toggle.checked, false);

        left.clear();
        mouseClick(named(screen.page, "parentLabel")[0]);
        compare(left.count, 1);
        compare(left.signalArguments[0][0], "servers");
        compare(screen.route, ownerRoute, "the screen leaves it to its host");

        const copy = popup("routingCopyDialog");
        const sources = () => items(copy.contentItem, (i) => i.selected !== undefined && i.subtitle !== undefined
                                                             && shown(i));
        openMenu("ownerMenuButton");
        mouseClick(entry("Copy a profile from another owner"));
        tryCompare(copy, "opened", true);
        compare(sources().map((s) => s.title), ["Server List / Work"]);
        compare(button(copy, "OK").enabled, false);
        mouseClick(sources()[0]);
        mouseClick(button(copy, "OK"));
        tryCompare(copy, "visible", false);
        compare(message(), "Profile added");
        compare(screen.route, Routing.route("routingProfile", ["owner", sub, "Work"]));

        go(ownerRoute);
        openMenu("ownerMenuButton");
        mouseClick(entry("Copy a profile from another owner"));
        tryCompare(copy, "opened", true);
        mouseClick(sources()[0]);
        mouseClick(button(copy, "OK"));
        const replace = popup("routingReplaceDialog");
        tryCompare(replace, "opened", true);
        mouseClick(button(replace, "Replace"));
        tryCompare(replace, "visible", false);
        compare(message(), "Profile updated");

        go(ownerRoute);
        openMenu("ownerMenuButton");
        mouseClick(entry("Add a routing profile"));
        const names = popup("routingNameDialog");
        tryCompare(names, "opened", true);
        const field = items(names.contentItem, (i) => i.input !== undefined)[0];
        tryVerify(() => field.input.activeFocus);
        typeText("Second");
        mouseClick(button(names, "Create"));
        tryCompare(names, "visible", false);
        compare(message(), "Profile added");
        compare(screen.route, Routing.route("routingProfile", ["owner", sub, "Second"]));
        compare(App.routingProfileInfo(sub, "Second").exists, true, "made in this owner");

        // Until its geo files are in, a profile's radio is dead.
        tryVerify(() => {
            const info = App.routingProfileInfo(sub, "Second");
            return info.downloading !== true && info.notAvailable !== true;
        }, 30000, "the geo files of Second are in");
        go(ownerRoute);
        verify(profileRow("Second").selectable, "Second's radio works once its files are in");
        mouseClick(named(profileRow("Second"), "profileRadio")[0]);
        compare(App.routingOwner(sub).selected, "Second");
        // The rows are made again from the new owner's state.
        mouseClick(profileRow("Second"));
        compare(screen.route, Routing.route("routingProfile", ["owner", sub, "Second"]));

        TestSupport.realGeoDownloads(true);
        const missing = "http://127.0.0.1:" + TestSupport.httpPort() + "/geo/missing-";
        App.copyText(profileLink("Dead", missing + "geoip.dat", missing + "geosite.dat"));
        go(ownerRoute);
        openMenu("ownerMenuButton");
        mouseClick(entry("Import a profile from the clipboard"));
        compare(message(), "Profile added");
        compare(screen.route, Routing.route("routingProfile", ["owner", sub, "Dead"]));
        tryCompare(App, "message", "Couldn't download the geo files of the profile: Dead", 30000);
        verify(TestSupport.hits("/geo/missing-geoip.dat") + TestSupport.hits("/geo/missing-geosite.dat") > 0);
        const dead = App.routingProfileInfo(sub, "Dead");
        compare([dead.downloading, dead.error, dead.notAvailable], [false, true, true]);
        go(ownerRoute);
        verify(!profileRow("Dead").selectable);
        mouseClick(named(profileRow("Dead"), "profileRadio")[0]);
        compare(screen.route, Routing.route("routingProfile", ["owner", sub, "Dead"]));
        compare(App.routingOwner(sub).selected, "Second", "the choice stays");
    }

    // Deleting from a row's menu stays on the page; deleting from the
    // editor goes back where the editor was opened from.
    function test_08_deleting() {
        App.createRoutingProfile("0", "Spare");
        // A profile whose files are downloading offers no menu.
        tryVerify(() => App.routingProfileInfo("0", "Spare").downloading !== true, 5000);
        go("routing");
        wait(TestWaits.scaled(300));
        const spare = profileRows().filter((r) => r.title === "Spare")[0];
        mouseClick(spare, 20, spare.height / 2, Qt.RightButton);
        wait(TestWaits.scaled(200));
        const menus = items(T.Overlay.overlay, (i) => i.triggered !== undefined && shown(i));
        compare(menus.map((m) => m.text), ["Delete"]);
        mouseClick(menus[0]);
        compare(App.routingProfileInfo("0", "Spare"), {});
        compare(screen.route, "routing");
        verify(profileRows().every((r) => r.title !== "Spare"));

        go(Routing.route("routingProfile", ["owner", sub, "Second"]));
        const remove = row("Delete the configuration");
        reveal(remove);
        mouseClick(remove);
        compare(App.routingProfileInfo(sub, "Second"), {});
        compare(screen.route, Routing.route("routingOwner", [sub]));

        App.createRoutingProfile("0", "Spare");
        go(Routing.route("routingProfile", ["lib", "0", "Spare"]));
        mouseClick(reveal(row("Delete the configuration")));
        compare(screen.route, "routing");
    }

    // New parts for the same page make a new page: the list editor's last
    // save goes to its own list, the tag picker reads the other kind's tags,
    // a geo URL being edited is dropped.
    function test_09_newPartsMakeANewPage() {
        App.saveRoutingRules("0", "Work", "proxy", "geosite:youtube");
        App.saveRoutingRules("0", "Work", "direct", "geoip:ru");
        go(Routing.route("routingList", ["lib", "0", "Work", "proxy"]));
        const proxyArea = named(screen.page, "rulesArea")[0];
        mouseClick(proxyArea);
        keyClick(Qt.Key_End, Qt.ControlModifier);
        typeText("\ndomain:typed.example.org");
        go(Routing.route("routingList", ["lib", "0", "Work", "direct"]));
        compare(App.routingRules("0", "Work", "proxy"), "geosite:youtube\ndomain:typed.example.org");
        compare(App.routingRules("0", "Work", "direct"), "geoip:ru");
        compare(named(screen.page, "rulesArea")[0].text, "geoip:ru");
        wait(TestWaits.scaled(1200));
        compare(App.routingRules("0", "Work", "direct"), "geoip:ru");

        go(Routing.route("routingTags", ["lib", "0", "Work", "proxy", "geosite"]));
        go(Routing.route("routingTags", ["lib", "0", "Work", "proxy", "geoip"]));
        compare(named(screen.page, "tagRow").filter(shown).map((r) => r.tag),
                ["geoip:CN", "geoip:PRIVATE", "geoip:RU", "geoip:TELEGRAM"]);

        App.createRoutingProfile("0", "Other");
        go(Routing.route("routingProfile", ["lib", "0", "Work"]));
        mouseClick(named(screen.page, "geoUrl")[0]);
        typeInto(named(screen.page, "geoUrlField")[0].input, "https://typed.example.org/geoip.dat");
        go(Routing.route("routingProfile", ["lib", "0", "Other"]));
        verify(!shown(named(screen.page, "geoUrlField")[0]), "no edit carried over");
        verify(App.routingProfileInfo("0", "Other").geoipUrl !== "https://typed.example.org/geoip.dat");
    }

    // "Start" closes the question and connects once without the profile,
    // which the controller says; the next connection uses routing again.
    function test_10_geoErrorDialog() {
        App.routingAsked("geoError", { text: "failed to load geosite.dat" });
        const geo = popup("routingGeoDialog");
        tryCompare(geo, "opened", true);
        verify(items(geo.contentItem, (i) => i.text === "failed to load geosite.dat" && shown(i)).length === 1);
        App.select(serverOf(sub).id);
        App.connection.clearError();
        mouseClick(button(geo, "Start"));
        tryCompare(geo, "visible", false);
        const without = ["Connected without routing (without geo files)", "Couldn't connect even without routing"];
        tryVerify(() => without.indexOf(App.message) >= 0, 30000, "the connection without routing answers");
        const connected = 2;
        compare(message(), without[App.connection.state === connected ? 0 : 1]);
        compare(App.connection.state, connected,
                "the connection to the loopback address comes up: " + App.connection.error);

        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, 10000);
        const owner = App.routingOwner(sub);
        verify(owner.enabled && App.routingProfileInfo(sub, owner.selected).notAvailable === false,
               "the owner's routing has a profile to use");
        App.connection.toggle();
        // Up to 30 s, as tryCompare waits; a failed connect names its reason.
        for (let waited = 0; waited < 30000 && App.connection.state !== connected; waited += 100)
            wait(100);
        compare(App.connection.state, connected, "the next connection: " + App.connection.error);
        verify(without.indexOf(App.message) < 0, "routing is used again: " + App.message);
        App.connection.disconnectNow();
        tryCompare(App.connection, "state", 0, 10000);
        App.connection.clearError();
    }

    // A JSON subscription's provider sends its profile with the
    // subscription. Its page is read-only: the geo files and the tunnel DNS
    // alone, disabled; a click on a geo URL says why and opens nothing; the
    // refresh still fetches. Its routing switch and its library row take no
    // change.
    function test_11_jsonSubscriptionProfile() {
        TestSupport.realGeoDownloads(true);
        const geoip = TestSupport.serveGeo("/json/geoip.dat", geoipCodes);
        const geosite = TestSupport.serveGeo("/json/geosite.dat", geositeCodes);
        const config = { remarks: "Whole", outbounds: [{ protocol: "vless", settings: { vnext: [{
            address: "127.0.0.1", port: 443, users: [{ id: clientId, encryption: "none" }]
        }] } }] };
        const url = TestSupport.serveWithHeaders("/sub/json", JSON.stringify([config]),
                                                 { "routing": profileLink("Provided", geoip, geosite) });
        App.addSubscription(url, "Whole configs", false, false);
        tryVerify(() => TestSupport.servers().length === 2, 30000);
        const owner = TestSupport.servers().filter((s) => s.subscriptionId !== sub)[0].subscriptionId;
        compare(App.routingOwner(owner).json, true);
        tryVerify(() => App.routingProfileInfo(owner, "Provided").exists === true, 30000, "the provider's profile");
        tryVerify(() => App.routingProfileInfo(owner, "Provided").downloading !== true, 30000);
        compare(App.routingProfileInfo(owner, "Provided").error, false);
        const fetched = TestSupport.hits("/json/geosite.dat");
        verify(fetched > 0);

        go(Routing.route("routingProfile", ["lib", owner, "Provided"]));
        // Section labels and rows, top to bottom; a disabled row is marked.
        const layout = items(screen.page, (i) => (i.disabledClicked !== undefined
                                                  || (i.trailing !== undefined && i.text !== undefined)) && shown(i))
            .sort((a, b) => a.mapToItem(screen.page, 0, 0).y - b.mapToItem(screen.page, 0, 0).y)
            .map((i) => i.disabledClicked === undefined ? i.text : i.title + (i.enabled ? "" : " (disabled)"));
        compare(layout, ["Title", "geoip", "geosite", "Tunnel DNS", "Tunnel DNS Type (disabled)",
                         "Tunnel Domain (disabled)", "Tunnel IP (disabled)"]);

        const urls = named(screen.page, "geoUrl");
        const fields = named(screen.page, "geoUrlField");
        compare(urls.map((u) => u.parent.text), [geoip, geosite]);
        for (let k = 0; k < 2; ++k) {
            verify(Qt.colorEqual(urls[k].parent.color, Theme.inkMuted), "a URL that can't be changed is muted");
            mouseClick(urls[k]);
            compare(message(), "Geo files of a JSON subscription can't be changed: that could conflict with the "
                    + "geo tags in the JSON config's routing section");
            verify(!shown(fields[k]), "no field opens");
        }
        const refresh = items(screen.page, (i) => i.tooltip === "Update" && shown(i))[0];
        verify(refresh.enabled);
        mouseClick(refresh);
        verify(App.routingProfileInfo(owner, "Provided").downloading);
        tryVerify(() => App.routingProfileInfo(owner, "Provided").downloading !== true, 30000);
        compare(App.routingProfileInfo(owner, "Provided").error, false);
        verify(TestSupport.hits("/json/geosite.dat") > fetched, "fetched again");

        go(Routing.route("routingOwner", [owner]));
        const toggle = row("Enable routing");
        compare(toggle.checked, true, "the provider's routing is on");
        mouseClick(toggle);
        compare(message(), "Routing can't be switched by hand for JSON subscriptions");
        compare(toggle.checked, true);

        go("routing");
        const provided = reveal(profileRow("Provided"));
        mouseClick(provided, 20, provided.height / 2, Qt.RightButton);
        wait(TestWaits.scaled(200));
        compare(items(T.Overlay.overlay, (i) => i.triggered !== undefined && shown(i)).length, 0, "no menu");
    }

    // Pictures of the library, of the profile page's end, of a JSON
    // subscription's profile and of the five questions, both languages and
    // both themes.
    function test_12_pictures() {
        const json = TestSupport.servers().filter((s) => s.subscriptionId !== sub)[0].subscriptionId;
        for (const theme of ["DARK", "LIGHT"]) {
            App.settings.theme = theme;
            for (const language of ["RUSSIAN", "ENGLISH"]) {
                App.settings.language = language;
                // The controller's own texts follow the language a moment later.
                wait(TestWaits.scaled(100));
                const suffix = (language === "RUSSIAN" ? "ru" : "en") + "-" + theme.toLowerCase();
                go("routing");
                wait(TestWaits.scaled(350));
                save("routing-library-" + suffix);
                go(Routing.route("routingProfile", ["lib", json, "Provided"]));
                wait(TestWaits.scaled(350));
                save("routing-profile-json-" + suffix);
                go(Routing.route("routingProfile", ["lib", "0", "Work"]));
                reveal(row(language === "RUSSIAN" ? "Удалить конфигурацию" : "Delete the configuration"));
                wait(TestWaits.scaled(350));
                save("routing-profile-end-" + suffix);
                const asks = [["routingOwnerPicker", "owner", { purpose: "create" }],
                              ["routingNameDialog", "name", { ownerId: "0" }],
                              ["routingReplaceDialog", "replace", {}],
                              ["routingCopyDialog", "copy", { ownerId: sub }],
                              ["routingGeoDialog", "geoError", { text: "failed to load geosite.dat" }]];
                for (const [name, kind, args] of asks) {
                    App.askRouting(kind, args);
                    const dialog = popup(name);
                    tryCompare(dialog, "opened", true);
                    wait(TestWaits.scaled(350));
                    save("routing-" + name + "-" + suffix);
                    dialog.close();
                    tryCompare(dialog, "visible", false);
                }
            }
        }
        App.settings.theme = "DARK";
    }
}
