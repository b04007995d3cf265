import QtQuick
import Tavrine

// A profile's global proxy switch, the order its rule lists apply in, and
// the way into each of the three lists.
Page {
    id: page

    property string from: "lib"
    property string ownerId
    property string profileName
    readonly property var info: {
        App.routingRevision;
        return App.routingProfileInfo(ownerId, profileName);
    }

    signal navigate(string route)

    function set(key, value) {
        const error = App.setRoutingField(ownerId, profileName, key, value);
        if (error !== "")
            App.showMessage(error);
    }

    function openList(outbound) {
        navigate(Routing.route("routingList", [from, ownerId, profileName, outbound]));
    }

    title: Theme.tr("Редактировать правила", "Edit rules")
    parentTitle: profileName
    onParentClicked: navigate(Routing.route("routingProfile", [from, ownerId, profileName]))

    SectionLabel { text: Theme.tr("Настройки прокси", "Proxy settings") }
    Group {
        SwitchRow {
            objectName: "globalProxyRow"
            title: Theme.tr("Глобальный прокси", "Global proxy")
            checked: page.info.globalProxy === true
            onToggled: (value) => page.set("globalProxy", value)
        }
    }
    Hint {
        text: Theme.tr("Если опция глобального прокси отключена, весь трафик будет обходить прокси, за исключением указанных вами настроек маршрутизации.",
                       "With global proxy off, all traffic bypasses the proxy except what your routing settings send through it.")
    }

    SectionLabel { text: Theme.tr("Порядок маршрутизации", "Routing order") }
    Group {
        DropdownRow {
            objectName: "orderRow"
            title: Theme.tr("Порядок правил", "Rule order")
            boxWidth: 240
            options: App.routeOrders()
            current: page.info.routeOrder || ""
            labelOf: (value) => Routing.orderLabel(value)
            onPicked: (value) => page.set("routeOrder", value)
        }
    }

    SectionLabel { text: Theme.tr("Правила маршрутизации", "Routing rules") }
    Group {
        NavRow {
            title: "Proxy"
            onClicked: page.openList("proxy")
        }
        RowDivider {}
        NavRow {
            title: "Direct"
            onClicked: page.openList("direct")
        }
        RowDivider {}
        NavRow {
            title: "Block"
            onClicked: page.openList("block")
        }
    }
}
