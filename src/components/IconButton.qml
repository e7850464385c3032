import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A square icon-only button with an optional tooltip.
ToolButton {
    id: control

    property string iconName
    property string tip
    property color iconColor: Theme.ink

    implicitWidth: 44
    implicitHeight: 44
    contentItem: Icon {
        name: control.iconName
        size: 24
        tint: control.iconColor
        opacity: control.enabled ? 1 : 0.4
    }
    background: Rectangle {
        color: Theme.ink
        opacity: control.down ? 0.12 : 0
    }
    ToolTip.visible: tip.length > 0 && hovered
    ToolTip.text: tip
    Accessible.name: tip
}
