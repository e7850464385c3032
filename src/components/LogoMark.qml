import QtQuick
import Pelkora

// The brand mark: the packaged logo on an accent-orange rounded box with an
// ink border, or a white "P" when the image cannot be loaded.
ShadowBox {
    id: mark

    property url source: "qrc:/assets/brand/logo.png"
    readonly property bool imageLoaded: logo.status === Image.Ready

    fill: Theme.accentOrange
    borderColor: Theme.ink

    Image {
        id: logo
        anchors.fill: parent
        source: mark.source
        fillMode: Image.PreserveAspectCrop
        // Decoded and smoothly scaled to the device pixels it covers, so it
        // needs no mipmaps: building those costs the renderer extra work at start.
        sourceSize: Qt.size(mark.width * Screen.devicePixelRatio, mark.height * Screen.devicePixelRatio)
        smooth: true
    }

    Text {
        visible: !mark.imageLoaded
        anchors.centerIn: parent
        text: "P"
        color: Theme.white
        font.pixelSize: mark.height * 0.55
        font.weight: Font.Black
    }
}
