import QtQuick
import Pelkora

// Makes the item it fills one button (a card tapped as a whole): a click,
// Space or Enter taps it, Tab reaches it, screen readers read `name`, and it
// shows the focus frame while it has keyboard focus.
MouseArea {
    id: area

    property string name
    property string description
    // Inset of the focus frame from the edge (positive: inside).
    property alias focusInset: frame.inset
    signal tapped()

    function activate(event) {
        event.accepted = true;
        if (area.enabled)
            area.tapped();
    }

    anchors.fill: parent
    activeFocusOnTab: enabled
    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    onClicked: tapped()
    Keys.onSpacePressed: event => activate(event)
    Keys.onReturnPressed: event => activate(event)
    Keys.onEnterPressed: event => activate(event)

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: description
    Accessible.focusable: true
    Accessible.onPressAction: if (area.enabled) area.tapped()

    FocusFrame {
        id: frame
        shown: area.activeFocus
    }
}
