import QtQuick
import Tavrine

// Cut, Copy, Paste and Select all for a text field; made on a right click
// and gone once it has closed.
AppMenu {
    id: menu

    property var target: null
    readonly property bool editable: target !== null && !target.readOnly
    readonly property bool hidden: target !== null && target.echoMode !== undefined && target.echoMode !== TextInput.Normal
    readonly property bool hasSelection: target !== null && target.selectedText !== ""

    // The menu took the focus; the field gets it back before the action.
    function act(f) {
        if (!target)
            return;
        target.forceActiveFocus();
        f(target);
        close();
    }

    minWidth: 200
    onClosed: destroy()

    MenuEntry {
        text: Theme.tr("Вырезать", "Cut")
        visible: menu.editable
        height: visible ? 32 : 0
        enabled: menu.hasSelection && !menu.hidden
        onTriggered: menu.act(t => t.cut())
    }
    MenuEntry {
        text: Theme.tr("Копировать", "Copy")
        enabled: menu.hasSelection && !menu.hidden
        onTriggered: menu.act(t => t.copy())
    }
    MenuEntry {
        text: Theme.tr("Вставить", "Paste")
        visible: menu.editable
        height: visible ? 32 : 0
        enabled: menu.target !== null && menu.target.canPaste
        onTriggered: menu.act(t => t.paste())
    }
    MenuDivider {}
    MenuEntry {
        text: Theme.tr("Выделить всё", "Select all")
        enabled: menu.target !== null && menu.target.length > 0
        onTriggered: menu.act(t => t.selectAll())
    }
}
