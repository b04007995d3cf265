import QtQuick
import Tavrine

// The settings section: one page at a time, chosen by the route its host
// keeps (a page name, or a page name, a colon and its encoded parts). The
// screen never changes the route itself; a page asks for another one and
// the host answers. A deeper page slides in from the right, a shallower
// one from the left. The route "kit" shows the interface kit's gallery
// where the program allows it (`kitGallery`: scratch data or an
// environment variable), never in a user's everyday program.
Item {
    id: screen

    property string route: "main"
    readonly property bool showsKit: kitGallery === true && route === "kit"

    readonly property int colon: route.indexOf(":")
    readonly property string pageName: colon < 0 ? route : route.substring(0, colon)
    readonly property var parts: Routing.parts(colon < 0 ? "" : route.substring(colon + 1))
    // The properties the page takes from the route's parts, defaults filled in.
    readonly property var pageProperties: propertiesOf(pageName, parts)
    // What the shown page was made with. A page never follows new parts:
    // another profile or list is another page, so the old one keeps its own
    // to the end (its last save goes to its own list) and the new one reads
    // everything afresh.
    property var madeWith: ({})
    property string madeName
    readonly property alias page: loader.item

    // The direction of the last slide, and the page name it compared against.
    property bool forward: true
    property bool firstLoad: true
    property string lastRoute: "main"

    signal navigate(string route)
    signal leave(string section)

    // Where a page's breadcrumb leads; pages not named here either have
    // none or send their own navigate or leave.
    readonly property var backRoutes: ({
        "interface": "main", "colors": "main", "meme": "main", "routing": "main", "perApp": "main",
        "inbounds": "main", "advanced": "main", "subscriptions": "main", "ping": "main", "reset": "main",
        "urlSchemes": "main", "excludedRoutes": "advanced"
    })

    // Every page name missing here lies one step below the main page.
    readonly property var depths: ({
        "main": 0, "routingOwner": 1, "excludedRoutes": 2, "routingProfile": 2, "routingRules": 3,
        "routingList": 4, "routingTags": 5
    })

    // The parts each routing page reads, in order, with their defaults.
    readonly property var partNames: ({
        "routingOwner": [["ownerId", "0"]],
        "routingProfile": [["from", "lib"], ["ownerId", ""], ["profileName", ""]],
        "routingRules": [["from", "lib"], ["ownerId", ""], ["profileName", ""]],
        "routingList": [["from", "lib"], ["ownerId", ""], ["profileName", ""], ["outbound", "proxy"]],
        "routingTags": [["from", "lib"], ["ownerId", ""], ["profileName", ""], ["outbound", "proxy"],
                        ["kind", "geosite"]]
    })

    // A new page name, or new parts for the same page, makes a new page;
    // the old one goes first, with the parts it was made with.
    // Read from the route itself: the bindings above may not have seen it yet.
    function load() {
        const at = route.indexOf(":");
        const name = at < 0 ? route : route.substring(0, at);
        const made = propertiesOf(name, Routing.parts(at < 0 ? "" : route.substring(at + 1)));
        if (loader.item && madeName === name && JSON.stringify(madeWith) === JSON.stringify(made))
            return;
        // The loader takes the old page out of every binding at once and
        // deletes it later; its last save still goes to its own list.
        loader.sourceComponent = null;
        madeName = name;
        madeWith = made;
        loader.sourceComponent = componentOf(name);
    }

    onRouteChanged: load()
    Component.onCompleted: load()

    function depth(name) {
        return depths.hasOwnProperty(name) ? depths[name] : 1;
    }

    function propertiesOf(name, list) {
        const result = {};
        const names = partNames.hasOwnProperty(name) ? partNames[name] : [];
        for (let i = 0; i < names.length; ++i) {
            const value = list[i];
            result[names[i][0]] = value === undefined || value === "" ? names[i][1] : value;
        }
        return result;
    }

    // Each page name has its own component.
    function componentOf(name) {
        switch (name) {
        case "main": return mainPage;
        case "interface": return interfacePage;
        case "colors": return colorsPage;
        case "meme": return memePage;
        case "routing": return routingPage;
        case "perApp": return perAppPage;
        case "inbounds": return inboundsPage;
        case "advanced": return advancedPage;
        case "subscriptions": return subscriptionsPage;
        case "ping": return pingPage;
        case "reset": return resetPage;
        case "urlSchemes": return urlSchemesPage;
        case "excludedRoutes": return excludedRoutesPage;
        case "routingOwner": return routingOwnerPage;
        case "routingProfile": return routingProfilePage;
        case "routingRules": return routingRulesPage;
        case "routingList": return routingListPage;
        case "routingTags": return routingTagsPage;
        default: return otherPage;
        }
    }

    clip: true

    Loader {
        id: loader
        objectName: "pageLoader"
        width: screen.width
        height: screen.height
        active: !screen.showsKit

        // Decided only now that the new page exists, so the comparison is
        // never made against a page already gone.
        onLoaded: {
            const name = screen.madeName;
            if (screen.firstLoad) {
                screen.firstLoad = false;
                screen.lastRoute = name;
                return;
            }
            screen.forward = screen.depth(name) >= screen.depth(screen.lastRoute);
            screen.lastRoute = name;
            entry.restart();
        }
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true

        function onParentClicked() {
            const back = screen.backRoutes[screen.pageName];
            if (back !== undefined)
                screen.navigate(back);
        }
        function onNavigate(route) {
            screen.navigate(route);
        }
        function onLeave(section) {
            screen.leave(section);
        }
    }

    ParallelAnimation {
        id: entry
        objectName: "entry"

        NumberAnimation {
            target: loader
            property: "opacity"
            from: 0
            to: 1
            duration: 260
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: loader
            property: "x"
            from: (screen.forward ? 1 : -1) * screen.width / 10
            to: 0
            duration: Theme.pageIn
            easing.type: Easing.OutQuint
        }
    }

    Loader {
        objectName: "kitGallery"
        anchors.fill: parent
        active: screen.showsKit
        sourceComponent: Component {
            KitGallery {
                onParentClicked: screen.navigate("main")
            }
        }
    }

    Component { id: mainPage; MainSettings {} }
    // A page name nobody knows: the main page, but one level down.
    Component { id: otherPage; MainSettings {} }
    Component { id: interfacePage; InterfaceSettings {} }
    Component { id: subscriptionsPage; SubscriptionSettings {} }
    Component { id: pingPage; PingSettings {} }
    Component { id: resetPage; ResetSettings {} }
    Component { id: urlSchemesPage; UrlSchemesSettings {} }
    Component { id: colorsPage; ColorsSettings {} }
    Component { id: memePage; MemeSettings {} }
    Component { id: perAppPage; PerAppSettings {} }
    Component { id: inboundsPage; InboundsSettings {} }
    Component { id: advancedPage; AdvancedSettings {} }
    Component { id: excludedRoutesPage; ExcludedRoutes {} }

    Component {
        id: routingPage
        RoutingSettings {}
    }
    Component {
        id: routingOwnerPage
        RoutingOwnerPage {
            ownerId: screen.madeWith.ownerId
        }
    }
    Component {
        id: routingProfilePage
        RoutingProfileEditor {
            from: screen.madeWith.from
            ownerId: screen.madeWith.ownerId
            profileName: screen.madeWith.profileName
        }
    }
    Component {
        id: routingRulesPage
        RoutingRules {
            from: screen.madeWith.from
            ownerId: screen.madeWith.ownerId
            profileName: screen.madeWith.profileName
        }
    }
    Component {
        id: routingListPage
        RoutingListEditor {
            from: screen.madeWith.from
            ownerId: screen.madeWith.ownerId
            profileName: screen.madeWith.profileName
            outbound: screen.madeWith.outbound
        }
    }
    Component {
        id: routingTagsPage
        RoutingTagPicker {
            from: screen.madeWith.from
            ownerId: screen.madeWith.ownerId
            profileName: screen.madeWith.profileName
            outbound: screen.madeWith.outbound
            kind: screen.madeWith.kind
        }
    }
}
