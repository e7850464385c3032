import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// The base of every button in the app: reached with Tab, activated with
// Space (the control's own) or Enter, named for screen readers by its text,
// and framed in accent orange while it has keyboard focus.
AbstractButton {
    id: control

    // Inset of the focus frame from the control's edge (negative: further out).
    property alias focusInset: frame.inset

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: event => control.activate(event)
    Keys.onEnterPressed: event => control.activate(event)

    function activate(event) {
        if (!control.enabled)
            return;
        event.accepted = true;
        control.clicked();
    }

    FocusFrame {
        id: frame
        shown: control.visualFocus
    }
}
