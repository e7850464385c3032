import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A text button: accent-orange label in weight 800, no frame.
AppButton {
    id: control
    padding: 8
    Accessible.role: Accessible.Button
    font.weight: Theme.theme.textButton.weight
    font.pixelSize: Theme.theme.textButton.size
    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.theme.textButton.color
    }
    background: Rectangle {
        color: Theme.accentOrange
        opacity: control.down ? 0.12 : 0
    }
}
