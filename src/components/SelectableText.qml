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

    FocusFrame { shown: text.activeFocus }
    TextContextMenu {}
}
