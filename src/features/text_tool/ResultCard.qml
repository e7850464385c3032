import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// A tool's result: its heading in the tool's colour, the text (selectable)
// and "复制".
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
    TextEdit {
        objectName: "resultText"
        Layout.fillWidth: true
        text: card.text
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.ink
        font.pixelSize: 15
    }
    ThemedButton {
        objectName: "copyButton"
        primary: false
        iconName: "content_copy"
        text: "复制"
        onClicked: card.copy()
    }
}
