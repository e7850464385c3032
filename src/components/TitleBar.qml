import QtQuick
import QtQuick.Layouts
import Pelkora

// A screen's title bar: white, centred title, the back control when the
// screen was pushed, and optional actions at the end.
Rectangle {
    id: bar

    property string title
    property bool showBack: false
    default property alias actions: actionRow.data
    readonly property var barTheme: Theme.theme.titleBar

    implicitHeight: 56
    color: barTheme.background

    IconButton {
        id: back
        visible: bar.showBack
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        iconName: "arrow_back"
        iconColor: bar.barTheme.foreground
        tip: "返回"
        onClicked: Router.pop()
    }

    Text {
        anchors.centerIn: parent
        width: parent.width - 2 * Math.max(actionRow.width, back.width) - 16
        horizontalAlignment: Text.AlignHCenter
        text: bar.title
        elide: Text.ElideRight
        color: bar.barTheme.title.color
        font.pixelSize: bar.barTheme.title.size
        font.weight: bar.barTheme.title.weight
        font.letterSpacing: bar.barTheme.title.letterSpacing
    }

    RowLayout {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
    }
}
