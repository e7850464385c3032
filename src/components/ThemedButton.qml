import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// A filled (primary) or outlined (secondary) button in the app's square style.
// Disabled, it keeps its colours and only stops reacting.
AppButton {
    id: control

    property bool primary: true
    property string iconName
    property bool busy: false
    readonly property var buttonStyle: primary ? Theme.theme.primaryButton : Theme.theme.secondaryButton

    leftPadding: buttonStyle.padding.left
    rightPadding: buttonStyle.padding.right
    topPadding: buttonStyle.padding.top
    bottomPadding: buttonStyle.padding.bottom
    font.weight: 800
    font.pixelSize: 15
    Accessible.role: Accessible.Button

    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        ProgressRing {
            visible: control.busy
            color: control.buttonStyle.foreground
        }
        Icon {
            visible: !control.busy && control.iconName.length > 0
            name: control.iconName
            size: 18
            tint: control.buttonStyle.foreground
        }
        Text {
            text: control.text
            font: control.font
            color: control.buttonStyle.foreground
            elide: Text.ElideRight
        }
        Item { Layout.fillWidth: true }
    }

    background: Rectangle {
        implicitHeight: 52
        color: control.buttonStyle.background
        radius: control.buttonStyle.radius
        border.color: control.buttonStyle.borderColor
        border.width: control.buttonStyle.borderWidth
        // Press feedback without changing the style's colours.
        Rectangle {
            anchors.fill: parent
            anchors.margins: parent.border.width
            color: Theme.ink
            opacity: control.down ? 0.12 : 0
        }
    }
}
