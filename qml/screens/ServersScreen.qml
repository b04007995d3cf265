import QtQuick
import Tavrine

// The servers section; until its list and connection panel are built it
// shows their two panels with placeholders.
Item {
    id: screen

    signal addClicked()

    Rectangle {
        id: listPanel
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: connectionPanel.left
        anchors.rightMargin: Theme.panelGap
        radius: Theme.panelRadius
        color: Theme.panelOnWindow

        SectionPlaceholder {
            anchors.fill: parent
            title: Theme.tr("Серверы", "Servers")
            note: Theme.tr("Здесь будут ваши подписки и серверы.", "Your subscriptions and servers will be listed here.")
        }
    }

    Rectangle {
        id: connectionPanel
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 300
        radius: Theme.panelRadius
        color: Theme.panelOnWindow

        SectionPlaceholder {
            anchors.fill: parent
            title: Theme.tr("Подключение", "Connection")
            note: Theme.tr("Кнопка подключения и скорость.", "The connect button and speeds.")
        }
    }
}
