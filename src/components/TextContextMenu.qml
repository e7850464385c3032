import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// The editing menu of a text field or a selectable text: 撤销 / 剪切 / 复制 /
// 粘贴 / 全选, each shown when it applies to `target` (a TextInput or
// TextEdit, by default the item this is placed in). Opens on a right click
// and on the context-menu key (or Shift+F10) while the target has focus.
Item {
    id: handler

    property Item target: parent
    readonly property bool editable: !target.readOnly && target.enabled
    readonly property bool hasSelection: target.selectedText.length > 0
    readonly property alias menu: menu

    function openAt(x, y) {
        menu.popup(handler.target, x, y);
    }
    function openAtCursor() {
        const cursor = target.cursorRectangle;
        openAt(cursor.x, cursor.y + cursor.height);
    }

    anchors.fill: parent

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => {
            handler.target.forceActiveFocus(Qt.PopupFocusReason);
            handler.openAt(eventPoint.position.x, eventPoint.position.y);
        }
    }
    Shortcut {
        sequences: ["Menu", "Shift+F10"]
        enabled: handler.target.activeFocus
        onActivated: handler.openAtCursor()
    }

    ContextMenu {
        id: menu
        objectName: "textMenu"

        ContextMenuItem {
            objectName: "menuUndo"
            text: "撤销"
            shown: handler.editable
            enabled: handler.target.canUndo
            onTriggered: handler.target.undo()
        }
        ContextMenuItem {
            objectName: "menuCut"
            text: "剪切"
            shown: handler.editable
            enabled: handler.hasSelection
            onTriggered: handler.target.cut()
        }
        ContextMenuItem {
            objectName: "menuCopy"
            text: "复制"
            enabled: handler.hasSelection
            onTriggered: handler.target.copy()
        }
        ContextMenuItem {
            objectName: "menuPaste"
            text: "粘贴"
            shown: handler.editable
            enabled: handler.target.canPaste
            onTriggered: handler.target.paste()
        }
        ContextMenuItem {
            objectName: "menuSelectAll"
            text: "全选"
            enabled: handler.target.length > 0
            onTriggered: handler.target.selectAll()
        }
    }
}
