import QtQuick
import Pelkora

// A box with an outline and a hard, unblurred shadow offset right and down.
// The shadow is drawn outside the box's bounds, so layouts measure the box only.
Item {
    id: box

    property color fill: Theme.white
    property color borderColor: Theme.ink
    property real borderWidth: Theme.mainOutline
    property real radius: 0
    property real shadowOffset: Theme.cardShadowOffset
    property bool shadow: shadowOffset > 0
    default property alias content: face.data

    Rectangle {
        visible: box.shadow
        x: box.shadowOffset
        y: box.shadowOffset
        width: box.width
        height: box.height
        radius: box.radius
        color: Theme.shadow
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: box.radius
        color: box.fill
        border.color: box.borderColor
        border.width: box.borderWidth
        clip: box.radius > 0
    }
}
