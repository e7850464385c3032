import QtQuick
import Pelkora

// Shown for a location that matches no route.
ScreenPage {
    title: "页面不存在"

    Text {
        anchors.centerIn: parent
        text: "找不到这个页面。"
        color: Theme.mutedInk
        font.pixelSize: 15
    }
}
