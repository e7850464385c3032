import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A multi-line input in the app's style: white fill, main ink outline that
// turns accent orange with focus. Shows `visibleLines` lines, then scrolls.
// Tab and Shift+Tab move focus on (a tab character is never what is meant
// here), and the field has the editing menu.
ScrollView {
    id: field

    property alias text: area.text
    property alias placeholderText: area.placeholderText
    property string accessibleName: placeholderText
    readonly property alias editor: area
    property int visibleLines: 4
    readonly property var inputTheme: Theme.theme.input

    implicitHeight: area.font.pixelSize * 1.45 * visibleLines + area.topPadding + area.bottomPadding
    // Wrapped text takes the view's width, so only vertical scrolling remains.
    contentWidth: availableWidth
    clip: true

    TextArea {
        id: area
        wrapMode: TextArea.Wrap
        font.pixelSize: 15
        color: Theme.ink
        placeholderTextColor: Theme.mutedInk
        padding: 12
        selectByMouse: true
        selectionColor: Theme.accentOrange
        selectedTextColor: Theme.white
        Accessible.name: field.accessibleName
        // Shift+Tab comes as Backtab from most keyboards, as Tab with Shift from some.
        Keys.onTabPressed: event => field.moveFocus(event, !(event.modifiers & Qt.ShiftModifier))
        Keys.onBacktabPressed: event => field.moveFocus(event, false)
        background: Rectangle {
            color: field.inputTheme.fill
            radius: field.inputTheme.radius
            border.width: field.inputTheme.borderWidth
            border.color: area.activeFocus ? field.inputTheme.focusedBorderColor : field.inputTheme.borderColor
            opacity: field.enabled ? 1 : 0.6
        }

        TextContextMenu {}
    }

    // The next control outside the field (the field's own frame would hand
    // the focus straight back to the text).
    function moveFocus(event, forward) {
        event.accepted = true;
        let next = area.nextItemInFocusChain(forward);
        while (next && next !== area && (next === field || isInside(next)))
            next = next.nextItemInFocusChain(forward);
        if (next)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
    }
    function isInside(item) {
        for (let up = item; up; up = up.parent) {
            if (up === field)
                return true;
        }
        return false;
    }
}
