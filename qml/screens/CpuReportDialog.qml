import QtQuick
import Tavrine

// The program, or one working with the connection, loads the processor
// with almost no traffic: may the report go to the developer? A further
// report while one is held opens it again.
ReportConsentDialog {
    id: dialog

    title: Theme.tr("Tavrine сильно нагружает процессор", "Tavrine is loading the processor heavily")
    text: Theme.tr("Tavrine или программа, которая работает вместе с подключением (sing-box, zapret и подобные), уже минуту нагружает процессор почти без трафика. Отправить отчёт разработчику, чтобы это исправить? В нём замер нагрузки, версии приложения и системы, модель компьютера и конец логов. Адреса, ссылки, имена серверов и ключи вырезаются.",
                   "Tavrine or a program working with the connection (sing-box, zapret and the like) has been loading the processor for a minute with almost no traffic. Send a report to the developer so it can be fixed? It holds the load measurement, the app and system versions, the computer model and the end of the logs. Addresses, links, server names and keys are removed.")

    localText: Theme.tr("Tavrine или программа, которая работает вместе с подключением (sing-box, zapret и подобные), уже минуту нагружает процессор почти без трафика. Эта сборка не отправляет отчёты; замер нагрузки сохранён в логе приложения (раздел «Логи»).",
                        "Tavrine or a program working with the connection (sing-box, zapret and the like) has been loading the processor for a minute with almost no traffic. This build sends no reports; the load measurement is kept in the app log (Logs).")

    onDeclineAsked: App.declineCpuReport()
    onSendAsked: (always) => App.sendCpuReport(always)
    Component.onCompleted: follow(App.cpuReportPending)

    Connections {
        target: App

        function onCpuReportPendingChanged() {
            dialog.follow(App.cpuReportPending);
        }
    }
}
