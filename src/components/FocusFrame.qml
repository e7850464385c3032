import QtQuick
import Pelkora

// Keyboard focus drawn the app's way: an accent-orange outline just outside
// the control's own edge. Place it inside the control; `shown` says when
// (controls pass their visualFocus, so a mouse press draws no frame).
Rectangle {
    property bool shown: parent ? parent.activeFocus : false
    property real inset: 0

    objectName: "focusFrame"
    visible: shown
    z: 100
    anchors.fill: parent
    anchors.margins: inset - Theme.focusGap - Theme.focusOutline
    color: "transparent"
    radius: 0
    border.color: Theme.accentOrange
    border.width: Theme.focusOutline
}
