import QtQuick
import Tavrine

// The statistics section: when the running connection started, its speed
// and data through the proxy and directly, and the traffic counted today,
// this month and in all. It only shows values.
Page {
    id: page

    readonly property var connection: App.connection
    readonly property bool connected: connection.state === 2
    readonly property var traffic: connection.traffic
    readonly property var summary: App.trafficSummary
    property real now: Date.now()

    function speed(key) {
        return connected ? Format.speed(traffic[key] || 0, Theme.ru) : "-";
    }

    function bytes(key) {
        return connected ? Format.bytes(traffic[key] || 0, Theme.ru) : "-";
    }

    function total(key) {
        return Format.bytes(summary ? summary[key] || 0 : 0, Theme.ru);
    }

    title: Theme.tr("Статистика", "Statistics")

    // The timer's first firing comes a moment later; the clock is right
    // the moment the state turns.
    onConnectedChanged: {
        if (connected)
            now = Date.now();
    }

    Timer {
        interval: 1000
        repeat: true
        running: page.connected
        triggeredOnStart: true
        onTriggered: page.now = Date.now()
    }

    SectionLabel {
        text: Theme.tr("Сервер", "Server")
    }
    Group {
        NavRow {
            objectName: "started"
            clickable: false
            title: Theme.tr("Время начала", "Started")
            value: page.connected ? Format.dateTimeSeconds(page.connection.since)
                                  : Theme.tr("Не подключён", "Not connected")
        }
        RowDivider {}
        NavRow {
            objectName: "connectedFor"
            clickable: false
            title: Theme.tr("Время подключения", "Connected for")
            value: page.connected ? Format.duration(Math.max(0, page.now - page.connection.since)) : "-"
        }
    }

    SectionLabel {
        text: Theme.tr("Пропускная способность прокси", "Proxy throughput")
    }
    Group {
        NavRow {
            objectName: "proxyDown"
            clickable: false
            title: Theme.tr("Загрузка", "Download")
            value: page.speed("proxyDown")
        }
        RowDivider {}
        NavRow {
            objectName: "proxyUp"
            clickable: false
            title: Theme.tr("Выгрузка", "Upload")
            value: page.speed("proxyUp")
        }
    }

    SectionLabel {
        text: Theme.tr("Использование данных через прокси", "Data through the proxy")
    }
    Group {
        NavRow {
            objectName: "proxyDownTotal"
            clickable: false
            title: Theme.tr("Загрузка", "Download")
            value: page.bytes("proxyDownTotal")
        }
        RowDivider {}
        NavRow {
            objectName: "proxyUpTotal"
            clickable: false
            title: Theme.tr("Выгрузка", "Upload")
            value: page.bytes("proxyUpTotal")
        }
    }

    SectionLabel {
        text: Theme.tr("Прямое использование данных", "Direct data")
    }
    Group {
        NavRow {
            objectName: "directDownTotal"
            clickable: false
            title: Theme.tr("Прямая загрузка", "Direct download")
            value: page.bytes("directDownTotal")
        }
        RowDivider {}
        NavRow {
            objectName: "directUpTotal"
            clickable: false
            title: Theme.tr("Прямая выгрузка", "Direct upload")
            value: page.bytes("directUpTotal")
        }
    }

    SectionLabel {
        text: Theme.tr("Всего", "Totals")
    }
    Group {
        NavRow {
            objectName: "today"
            clickable: false
            title: Theme.tr("Сегодня", "Today")
            value: page.total("today")
        }
        RowDivider {}
        NavRow {
            objectName: "month"
            clickable: false
            title: Theme.tr("За месяц", "This month")
            value: page.total("month")
        }
        RowDivider {}
        NavRow {
            objectName: "allTime"
            clickable: false
            title: Theme.tr("За всё время", "All time")
            value: page.total("total")
        }
    }
}
