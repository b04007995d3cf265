import QtQuick
import Tavrine

// The program crashed in its previous run: may the report go to the
// developer? Open exactly while the controller holds the report.
ReportConsentDialog {
    id: dialog

    title: Theme.tr("Tavrine упал в прошлый раз", "Tavrine crashed last time")
    text: Theme.tr("Отправить отчёт разработчику? В нём ошибка, версии приложения и системы, модель компьютера и конец лога. Адреса, ссылки, имена серверов и ключи вырезаются.",
                   "Send the report to the developer? It holds the error, the app and system versions, the computer model and the end of the log. Addresses, links, server names and keys are removed.")

    localText: Theme.tr("Эта сборка не отправляет отчёты. Записанное о сбое сохранено в логе приложения (раздел «Логи»).",
                        "This build sends no reports. What was recorded about the crash is kept in the app log (Logs).")

    onDeclineAsked: App.declineCrashReport()
    onSendAsked: (always) => App.sendCrashReport(always)
    // The report is read before the window exists.
    Component.onCompleted: follow(App.crashPending)

    Connections {
        target: App

        function onCrashPendingChanged() {
            dialog.follow(App.crashPending);
        }
    }
}
