import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// One entry of a ContextMenu. An entry that does not apply (`shown` false)
// takes no room at all; one that applies but cannot act now is greyed.
MenuItem {
    id: item

    property bool shown: true

    visible: shown
    height: shown ? implicitHeight : 0
    font.pixelSize: 14
    font.weight: Font.DemiBold
    contentItem: Text {
        leftPadding: 4
        text: item.text
        font: item.font
        color: item.highlighted ? Theme.white : Theme.ink
        opacity: item.enabled ? 1 : 0.4
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 156
        implicitHeight: 36
        color: item.highlighted ? Theme.accentOrange : "transparent"
    }
}
