import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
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

    scroller: scroller

    PageScroller {
        id: scroller
        visible: privacy.loaded
        anchors.fill: parent
        topPadding: 20
        bottomPadding: 20

        LinkedText {
            id: policy
            objectName: "privacyText"
            Layout.fillWidth: true
            text: privacy.text
            font.pixelSize: 15
        }
    }
}
