import QtQuick
import QtQuick.Layouts
import Pelkora

// A card spanning the full available width: padding around a column of
// content, a main outline and the cards' hard shadow.
Item {
    id: card

    property real padding: 16
    property color borderColor: Theme.accentOrange
    property color fill: Theme.white
    property bool shadow: true
    property alias spacing: body.spacing
    default property alias content: body.data
    readonly property var decoration: Theme.cardDecoration(shadow, borderColor, fill)

    Layout.fillWidth: true
    width: parent ? parent.width : implicitWidth
    implicitWidth: body.implicitWidth + 2 * padding
    implicitHeight: body.implicitHeight + 2 * padding

    ShadowBox {
        anchors.fill: parent
        fill: card.decoration.fill
        borderColor: card.decoration.borderColor
        borderWidth: card.decoration.borderWidth
        radius: card.decoration.radius
        shadowOffset: card.decoration.shadowOffset
        shadow: card.decoration.hasShadow
    }

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 8
    }
}
