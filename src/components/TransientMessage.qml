import QtQuick
import Pelkora

// A short message floating above the content near the bottom, shown for
// four seconds by show(); a new message replaces the current one.
Rectangle {
    id: message

    property string text
    property int durationMs: 4000
    readonly property var messageTheme: Theme.theme.message

    function show(newText) {
        text = newText;
        visible = true;
        hideTimer.restart();
    }

    visible: false
    z: 100
    // Read out when it appears.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: Math.min(parent ? parent.width - 32 : 400, label.implicitWidth + 32)
    height: label.implicitHeight + 24
    color: messageTheme.background
    radius: messageTheme.radius

    Text {
        id: label
        anchors.fill: parent
        anchors.margins: 12
        text: message.text
        color: message.messageTheme.text
        wrapMode: Text.Wrap
        font.pixelSize: 14
        Accessible.ignored: true
    }

    Timer {
        id: hideTimer
        interval: message.durationMs
        onTriggered: message.visible = false
    }
}
