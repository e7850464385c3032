import QtQuick
import Pelkora

// The standard content card: 16 px padding, accent-orange outline on white.
BrutalCard {
    padding: 16
    borderColor: Theme.accentOrange
    fill: Theme.white
    shadow: true
}
