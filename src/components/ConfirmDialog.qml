import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Pelkora

// A modal question with 取消 and one confirming button, over the whole
// window. accepted() when confirmed; Esc or 取消 rejects.
Dialog {
    id: dialog

    property string heading
    property string question
    property string confirmText
    // The buttons' object names, for tests and tools that find them.
    property string cancelName
    property string confirmName

    parent: T.Overlay.overlay
    focus: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 360, 360)
    modal: true
    padding: 20

    background: ShadowBox {
        fill: Theme.white
        borderColor: Theme.ink
        borderWidth: Theme.mainOutline
        shadowOffset: 8
    }

    header: Text {
        leftPadding: 20
        rightPadding: 20
        topPadding: 20
        text: dialog.heading
        color: Theme.ink
        font.pixelSize: 18
        font.weight: Font.Black
    }

    contentItem: Text {
        text: dialog.question
        color: Theme.ink
        font.pixelSize: 15
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 20
        RowLayout {
            id: buttons
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 8
            Item { Layout.fillWidth: true }
            LinkButton {
                objectName: dialog.cancelName
                text: "取消"
                onClicked: dialog.reject()
            }
            ThemedButton {
                objectName: dialog.confirmName
                text: dialog.confirmText
                onClicked: dialog.accept()
            }
        }
    }
}
