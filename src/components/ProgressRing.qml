import QtQuick
import Pelkora

// A small spinning ring, drawn in `color` (white on the primary button).
Item {
    id: ring

    property color color: Theme.white
    property real lineWidth: 2.5
    property bool running: visible

    implicitWidth: 18
    implicitHeight: 18

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = ring.lineWidth;
            ctx.strokeStyle = ring.color;
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, (Math.min(width, height) - ring.lineWidth) / 2, 0, Math.PI * 1.5);
            ctx.stroke();
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: ring.running
        }
    }
}
