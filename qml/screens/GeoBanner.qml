import QtQuick
import Tavrine

// The strip above the server list while geo files download, with their
// average progress, or after a download failed; a click opens the list of
// downloads. It follows App.geoDownloads and keeps nothing of its own.
Rectangle {
    id: banner

    readonly property var items: App.geoDownloads || []
    readonly property var active: items.filter((d) => d.state === "downloading")
    readonly property bool failed: items.some((d) => d.state === "error")
    // Downloads that give no progress yet leave the mean alone.
    readonly property int percent: {
        const known = active.filter((d) => Number(d.progress) >= 0);
        if (known.length === 0)
            return -1;
        let sum = 0;
        for (const d of known)
            sum += Number(d.progress);
        return Math.round(sum / known.length);
    }
    readonly property bool errorLook: failed && active.length === 0

    signal clicked()

    visible: active.length > 0 || failed
    height: visible ? 40 : 0
    radius: Theme.tileRadius
    color: errorLook ? Theme.alpha(Theme.error, 0.14) : Theme.tile

    TText {
        objectName: "bannerText"
        x: 16
        width: parent.width - 32
        anchors.verticalCenter: parent.verticalCenter
        color: banner.errorLook ? Theme.error : Theme.ink
        text: banner.active.length > 0
              ? Theme.tr("Загрузка geo-файлов", "Downloading geo files")
                + (banner.percent >= 0 ? ": " + banner.percent + "%" : "…")
              : Theme.tr("Не удалось загрузить geo-файлы", "Couldn't download the geo files")
    }

    Rectangle {
        objectName: "bannerProgress"
        x: 1
        y: parent.height - 1 - height
        height: 3
        radius: 2
        width: (parent.width - 2) * Math.max(0, banner.percent) / 100
        visible: banner.active.length > 0 && banner.percent >= 0
        color: Theme.primary
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: banner.clicked()
    }
}
