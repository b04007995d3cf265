import QtQuick
import QtQuick.Controls.Basic
import Tavrine

// The first launch's full-window card: paste a subscription or servers,
// or skip.
Item {
    id: card

    signal submitted(string text)
    signal skipped()

    function submit() {
        const text = field.text.trim();
        if (text !== "")
            submitted(text);
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 560)
        spacing: 16

        TText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Theme.tr("Добро пожаловать в Tavrine", "Welcome to Tavrine")
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }

        TText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Theme.tr("Вставьте ссылку на подписку или серверы, чтобы начать.",
                           "Paste a subscription link or servers to begin.")
            color: Theme.inkMuted
            font.pixelSize: 14
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }

        Rectangle {
            width: parent.width
            height: 56
            radius: Theme.tileRadius
            color: Theme.surfaceContainerLowest
            border.width: 1
            border.color: field.activeFocus ? Theme.alpha(Theme.primary, 0.6) : Theme.outlineVariant

            TextField {
                id: field
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: TextInput.AlignVCenter
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: 14
                placeholderText: "https://…"
                placeholderTextColor: Theme.inkMuted
                background: null
                Keys.onReturnPressed: (event) => {
                    if (event.modifiers & Qt.ShiftModifier)
                        event.accepted = false;
                    else
                        card.submit();
                }
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            TextAction {
                text: Theme.tr("Пропустить", "Skip")
                onClicked: card.skipped()
            }

            PrimaryButton {
                text: Theme.tr("Продолжить", "Continue")
                enabled: field.text.trim() !== ""
                onClicked: card.submit()
            }
        }
    }
}
