import QtQuick
import Tavrine

// Six ways of putting something back, each behind one question whose
// texts follow `kind`. The page only asks; the controller does the work
// and tells the outcome in the toast.
Page {
    id: page

    property string kind

    readonly property var rows: [
        { kind: "userData", title: Theme.tr("Сбросить настройки пользователя", "Reset user data"),
          subtitle: Theme.tr("Удаляются все подписки, серверы и настройки приложения.",
                             "All subscriptions, servers and settings are removed.") },
        { kind: "settings", title: Theme.tr("Сбросить настройки", "Reset settings"),
          subtitle: Theme.tr("Настройки вернутся к значениям по умолчанию; подписки, серверы и профили маршрутизации останутся.",
                             "Settings go back to defaults; subscriptions, servers and routing profiles stay.") },
        { kind: "tunnel", title: Theme.tr("Сбросить конфигурацию туннеля", "Reset the tunnel"),
          subtitle: Theme.tr("Отключает туннель, возвращает системный прокси и убирает интерфейс Tavrine.",
                             "Disconnects, restores the system proxy and removes the Tavrine interface.") },
        { kind: "serviceReset", title: Theme.tr("Сбросить службу", "Reset the service"),
          subtitle: Theme.tr("Останавливает службу Tavrine (если она не отвечает — принудительно) и запускает снова.",
                             "Stops the Tavrine service (by force if it doesn't answer) and starts it again.") },
        { kind: "service", title: Theme.tr("Переустановить службу", "Reinstall the service"),
          subtitle: Theme.tr("Устанавливает службу Tavrine заново, если подключение зависло и остальное не помогло.",
                             "Installs the Tavrine service again if connecting is stuck and nothing else helped.") },
        { kind: "traffic", title: Theme.tr("Сбросить статистику трафика", "Reset traffic statistics"), subtitle: "" }
    ]

    readonly property string undoneText: Theme.tr("Это нельзя отменить.", "This can't be undone.")

    function ask(which) {
        kind = which;
        question.open();
    }

    function questionTitle(which) {
        switch (which) {
        case "userData": return Theme.tr("Удалить все данные?", "Delete all data?");
        case "settings": return Theme.tr("Сбросить настройки?", "Reset settings?");
        case "tunnel": return Theme.tr("Сбросить туннель?", "Reset the tunnel?");
        case "serviceReset": return Theme.tr("Сбросить службу?", "Reset the service?");
        case "service": return Theme.tr("Переустановить службу?", "Reinstall the service?");
        case "traffic": return Theme.tr("Сбросить статистику?", "Reset statistics?");
        }
        return "";
    }

    function questionText(which) {
        switch (which) {
        case "serviceReset": return Theme.tr("Соединение будет прервано. ", "The connection will be interrupted. ") + Theme.adminPrompt;
        case "service": return Theme.adminPrompt;
        }
        return undoneText;
    }

    function run(which) {
        switch (which) {
        case "userData": App.resetUserData(); break;
        case "settings": App.resetSettings(); break;
        case "tunnel": App.resetTunnel(); break;
        case "serviceReset": App.resetService(); break;
        case "service": App.installService(false); break;
        case "traffic": App.resetTraffic(); break;
        }
    }

    title: Theme.tr("Сброс", "Reset")
    parentTitle: Theme.tr("Настройки", "Settings")

    Group {
        Repeater {
            model: page.rows

            Column {
                id: resetRow
                required property var modelData
                required property int index

                width: parent ? parent.width : 0

                RowDivider { visible: resetRow.index > 0 }
                NavRow {
                    title: resetRow.modelData.title
                    subtitle: resetRow.modelData.subtitle
                    onClicked: page.ask(resetRow.modelData.kind)
                }
            }
        }
    }

    ConfirmDialog {
        id: question
        objectName: "resetQuestion"
        title: page.questionTitle(page.kind)
        text: page.questionText(page.kind)
        confirmText: Theme.tr("Сбросить", "Reset")
        onConfirmed: page.run(page.kind)
    }
}
