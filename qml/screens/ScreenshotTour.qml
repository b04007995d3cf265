import QtQuick
import Tavrine
import "../Palette.js" as Palette
import "../Routing.js" as Routing

// The screenshot tour that `grabDir` switches on: every firing grabs the
// step the previous one showed, named after it, and shows the next; after
// the last picture the theme goes back to what it was and the program
// quits. The first firing only shows step 0. A busy machine may not have
// finished a section's slide by the next firing: the grab then waits for a
// later one, so no picture catches two sections at once.
Timer {
    id: tour

    property var window
    property var addDialog
    property var trayMenu
    property int step: -1
    property string theme0: ""
    readonly property var steps: [
        ["servers", "main"], ["settings", "main"], ["settings", "advanced"], ["settings", "inbounds"],
        ["settings", "subscriptions"], ["settings", "interface"], ["settings", "urlSchemes"],
        ["settings", "reset"], ["settings", "excludedRoutes"], ["settings", "ping"], ["settings", "perApp"],
        ["settings", "routing"], ["routing", "owner"], ["routing", "profile"], ["routing", "rules"],
        ["routing", "list"], ["routing", "tags"], ["statistics", "main"], ["logs", "main"], ["about", "main"],
        ["settings", "colors"], ["mix", "main"], ["mix", "colors"], ["add", "main"], ["tray", "main"],
        ["light", "main"]
    ]

    interval: 2500
    repeat: true
    running: grabDir !== ""

    onTriggered: {
        if (step >= 0 && window.moving)
            return;
        if (step >= 0) {
            const shown = steps[step];
            const number = (step < 10 ? "0" : "") + step;
            App.grabWindow(window, grabDir + "/" + number + "-" + shown[0] + "-" + shown[1] + ".png");
        }
        step += 1;
        if (step >= steps.length) {
            stop();
            if (theme0 !== "")
                App.settings.theme = theme0;
            quitLater.start();
            return;
        }
        show(steps[step][0], steps[step][1]);
    }

    function show(name, route) {
        switch (name) {
        case "add":
            addDialog.openAdd();
            return;
        case "tray": {
            addDialog.close();
            const area = Tray.workArea(Qt.point(0, 0));
            // Below the work area's bottom right corner: the menu places
            // itself inside the area.
            trayMenu.openAt(Qt.point(area.x + area.width - 60, area.y + area.height + 20));
            trayLog.area = area;
            trayLog.start();
            return;
        }
        case "mix": {
            const both = Palette.withMix(Palette.defaultPalette(), Palette.fromArgb(-488170), Palette.fromArgb(-1291108));
            App.settings.theme_colors = Palette.write({ dark: both, light: Palette.copyPalette(both) }, false);
            if (route === "main") {
                window.go("servers");
            } else {
                window.go("settings");
                window.settingsRoute = route;
            }
            return;
        }
        case "routing":
            showRouting(route);
            return;
        case "light":
            addDialog.close();
            theme0 = App.settings.theme;
            App.settings.theme = Theme.dark ? "LIGHT" : "DARK";
            window.go("servers");
            return;
        }
        // The library shows the profile the routing steps then open; its
        // page, which a successful create opens, gives way to the route below.
        if (route === "routing")
            makeRoutingProfile();
        window.go(name);
        window.settingsRoute = route;
    }

    function makeRoutingProfile() {
        App.createRoutingProfile("0", "Grab");
        App.saveRoutingRules("0", "Grab", "proxy", ["geosite:youtube", "geosite:telegram", "geoip:telegram"].join("\n"));
        App.saveRoutingRules("0", "Grab", "direct", ["geosite:category-ru", "geoip:ru", "10.0.0.0/8"].join("\n"));
    }

    function showRouting(route) {
        const owner = "0";
        const profile = ["owner", owner, "Grab"];
        if (route === "owner") {
            window.openSettings(Routing.route("routingOwner", [owner]));
        } else if (route === "profile") {
            window.openSettings(Routing.route("routingProfile", profile));
        } else if (route === "rules") {
            window.openSettings(Routing.route("routingRules", profile));
        } else if (route === "list") {
            window.openSettings(Routing.route("routingList", profile.concat(["direct"])));
        } else {
            window.openSettings(Routing.route("routingTags", profile.concat(["direct", "geosite"])));
        }
    }

    // The next turn of the event loop.
    property Timer quitLater: Timer {
        interval: 0
        onTriggered: App.quit()
    }

    // Where the tray menu placed itself, once it has.
    property Timer trayLog: Timer {
        property rect area

        interval: 0
        onTriggered: console.debug("tray menu", tour.trayMenu.x, tour.trayMenu.y, tour.trayMenu.width,
                                   tour.trayMenu.height, "work area", area.x, area.y, area.width, area.height)
    }
}
