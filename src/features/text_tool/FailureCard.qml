import QtQuick
import QtQuick.Layouts
import Pelkora

// "失败" with the failure text and "重试", which runs the tool again.
SectionCard {
    id: card

    property string error
    property bool busy
    signal retry()

    readonly property color errorColor: "#E11D48"

    spacing: 10
    Text {
        text: "失败"
        color: card.errorColor
        font.pixelSize: 16
        font.weight: Font.Black
    }
    Text {
        objectName: "failureText"
        Layout.fillWidth: true
        Accessible.role: Accessible.AlertMessage
        Accessible.name: "失败：" + card.error
        text: card.error
        color: card.errorColor
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    ThemedButton {
        objectName: "retryButton"
        primary: false
        iconName: "refresh"
        text: "重试"
        enabled: !card.busy
        onClicked: card.retry()
    }
}
