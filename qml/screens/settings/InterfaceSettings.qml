import QtQuick
import Tavrine

// The zoom, the graphics back end, the window-system plugin and the
// window options. The zoom and the window options act at once; the back
// end and the plugin at the next start, which a new plugin offers at once.
Page {
    id: page

    readonly property var scales: [75, 90, 100, 110, 125, 150, 175, 200]

    function pickPlatform(value) {
        if (value === App.settings.desktop_qpa)
            return;
        App.settings.desktop_qpa = value;
        restartQuestion.open();
    }

    title: Theme.tr("Настройки интерфейса", "Interface settings")
    parentTitle: Theme.tr("Настройки", "Settings")

    SectionLabel { text: Theme.tr("Выберите масштаб интерфейса", "Interface scale") }
    Group {
        DropdownRow {
            objectName: "scaleRow"
            title: Theme.tr("Масштаб интерфейса", "Interface scale")
            options: page.scales
            current: App.settings.desktop_ui_scale
            labelOf: (v) => v + "%"
            onPicked: (value) => App.settings.desktop_ui_scale = value
        }
    }
    Hint {
        text: Theme.tr("Масштаб применяется сразу. Быстро сменить масштаб: Ctrl + колесо мыши.",
                       "Applies immediately. Ctrl + mouse wheel changes it quickly.")
    }

    SectionLabel { text: Theme.tr("Выберите графический бэкенд", "Graphics backend") }
    Group {
        DropdownRow {
            title: Theme.tr("Графический бэкенд", "Graphics backend")
            options: ["DEFAULT", "OPENGL", "SOFTWARE"]
            current: App.settings.desktop_render_api
            labelOf: (v) => v === "DEFAULT" ? Theme.tr("По умолчанию", "Default") : v === "OPENGL" ? "OpenGL"
                                                                                                  : v === "SOFTWARE" ? Theme.tr("Без ускорения (ЦП)", "Software (CPU)") : v
            onPicked: (value) => App.settings.desktop_render_api = value
        }
    }
    Hint {
        text: Theme.tr("Выберите другой графический бэкенд, если у вас возникают проблемы с отрисовкой. Отрисовка без аппаратного ускорения (на ЦП) значительно медленнее, но иногда помогает решить проблемы с отображением. Применяется после перезапуска.",
                       "Pick another backend if the window draws wrong. Software rendering is much slower but sometimes helps. Applies after a restart.")
    }

    SectionLabel { text: Theme.tr("Плагин платформы", "Platform plugin") }
    Group {
        DropdownRow {
            objectName: "platformRow"
            title: Theme.tr("Плагин платформы", "Platform plugin")
            options: ["DEFAULT", "XCB", "WAYLAND"]
            current: App.settings.desktop_qpa
            labelOf: (v) => v === "DEFAULT" ? Theme.tr("По умолчанию", "Default") : v === "XCB" ? "X11 (XCB)"
                                                                                               : v === "WAYLAND" ? "Wayland" : v
            onPicked: (value) => page.pickPlatform(value)
        }
    }
    Hint {
        text: Theme.tr("По умолчанию на Wayland окна идут через XWayland: так меню трея и окна встают на свои места. Wayland — окна размещает сам рабочий стол. Если выбранного нет в сеансе, остаётся вариант по умолчанию. Применяется после перезапуска.",
                       "By default a Wayland desktop gets the windows through XWayland, so the tray menu and windows land where they should. Wayland lets the desktop place them. A choice this session lacks falls back to the default. Applies after a restart.")
    }

    SectionLabel { text: Theme.tr("Окно", "Window") }
    Group {
        SwitchRow {
            title: Theme.tr("Сворачивать в трей при закрытии", "Close to tray")
            checked: App.settings.desktop_close_to_tray === true
            onToggled: (value) => App.settings.desktop_close_to_tray = value
        }
        SwitchRow {
            title: Theme.tr("Показывать статистику на главном окне", "Statistics on the main window")
            subtitle: Theme.tr("Трафик за подключение, память приложения и ядра, текущий IP",
                               "Traffic of the connection, memory of the app and core, current IP")
            checked: App.settings.main_stats === true
            onToggled: (value) => App.settings.main_stats = value
        }
        SwitchRow {
            title: Theme.tr("Системная рамка окна", "System window frame")
            subtitle: Theme.tr("Заголовок и рамка системы вместо собственных",
                               "The system's title bar and frame instead of Tavrine's")
            checked: App.settings.desktop_system_frame === true
            onToggled: (value) => App.settings.desktop_system_frame = value
        }
    }

    ConfirmDialog {
        id: restartQuestion
        objectName: "restartQuestion"
        title: Theme.tr("Требуется перезапуск", "Restart required")
        text: Theme.tr("Плагин платформы сменится после перезапуска Tavrine. Подключение восстановится само.",
                       "The platform plugin changes when Tavrine restarts. The connection comes back by itself.")
        confirmText: Theme.tr("Перезапустить", "Restart")
        onConfirmed: App.restart()
    }
}
