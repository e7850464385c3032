import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// The packaged privacy policy, rendered in the app's look.
ScreenPage {
    id: page
    title: "隐私政策"

    property alias pageState: privacy

    PrivacyPageState { id: privacy }

    Text {
        objectName: "privacyError"
        visible: privacy.errorText.length > 0
        anchors.centerIn: parent
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        text: privacy.errorText
        color: Theme.danger
        wrapMode: Text.Wrap
        font.pixelSize: 15
    }

    BusyIndicator {
        visible: !privacy.loaded && privacy.errorText.length === 0
        running: visible
        anchors.centerIn: parent
    }

    Flickable {
        id: scroller
        visible: privacy.loaded
        anchors.fill: parent
        contentHeight: policy.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Text {
            id: policy
            objectName: "privacyText"
            x: 20
            y: 20
            width: scroller.width - 40
            text: privacy.text
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: Theme.ink
            onLinkActivated: link => Qt.openUrlExternally(link)
        }
    }
}
