import QtQuick
import Pelkora

// A read-only text the user can select and copy (a result): the editing menu
// offers 复制 and 全选, and Tab reaches it so the keyboard can select too.
TextEdit {
    id: text

    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    activeFocusOnTab: true
    persistentSelection: true
    wrapMode: TextEdit.Wrap
    color: Theme.ink
    selectionColor: Theme.accentOrange
    selectedTextColor: Theme.white
    Accessible.role: Accessible.StaticText
    Accessible.readOnly: true
    Accessible.focusable: true

    // The context-menu key (and Shift+F10) opens the editing menu from here:
    // while a read-only text has the focus, the menu's own shortcut never fires.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Menu
                || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)) {
            event.accepted = true;
            menu.openAtCursor();
        }
    }

    FocusFrame { shown: text.activeFocus }
    TextContextMenu { id: menu }
}
