import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A single-line input in the app's style, with the editing menu.
TextField {
    id: field

    readonly property var inputTheme: Theme.theme.input

    font.pixelSize: 15
    color: Theme.ink
    placeholderTextColor: Theme.mutedInk
    padding: 12
    selectByMouse: true
    selectionColor: Theme.accentOrange
    selectedTextColor: Theme.white
    Accessible.name: placeholderText
    background: Rectangle {
        implicitHeight: 48
        color: field.inputTheme.fill
        radius: field.inputTheme.radius
        border.width: field.inputTheme.borderWidth
        border.color: field.activeFocus ? field.inputTheme.focusedBorderColor : field.inputTheme.borderColor
        opacity: field.enabled ? 1 : 0.6
    }

    TextContextMenu {}
}
