import QtQuick
import QtQuick.Layouts
import Pelkora

// The one line that says recognition is simulated, with the way out: the
// offline models screen.
ColumnLayout {
    id: notice
    objectName: "simulatedNotice"

    spacing: 8

    Text {
        objectName: "simulatedText"
        Layout.fillWidth: true
        text: "当前为模拟识别，下载离线识别模型后即可真实识别。"
        color: Theme.accentOrange
        font.pixelSize: 14
        font.weight: 700
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ThemedButton {
        objectName: "openModels"
        primary: false
        iconName: "download"
        text: "下载离线识别模型"
        onClicked: Router.push("/settings/models")
    }
}
