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
        sourceSize: Qt.size(mark.width * 2, mark.height * 2)
        smooth: true
        mipmap: true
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
