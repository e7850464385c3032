import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A square icon-only button with an optional tooltip; screen readers read the
// tooltip as its name.
AppButton {
    id: control

    property string iconName
    property string tip
    property color iconColor: Theme.ink

    implicitWidth: 44
    implicitHeight: 44
    focusInset: Theme.focusGap
    Accessible.role: Accessible.Button
    Accessible.name: tip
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
    ToolTip.visible: tip.length > 0 && (hovered || visualFocus)
    ToolTip.text: tip
}
