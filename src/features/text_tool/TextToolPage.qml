import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// The frame shared by the translate and speak-edit screens: the inputs card
// that the screen supplies, the primary button, and the failure and result
// cards driven by the screen's state.
ScreenPage {
    id: page

    required property TextToolState tool
    property string actionLabel
    property string busyLabel
    property string actionIcon
    property string resultTitle
    property color resultColor
    default property alias inputs: inputsCard.content

    scroller: scroller

    // Ctrl+Enter runs the tool from anywhere on the screen, the fields included.
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: page.visible && !page.tool.busy
        onActivated: page.tool.run()
    }

    PageScroller {
        id: scroller
        anchors.fill: parent
        topPadding: 20
        spacing: 22
        shadowRoom: Theme.cardShadowOffset

        SectionCard {
            id: inputsCard
            spacing: 10
        }

        ThemedButton {
            objectName: "runButton"
            Layout.fillWidth: true
            text: page.tool.busy ? page.busyLabel : page.actionLabel
            Accessible.description: "Ctrl+Enter"
            iconName: page.actionIcon
            busy: page.tool.busy
            enabled: !page.tool.busy
            onClicked: page.tool.run()
        }

        FailureCard {
            objectName: "failureCard"
            visible: page.tool.error.length > 0
            error: page.tool.error
            busy: page.tool.busy
            onRetry: page.tool.run()
        }

        ResultCard {
            objectName: "resultCard"
            visible: page.tool.result.length > 0
            title: page.resultTitle
            titleColor: page.resultColor
            text: page.tool.result
            onCopy: page.tool.copy()
        }
    }

    TransientMessage {
        id: message
        objectName: "message"
    }

    Connections {
        target: page.tool
        function onCopied() { message.show("已复制到剪贴板"); }
    }
}
