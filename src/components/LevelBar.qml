import QtQuick
import Pelkora

// A live input level: a thin bar filled to `level` (0…1) as the microphone hears.
Rectangle {
    id: bar

    property real level
    property color tint: Theme.accentOrange

    implicitHeight: 10
    color: Theme.peach
    border.color: Theme.ink
    border.width: 1
    Accessible.role: Accessible.Indicator
    Accessible.name: "输入音量"

    Rectangle {
        objectName: "levelFill"
        x: bar.border.width
        y: bar.border.width
        width: (bar.width - 2 * bar.border.width) * Math.min(1, Math.max(0, bar.level))
        height: bar.height - 2 * bar.border.width
        color: bar.tint
    }
}
