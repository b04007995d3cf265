import QtQuick
import QtTest
import Tavrine
import "../Routing.js" as Routing

// The settings section: which page a route shows and with which parts,
// the direction each page change slides in from, that new parts for the
// same page make a new page, and which routes the pages ask for.
TestCase {
    id: test
    name: "SettingsScreen"
    when: windowShown
    width: 900
    height: 700
    visible: true

    Component {
        id: screenComponent
        SettingsScreen {
            width: test.width
            height: test.height
        }
    }

    Component {
        id: mainComponent
        Main {}
    }

    SignalSpy {
        id: navigated
        signalName: "navigate"
    }

    SignalSpy {
        id: left
        signalName: "leave"
    }

    function init() {
        App.settings.language = "ENGLISH";
    }

    function make(route) {
        const screen = createTemporaryObject(screenComponent, test, { route: route });
        verify(screen);
        navigated.clear();
        navigated.target = screen;
        left.clear();
        left.target = screen;
        return screen;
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
        return items(root, (i) => i.objectName === name)[0];
    }

    function pageTitle(screen) {
        const label = byName(screen.page, "titleLabel");
        return label ? label.text : screen.page.title;
    }

    function navRow(screen, title) {
        const found = items(screen.page, (i) => i.opens !== undefined && i.title === title);
        verify(found.length === 1, title);
        return found[0];
    }

    function test_routes_data() {
        const editor = Routing.route("routingProfile", ["owner", "sub/1", "a/b:c d"]);
        return [
            { tag: "main", route: "main", title: "Settings", props: {} },
            { tag: "main with an argument", route: "main:x", title: "Settings", props: {} },
            { tag: "unknown name", route: "nosuch", title: "Settings", props: {} },
            { tag: "interface", route: "interface", title: "Interface settings", props: {} },
            { tag: "subscriptions", route: "subscriptions", title: "Subscriptions", props: {} },
            { tag: "ping", route: "ping", title: "Ping", props: {} },
            { tag: "reset", route: "reset", title: "Reset", props: {} },
            { tag: "url schemes", route: "urlSchemes", title: "URL schemes", props: {} },
            { tag: "owner without a part", route: "routingOwner", title: "Server List", props: { ownerId: "0" } },
            { tag: "library editor", route: "routingProfile:lib", title: "",
              props: { from: "lib", ownerId: "", profileName: "" } },
            { tag: "owner's editor", route: "routingProfile:owner/0/Grab", title: "Grab",
              props: { from: "owner", ownerId: "0", profileName: "Grab" } },
            { tag: "name with / and :", route: editor, title: "a/b:c d",
              props: { from: "owner", ownerId: "sub/1", profileName: "a/b:c d" } },
            { tag: "list, outbound missing", route: "routingList:owner/0/Grab", title: "Proxy",
              props: { from: "owner", ownerId: "0", profileName: "Grab", outbound: "proxy" } },
            { tag: "tags, empty parts", route: "routingTags:/0//direct", title: "Geosite",
              props: { from: "lib", ownerId: "0", profileName: "", outbound: "direct", kind: "geosite" } },
        ];
    }

    function test_routes(data) {
        const screen = make(data.route);
        verify(screen.page);
        compare(pageTitle(screen), data.title);
        compare(screen.pageProperties, data.props);
    }

    // Each row: the route shown first, the next one, and the side the next
    // page comes in from.
    function test_slides_data() {
        return [
            { tag: "advanced to excluded routes", from: "advanced", to: "excludedRoutes", forward: true },
            { tag: "excluded routes back to advanced", from: "excludedRoutes", to: "advanced", forward: false },
            { tag: "excluded routes to a profile, same depth", from: "excludedRoutes", to: "routingProfile:lib",
              forward: true },
            { tag: "unknown name from main", from: "main", to: "nosuch", forward: true },
            { tag: "unknown name to interface", from: "nosuch", to: "interface", forward: true },
            { tag: "tags back to the list", from: "routingTags:owner/0/Grab/direct/geoip", to: "routingList:owner/0/Grab/direct",
              forward: false },
            { tag: "profile back to routing", from: "routingProfile:lib", to: "routing", forward: false },
            { tag: "deep page back to main", from: "routingRules:owner/0/Grab", to: "main", forward: false },
        ];
    }

    function test_slides(data) {
        const screen = make(data.from);
        const loader = byName(screen, "pageLoader");
        const entry = findEntry(screen);
        // The first page comes with the section's own movement.
        compare(screen.firstLoad, false);
        compare(entry.running, false);
        compare(loader.x, 0);
        compare(loader.opacity, 1);
        const first = screen.page;

        screen.route = data.to;
        verify(screen.page !== first, "a new page");
        compare(screen.forward, data.forward);
        verify(entry.running);
        verify(data.forward ? loader.x > 0 : loader.x < 0, "comes from the " + (data.forward ? "right" : "left"));
        verify(loader.opacity < 1);
        tryCompare(loader, "x", 0);
        tryCompare(loader, "opacity", 1);
    }

    function findEntry(screen) {
        // Animations are no items: reach it through the screen's resources.
        for (let i = 0; i < screen.resources.length; ++i) {
            if (screen.resources[i].objectName === "entry")
                return screen.resources[i];
        }
        return null;
    }

    // Another profile or list is another page: the old page never takes the
    // new parts (its last save would land in the new list), and an argument
    // that the page does not read changes nothing.
    function test_newPartsMakeANewPage() {
        const screen = make("routingProfile:lib");
        const page = screen.page;
        screen.route = Routing.route("routingProfile", ["owner", "0", "Grab"]);
        verify(screen.page !== page, "a new page");
        compare(page.profileName, "", "the old page kept its own parts");
        compare(screen.page.profileName, "Grab");
        compare(screen.page.from, "owner");
        const entry = findEntry(screen);
        tryCompare(entry, "running", false);
        screen.route = "main";
        tryCompare(entry, "running", false);
        const main = screen.page;
        screen.route = "main:again";
        verify(screen.page === main);
        compare(entry.running, false);
    }

    function test_breadcrumbs_data() {
        return [
            { tag: "interface", route: "interface", back: "main" },
            { tag: "subscriptions", route: "subscriptions", back: "main" },
            { tag: "ping", route: "ping", back: "main" },
            { tag: "reset", route: "reset", back: "main" },
            { tag: "url schemes", route: "urlSchemes", back: "main" },
        ];
    }

    function test_breadcrumbs(data) {
        const screen = make(data.route);
        const crumb = byName(screen.page, "parentLabel");
        compare(crumb.text, "Settings");
        verify(TestWaits.frame(screen));
        mouseClick(crumb);
        compare(navigated.count, 1);
        compare(navigated.signalArguments[0][0], data.back);
        // The screen never writes its own route.
        compare(screen.route, data.route);
    }

    function test_mainPageRowsAskForRoutes() {
        const screen = make("main");
        compare(byName(screen.page, "parentLabel").visible, false);
        const routes = [
            ["Colors", "colors"], ["Interface settings", "interface"], ["Routing rules", "routing"],
            ["Per-app proxy", "perApp"], ["Inbounds", "inbounds"], ["Advanced settings", "advanced"],
            ["Subscriptions", "subscriptions"], ["Ping", "ping"], ["Reset", "reset"], ["URL schemes", "urlSchemes"]
        ];
        for (const [title, route] of routes) {
            navigated.clear();
            navRow(screen, title).clicked();
            compare(navigated.count, 1, title);
            compare(navigated.signalArguments[0][0], route, title);
        }
        for (const [title, section] of [["Logs", "logs"], ["About", "about"]]) {
            left.clear();
            navRow(screen, title).clicked();
            compare(left.count, 1, title);
            compare(left.signalArguments[0][0], section, title);
        }
        // No meme page in this build.
        compare(items(screen.page, (i) => i.title === "Meme settings" && i.visible).length, 0);
    }

    // The window keeps the route: leaving for another section and coming
    // back shows the same page, without a slide.
    function test_windowKeepsTheRoute() {
        App.settings.desktop_onboarded = true;
        App.put("hasData", true);
        const window = createTemporaryObject(mainComponent, test);
        verify(window);
        window.openSettings("ping");
        tryVerify(() => items(window.contentItem, (i) => i.pageName === "ping" && i.page).length === 1);
        window.go("logs");
        tryVerify(() => items(window.contentItem, (i) => i.pageName !== undefined && i.page !== undefined).length === 0,
                  3000);
        window.go("settings");
        const screens = items(window.contentItem, (i) => i.pageName !== undefined && i.page !== undefined);
        compare(screens.length, 1);
        compare(screens[0].pageName, "ping");
        compare(pageTitle(screens[0]), "Ping");
        compare(findEntry(screens[0]).running, false);
        // A second click on the section returns to the main page, from the left.
        window.go("settings");
        compare(window.settingsRoute, "main");
        compare(screens[0].forward, false);
    }
}
