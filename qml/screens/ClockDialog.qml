import QtQuick
import Tavrine

// The computer's clock is minutes off from the subscription servers' time,
// which makes some servers refuse the connection. Opens at most once a run.
Dialog {
    id: dialog

    cardWidth: 460
    title: Theme.tr("Неверные дата и время", "Wrong date and time")

    Connections {
        target: App

        function onClockSkewFound() {
            dialog.open();
        }

        function onClockSkewChanged() {
            if (App.clockSkewMinutes === 0)
                dialog.close();
        }
    }

    TText {
        objectName: "clockText"
        width: parent ? parent.width : 0
        text: Theme.tr("Часы компьютера расходятся с временем серверов подписки на %1 мин. Из-за этого серверы VMess и REALITY отклоняют подключение. Включите синхронизацию времени в настройках системы.",
                       "This computer's clock is %1 min off from the subscription servers' time, so VMess and REALITY servers refuse the connection. Turn on time sync in the system settings.")
              .arg(String(App.clockSkewMinutes))
        color: Theme.inkMuted
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    buttons: [
        TextAction {
            objectName: "silenceButton"
            text: Theme.tr("Больше не показывать", "Don't show again")
            onClicked: {
                App.settings.clock_warning = false;
                dialog.close();
            }
        },
        TextAction {
            objectName: "closeButton"
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        }
    ]
}
