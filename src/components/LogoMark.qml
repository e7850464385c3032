import QtQuick
import Pelkora

// The brand mark: the packaged logo inside an ink border with rounded corners
// on an accent-orange box, or a white "P" when the image cannot be loaded.
ShadowBox {
    id: mark

    property url source: "qrc:/assets/brand/logo.png"
    readonly property bool imageLoaded: logo.loaded

    fill: Theme.accentOrange
    borderColor: Theme.ink
    Accessible.role: Accessible.Graphic
    Accessible.name: "Pelkora输入法标志"

    // Inside the border, its corners following the border's inner curve.
    RoundedImage {
        id: logo
        anchors.fill: parent
        anchors.margins: mark.borderWidth
        radius: Math.max(0, mark.radius - mark.borderWidth)
        source: mark.source
    }

    Text {
        visible: !mark.imageLoaded
        anchors.centerIn: parent
        text: "P"
        color: Theme.white
        font.pixelSize: mark.height * 0.55
        font.weight: Font.Black
        Accessible.ignored: true
    }
}
