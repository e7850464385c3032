import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A right-click menu in the app's look: white, ink outline, square corners,
// the hard shadow of small elements.
Menu {
    padding: Theme.lightOutline
    background: ShadowBox {
        implicitWidth: 160
        fill: Theme.white
        borderColor: Theme.ink
        borderWidth: Theme.lightOutline
        shadowOffset: 4
    }
}
