import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// A tool's result: its heading in the tool's colour, the text (selectable,
// with the editing menu) and "复制".
SectionCard {
    id: card

    property string title
    property color titleColor
    property string text
    signal copy()

    spacing: 10
    Text {
        text: card.title
        color: card.titleColor
        font.pixelSize: 16
        font.weight: Font.Black
    }
    SelectableText {
        objectName: "resultText"
        Layout.fillWidth: true
        text: card.text
        font.pixelSize: 15
        Accessible.name: card.title + "：" + card.text
    }
    ThemedButton {
        objectName: "copyButton"
        primary: false
        iconName: "content_copy"
        text: "复制"
        onClicked: card.copy()
    }
}
