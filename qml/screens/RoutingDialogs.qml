import QtQuick
import Tavrine

// The routing questions, hosted once by the main window and opened by the
// controller's App.routingAsked: which owner takes a profile, the name of
// a new one, whether to replace one of the same name, which profile to
// copy from another owner, and what to do when geo files failed.
Item {
    id: dialogs

    Connections {
        target: App

        function onRoutingAsked(kind, args) {
            switch (kind) {
            case "owner":
                ownerPicker.ask(args.purpose === "create" ? "create" : "import");
                break;
            case "name":
                nameDialog.ask(args.ownerId || "0");
                break;
            case "replace":
                replaceDialog.open();
                break;
            case "copy":
                copyDialog.ask(args.ownerId || "0");
                break;
            case "geoError":
                geoDialog.text = args.text || "";
                geoDialog.open();
                break;
            }
        }
    }

    Dialog {
        id: ownerPicker
        objectName: "routingOwnerPicker"

        property string purpose: "import"
        property bool answered: false
        property var choices: []

        function ask(what) {
            purpose = what;
            choices = App.routingOwnerChoices();
            open();
        }

        function choose(ownerId) {
            answered = true;
            close();
            if (purpose === "create")
                nameDialog.ask(ownerId);
            else
                App.chooseRoutingOwner(ownerId);
        }

        title: Theme.tr("В какую подписку добавить данный профиль?", "Which subscription should this profile be added to?")
        onAboutToShow: answered = false
        // An import that nobody placed is dropped.
        onClosed: {
            if (!answered && purpose === "import")
                App.confirmRoutingReplace(false);
        }

        Group {
            Repeater {
                model: ownerPicker.choices

                Column {
                    id: choice
                    required property var modelData
                    required property int index

                    width: parent ? parent.width : 0

                    RowDivider { visible: choice.index > 0 }
                    NavRow {
                        title: choice.modelData.name
                        onClicked: ownerPicker.choose(choice.modelData.id)
                    }
                }
            }
        }

        buttons: [
            TextAction {
                text: Theme.tr("Отмена", "Cancel")
                onClicked: ownerPicker.close()
            }
        ]
    }

    Dialog {
        id: nameDialog
        objectName: "routingNameDialog"

        property string ownerId: "0"
        property string error

        function ask(owner) {
            ownerId = owner;
            error = "";
            nameField.input.text = "";
            open();
        }

        function create() {
            const answer = App.createRoutingProfile(ownerId, nameField.input.text);
            error = answer;
            if (answer === "")
                close();
        }

        title: Theme.tr("Новый профиль маршрутизации", "New routing profile")
        onOpened: nameField.input.forceActiveFocus()

        InlineField {
            id: nameField
            width: parent ? parent.width : 0
            placeholder: Theme.tr("Название профиля", "Profile name")
            input.maximumLength: 127
            onAccepted: nameDialog.create()
        }
        TText {
            objectName: "nameError"
            width: parent ? parent.width : 0
            visible: nameDialog.error !== ""
            text: nameDialog.error
            color: Theme.error
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        buttons: [
            TextAction {
                text: Theme.tr("Отмена", "Cancel")
                onClicked: nameDialog.close()
            },
            PrimaryButton {
                text: Theme.tr("Создать", "Create")
                onClicked: nameDialog.create()
            }
        ]
    }

    Dialog {
        id: replaceDialog
        objectName: "routingReplaceDialog"

        property bool answered: false

        title: Theme.tr("Заменить профиль?", "Replace the profile?")
        onAboutToShow: answered = false
        // Closed any other way than by "Replace" is a no.
        onClosed: {
            if (!answered)
                App.confirmRoutingReplace(false);
        }

        TText {
            width: parent ? parent.width : 0
            text: Theme.tr("Профиль с таким названием уже есть. Заменить его?",
                           "A profile of this name already exists. Replace it?")
            font.pixelSize: 14
            color: Theme.inkMuted
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        buttons: [
            TextAction {
                text: Theme.tr("Отмена", "Cancel")
                onClicked: replaceDialog.close()
            },
            PrimaryButton {
                text: Theme.tr("Заменить", "Replace")
                onClicked: {
                    replaceDialog.answered = true;
                    replaceDialog.close();
                    App.confirmRoutingReplace(true);
                }
            }
        ]
    }

    Dialog {
        id: copyDialog
        objectName: "routingCopyDialog"

        property string ownerId: "0"
        property var sources: []
        property int chosen: -1

        function ask(owner) {
            ownerId = owner;
            sources = App.routingCopySources(owner);
            chosen = -1;
            open();
        }

        title: Theme.tr("Скопировать профиль", "Copy a profile")

        TText {
            width: parent ? parent.width : 0
            visible: copyDialog.sources.length === 0
            text: Theme.tr("У других подписок нет профилей для копирования.",
                           "No other owner has a profile to copy.")
            color: Theme.inkMuted
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
        Group {
            Repeater {
                model: copyDialog.sources

                Column {
                    id: source
                    required property var modelData
                    required property int index

                    width: parent ? parent.width : 0

                    RowDivider { visible: source.index > 0 }
                    RadioRow {
                        title: source.modelData.label
                        selected: copyDialog.chosen === source.index
                        onClicked: copyDialog.chosen = source.index
                    }
                }
            }
        }

        buttons: [
            TextAction {
                text: Theme.tr("Закрыть", "Close")
                onClicked: copyDialog.close()
            },
            PrimaryButton {
                text: "OK"
                enabled: copyDialog.chosen >= 0
                onClicked: {
                    const source = copyDialog.sources[copyDialog.chosen];
                    copyDialog.close();
                    App.copyRouting(source.ownerId, source.name, copyDialog.ownerId);
                }
            }
        ]
    }

    Dialog {
        id: geoDialog
        objectName: "routingGeoDialog"

        property string text

        title: Theme.tr("Проблема с geo файлами", "A problem with the geo files")

        TText {
            width: parent ? parent.width : 0
            text: geoDialog.text
            font.pixelSize: 14
            color: Theme.inkMuted
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        buttons: [
            TextAction {
                text: Theme.tr("Обновить", "Update")
                onClicked: {
                    geoDialog.close();
                    App.updateFailedGeo();
                }
            },
            PrimaryButton {
                text: Theme.tr("Запустить", "Start")
                onClicked: {
                    geoDialog.close();
                    App.connectWithoutRouting();
                }
            }
        ]
    }
}
