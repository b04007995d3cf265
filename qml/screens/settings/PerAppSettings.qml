import QtQuick
import QtQuick.Dialogs
import Tavrine

// Which programs per-app routing treats: the routing mode, the selected
// apps and the block list. The page keeps no copy of a list: each change
// reads the setting, builds the new list and writes it back whole, so a
// change made elsewhere is never lost.
Page {
    id: page

    // The list the picker, the file chooser, the details and the clear
    // question work on: "main" or "block".
    property string target: "main"
    readonly property string limit: App.perAppLimit(App.settings.desktop_tunnel_mode,
                                                    App.settings.desktop_tun_provider,
                                                    App.settings.desktop_tun_custom)
    readonly property var packages: listOf(App.settings.per_app_packages)
    readonly property var blocked: listOf(App.settings.per_app_block)

    function listOf(value) {
        return value ? Array.from(value, (entry) => String(entry)) : [];
    }

    function keyOf(list) {
        return list === "block" ? "per_app_block" : "per_app_packages";
    }

    function entriesOf(list) {
        return listOf(App.settings[keyOf(list)]);
    }

    function write(list, entries) {
        App.settings[keyOf(list)] = entries;
    }

    // Empty entries and entries already listed (ignoring case) are dropped
    // without a word.
    function add(entry) {
        if (entry === "")
            return;
        const entries = entriesOf(target);
        const lower = entry.toLowerCase();
        if (entries.some((e) => e.toLowerCase() === lower))
            return;
        write(target, entries.concat([entry]));
        if (target === "block")
            App.showMessage(Theme.tr("Приложение добавлено в Block-лист", "The app is added to the block list"));
    }

    function openPicker(list) {
        target = list;
        picker.open();
    }

    function browse(list) {
        target = list;
        chooser.open();
    }

    // The path of a by-name entry is known only while such a program runs.
    function openDetails(list, entry) {
        target = list;
        let path = "";
        if (entry.indexOf("/") >= 0) {
            path = entry;
        } else {
            const lower = entry.toLowerCase();
            const running = App.runningProcesses().find((p) => String(p.name).toLowerCase() === lower
                                                                && String(p.path) !== "");
            path = running ? String(running.path) : "";
        }
        details.entry = entry;
        details.path = path;
        details.open();
    }

    // Every element equal to the entry takes the new form, in place.
    function rematch(mode) {
        const old = details.entry;
        const next = mode === "path" ? details.path : details.name;
        if (next === "" || next === old)
            return;
        write(target, entriesOf(target).map((e) => e === old ? next : e));
        details.entry = next;
    }

    function removeShown() {
        const old = details.entry;
        write(target, entriesOf(target).filter((e) => e !== old));
        details.close();
    }

    title: Theme.tr("Настройки прокси для приложений", "Per-app proxy")
    parentTitle: Theme.tr("Настройки", "Settings")

    TText {
        objectName: "limitHint"
        width: parent ? parent.width : 0
        visible: page.limit === "provider" || page.limit === "custom"
        topPadding: 8
        text: page.limit === "provider"
              ? Theme.tr("Недоступно для выбранного провайдера TUN: у tun2proxy нет правил по программам. Выберите "
                         + Theme.engineTun + " или Sing-box в «Дополнительных настройках → TUN».",
                         "Unavailable with the chosen TUN provider: tun2proxy has no per-program rules. Choose "
                         + Theme.engineTun + " or Sing-box in Advanced settings → TUN.")
              : Theme.tr("Недоступно при пользовательской конфигурации TUN: правила по программам задаёт она сама.",
                         "Unavailable with a custom TUN configuration: it sets the per-program rules itself.")
        color: Theme.pingBad
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }

    SectionLabel { text: Theme.tr("Режим маршрутизации трафика", "Traffic routing mode") }
    Group {
        Repeater {
            model: [
                { value: "OFF", title: Theme.tr("Системные настройки", "System default"),
                  subtitle: Theme.tr("Маршрутизация по приложениям отключена. Ко всем приложениям применяются общие настройки туннеля.",
                                     "Per-app routing is off: every app follows the tunnel settings.") },
                { value: "BYPASS", title: Theme.tr("Прямое подключение для выбранных приложений", "Direct connection for selected apps"),
                  subtitle: Theme.tr("Трафик выбранных приложений идёт в обход VPN-туннеля, напрямую в интернет. Остальные приложения по-прежнему идут через прокси.",
                                     "The chosen apps go straight to the internet; the rest go through the proxy.") },
                { value: "ON", title: Theme.tr("Прокси только для выбранных приложений", "Proxy only for selected apps"),
                  subtitle: Theme.tr("Через VPN-туннель идёт только трафик выбранных приложений. Все остальные приложения подключаются напрямую.",
                                     "Only the chosen apps use the tunnel; everything else connects directly.") }
            ]

            Column {
                id: modeChoice
                required property var modelData
                required property int index

                width: parent ? parent.width : 0

                RowDivider { visible: modeChoice.index > 0 }
                RadioRow {
                    title: modeChoice.modelData.title
                    subtitle: modeChoice.modelData.subtitle
                    selected: App.settings.per_app_mode === modeChoice.modelData.value
                    onClicked: App.settings.per_app_mode = modeChoice.modelData.value
                }
            }
        }
    }

    SectionLabel {
        text: Theme.tr("Выбранные приложения", "Selected apps")

        IconButton {
            id: moreButton
            objectName: "moreButton"
            icon: "MoreHorizontal"
            tooltip: Theme.tr("Ещё", "More")
            onClicked: moreMenu.toggle()

            AppMenu {
                id: moreMenu
                objectName: "moreMenu"
                x: moreButton.width - width

                MenuEntry {
                    text: Theme.tr("Из списка процессов", "From running processes")
                    icon: "Activity"
                    onTriggered: {
                        moreMenu.close();
                        page.openPicker("main");
                    }
                }
                MenuEntry {
                    text: Theme.tr("Выбрать…", "Browse…")
                    icon: "FileText"
                    onTriggered: {
                        moreMenu.close();
                        page.browse("main");
                    }
                }
                MenuDivider {}
                MenuEntry {
                    objectName: "clearEntry"
                    text: Theme.tr("Очистить список", "Clear the list")
                    icon: "Trash"
                    danger: true
                    enabled: page.packages.length > 0
                    onTriggered: {
                        moreMenu.close();
                        page.target = "main";
                        clearQuestion.open();
                    }
                }
            }
        }
    }
    AppListGroup {
        objectName: "mainList"
        entries: page.packages
        onEntryClicked: (entry) => page.openDetails("main", entry)
        onPickProcess: page.openPicker("main")
        onBrowse: page.browse("main")
    }
    Hint {
        text: Theme.tr("«По пути» совпадает с полным путём программы, «По имени» — только с именем файла, где бы он ни лежал. Работает во всех режимах; в режиме системного прокси — только для приложений, которые им пользуются.",
                       "'By path' matches the full path of the program, 'By name' only its file name wherever it is. Works in every mode; with the system proxy only for apps that use it.")
    }

    SectionLabel { text: Theme.tr("Block-лист", "Block list") }
    AppListGroup {
        objectName: "blockList"
        entries: page.blocked
        onEntryClicked: (entry) => page.openDetails("block", entry)
        onPickProcess: page.openPicker("block")
        onBrowse: page.browse("block")
    }
    Hint {
        text: Theme.tr("Соединения программ из Block-листа всегда обрываются, в любом режиме, и через туннель, и напрямую.",
                       "Connections of the programs on the block list always fail, in every mode, through the tunnel or direct.")
    }

    ProcessPickerDialog {
        id: picker
        objectName: "processPicker"
        onPicked: (process) => {
            picker.close();
            page.add(String(process.path) !== "" ? String(process.path) : String(process.name));
        }
    }

    PerAppDetailsDialog {
        id: details
        objectName: "appDetails"
        onMatchPicked: (mode) => page.rematch(mode)
        onRemoveClicked: page.removeShown()
    }

    ConfirmDialog {
        id: clearQuestion
        objectName: "clearQuestion"
        title: Theme.tr("Очистить список?", "Clear the list?")
        text: Theme.tr("Все выбранные приложения будут удалены из списка.", "Every selected app is removed from the list.")
        confirmText: Theme.tr("Очистить", "Clear")
        onConfirmed: page.write(page.target, [])
    }

    FileDialog {
        id: chooser
        objectName: "fileChooser"
        title: Theme.tr("Выберите исполняемый файл", "Select an executable")
        nameFilters: [Theme.tr("Все файлы (*)", "All files (*)")]
        fileMode: FileDialog.OpenFile
        onAccepted: page.add(App.filePath(selectedFile))
    }
}
