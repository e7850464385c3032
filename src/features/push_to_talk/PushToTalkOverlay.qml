import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Pelkora

// The push-to-talk overlay: a small card near the bottom of the screen that
// says where a dictation into another application stands. It floats above
// every window, never takes focus and lets clicks through, so the field being
// typed into keeps its focus.
Window {
    id: overlay

    property alias pageState: dictation

    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
           | Qt.WindowTransparentForInput
    color: "transparent"
    width: card.implicitWidth + 2 * Theme.cardShadowOffset
    height: card.implicitHeight + 2 * Theme.cardShadowOffset
    x: Screen.virtualX + (Screen.width - width) / 2
    y: Screen.virtualY + Screen.height - height - 96
    visible: dictation.overlayShown
    title: "Pelkora输入法 · 口述"

    PushToTalkState {
        id: dictation
    }

    BrutalCard {
        id: card
        width: implicitWidth
        padding: 12
        borderColor: dictation.failed ? Theme.danger : Theme.accentOrange

        RowLayout {
            spacing: 10

            Icon {
                name: "mic"
                size: 22
                tint: dictation.failed ? Theme.danger : Theme.accentOrange
                visible: !dictation.processing
            }
            ProgressRing {
                color: Theme.accentOrange
                visible: dictation.processing
            }
            Text {
                objectName: "overlayStatus"
                Layout.maximumWidth: 420
                text: dictation.statusLine
                color: dictation.failed ? Theme.danger : Theme.ink
                font.pixelSize: 15
                font.weight: Font.Bold
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                // The level's cells are nothing to read out.
                Accessible.name: dictation.status
            }
        }
    }
}
