import QtQuick
import Pelkora

// An icon from the bundled icon font, named by its ligature ("mic", "home").
// `outlined` draws only the glyph's edge: the unselected look of icons that
// the font has in a filled form only.
Text {
    property string name
    property real size: 24
    property bool outlined: false
    property color tint: Theme.ink

    text: name
    font.family: Theme.iconFont
    font.pixelSize: size
    color: outlined ? "transparent" : tint
    style: outlined ? Text.Outline : Text.Normal
    // An outline drawn from a distance field keeps the glyph's weight; one
    // drawn from native glyphs comes out thinner.
    renderType: outlined ? Text.QtRendering : Text.NativeRendering
    styleColor: tint
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
