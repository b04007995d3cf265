import QtQuick
import Tavrine

// The networks kept out of the TUN's routes, one per line in the setting.
// Each new one is checked before it is stored; every write stores the
// list cleaned, so blank lines and stray spaces go at the first change.
Page {
    id: page

    readonly property var routes: String(App.settings.excluded_routes).split("\n").map((line) => line.trim())
                                  .filter((line) => line !== "")
    // Why the last add was refused ("invalid", "duplicate"), empty when
    // it was not; the text follows the language.
    property string refusal
    readonly property string error: refusal === "invalid"
                                    ? Theme.tr("Неверный CIDR (ожидается 10.0.0.0/8 или 2001:db8::/32)",
                                               "Invalid CIDR (expected 10.0.0.0/8 or 2001:db8::/32)")
                                    : refusal === "duplicate" ? Theme.tr("Уже в списке", "Already in the list") : ""

    function store(list) {
        App.settings.excluded_routes = list.join("\n");
    }

    function add() {
        const value = field.input.text.trim();
        if (!App.validCidr(value)) {
            refusal = "invalid";
            return;
        }
        if (routes.indexOf(value) >= 0) {
            refusal = "duplicate";
            return;
        }
        store(routes.concat([value]));
        field.input.text = "";
        refusal = "";
    }

    function remove(route) {
        store(routes.filter((r) => r !== route));
    }

    title: Theme.tr("Исключённые маршруты", "Excluded routes")
    parentTitle: Theme.tr("Дополнительные настройки", "Advanced settings")

    SectionLabel { text: Theme.tr("Список CIDR", "CIDR list") }
    Group {
        Repeater {
            model: page.routes

            Column {
                id: routeRow
                required property string modelData

                width: parent ? parent.width : 0

                SettingRow {
                    title: routeRow.modelData

                    IconButton {
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "Trash"
                        tooltip: Theme.tr("Убрать", "Remove")
                        onClicked: page.remove(routeRow.modelData)
                    }
                }
                RowDivider {}
            }
        }

        SettingRow {
            objectName: "addRouteRow"
            title: Theme.tr("Добавить CIDR…", "Add CIDR…")

            InlineField {
                id: field
                objectName: "routeField"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 200
                placeholder: "10.0.0.0/8"
                onEdited: page.refusal = ""
                onAccepted: page.add()
            }

            IconButton {
                objectName: "addRouteButton"
                anchors.verticalCenter: parent.verticalCenter
                icon: "Plus"
                tooltip: Theme.tr("Добавить", "Add")
                onClicked: page.add()
            }
        }
    }

    TText {
        objectName: "routeError"
        width: parent ? parent.width : 0
        visible: page.error !== ""
        topPadding: 6
        leftPadding: 2
        text: page.error
        color: Theme.error
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    Hint {
        objectName: "routesHint"
        text: Theme.tr("Эти сети не попадают в маршруты TUN и идут мимо туннеля. В режимах системного прокси и «Только прокси» список не действует.",
                       "These networks are left out of the TUN's routes and bypass the tunnel. In the system proxy and proxy only modes the list has no effect.")
    }
}
