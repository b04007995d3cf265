import QtQuick
import Tavrine

// Every geo file download as a card: the profile and its owner, the file,
// its progress or error, and for a failed one Retry, Open the profile and
// Dismiss. The cards follow App.geoDownloads while the dialog is open.
Dialog {
    id: dialog

    readonly property var items: App.geoDownloads || []

    function megabytes(bytes) {
        return (Number(bytes) / 1048576).toFixed(1);
    }

    function detail(entry) {
        if (entry.state === "done")
            return (entry.file || "") + " — " + Theme.tr("загружено", "downloaded");
        if (entry.state === "error")
            return entry.error || "";
        let text = entry.file || "";
        if (Number(entry.total) > 0)
            text += "  " + megabytes(entry.done) + " / " + megabytes(entry.total) + Theme.tr(" Мб", " MB")
                    + "  " + entry.progress + "%";
        return text;
    }

    title: Theme.tr("Менеджер загрузок", "Downloads")
    cardWidth: 520

    TText {
        objectName: "noDownloads"
        width: parent ? parent.width : 0
        visible: dialog.items.length === 0
        color: Theme.inkMuted
        text: Theme.tr("Нет активных загрузок geo-файлов", "No geo file downloads")
    }

    // By position, so a card stays while the list is refreshed with its
    // progress (every 300 ms) and a sweeping bar keeps its place.
    Repeater {
        model: dialog.items.length

        Rectangle {
            id: card

            required property int index
            readonly property var modelData: dialog.items[index] || ({})
            readonly property bool failed: modelData.state === "error"
            readonly property bool running: modelData.state === "downloading"

            objectName: "downloadCard"
            width: parent ? parent.width : 0
            height: cardColumn.implicitHeight + 24
            radius: Theme.tileRadius
            color: failed ? Theme.alpha(Theme.error, 0.10) : Theme.tile

            Column {
                id: cardColumn
                x: 14
                y: 12
                width: card.width - 28
                spacing: 6

                TText {
                    objectName: "cardHeading"
                    width: parent.width
                    font.weight: Font.DemiBold
                    text: (card.modelData.profile || "") + " · " + (card.modelData.owner || "")
                }

                TText {
                    objectName: "cardDetail"
                    width: parent.width
                    color: Theme.inkMuted
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                    text: dialog.detail(card.modelData)
                }

                Rectangle {
                    id: track
                    objectName: "cardTrack"
                    readonly property int progress: Number(card.modelData.progress)
                    width: parent.width
                    height: 4
                    radius: 2
                    visible: card.running
                    color: Theme.outlineVariant
                    clip: true

                    Rectangle {
                        id: bar
                        objectName: "cardBar"
                        height: parent.height
                        radius: 2
                        color: Theme.primary
                        width: track.progress >= 0 ? track.width * track.progress / 100 : track.width / 4

                        // Without a size the bar sweeps to and fro.
                        SequentialAnimation on x {
                            running: track.visible && track.progress < 0
                            loops: Animation.Infinite
                            NumberAnimation { from: 0; to: track.width * 3 / 4; duration: 900; easing.type: Easing.InOutQuad }
                            NumberAnimation { from: track.width * 3 / 4; to: 0; duration: 900; easing.type: Easing.InOutQuad }
                            onRunningChanged: {
                                if (!running)
                                    bar.x = 0;
                            }
                        }
                    }
                }

                Row {
                    visible: card.failed
                    spacing: 16

                    TextAction {
                        objectName: "retry"
                        text: Theme.tr("Повторить", "Retry")
                        onClicked: App.retryGeo(card.modelData.profileId)
                    }

                    TextAction {
                        objectName: "openProfile"
                        text: Theme.tr("Открыть профиль", "Open the profile")
                        onClicked: {
                            const id = card.modelData.profileId;
                            dialog.close();
                            App.openRoutingProfile(id);
                        }
                    }

                    TextAction {
                        objectName: "dismiss"
                        text: Theme.tr("Скрыть", "Dismiss")
                        onClicked: App.dismissGeo(card.modelData.profileId)
                    }
                }
            }
        }
    }

    buttons: [
        PrimaryButton {
            text: Theme.tr("Закрыть", "Close")
            onClicked: dialog.close()
        }
    ]
}
