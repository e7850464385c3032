import QtQuick
import QtQuick.Layouts
import Pelkora

// Chinese ↔ English translation of typed or pasted text.
TextToolPage {
    id: page
    title: "翻译"
    tool: TranslatePageState { id: translation }
    actionLabel: "开始翻译"
    busyLabel: "翻译中…"
    resultTitle: "结果"
    resultColor: "#0D9488"

    RowLayout {
        Layout.fillWidth: true
        Text {
            objectName: "directionLabel"
            Layout.fillWidth: true
            text: translation.directionLabel
            color: Theme.ink
            font.pixelSize: 16
            font.weight: Font.Black
        }
        IconButton {
            objectName: "swapButton"
            iconName: "swap_horiz"
            tip: "切换方向"
            Accessible.description: translation.directionLabel
            enabled: !translation.busy
            onClicked: translation.swap()
        }
    }

    InputArea {
        objectName: "input"
        Layout.fillWidth: true
        visibleLines: 5
        enabled: !translation.busy
        placeholderText: "输入或粘贴要翻译的内容"
        accessibleName: "要翻译的内容"
        text: translation.input
        onTextChanged: translation.input = text
    }
}
