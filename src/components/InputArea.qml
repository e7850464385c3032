import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A multi-line input in the app's style: white fill, main ink outline that
// turns accent orange with focus. Shows `visibleLines` lines, then scrolls.
ScrollView {
    id: field

    property alias text: area.text
    property alias placeholderText: area.placeholderText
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
        background: Rectangle {
            color: field.inputTheme.fill
            radius: field.inputTheme.radius
            border.width: field.inputTheme.borderWidth
            border.color: area.activeFocus ? field.inputTheme.focusedBorderColor : field.inputTheme.borderColor
            opacity: field.enabled ? 1 : 0.6
        }
    }
}
