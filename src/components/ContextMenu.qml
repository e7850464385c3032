import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A right-click menu in the app's look: white, ink outline, square corners,
// the hard shadow of small elements. Closing it gives the keyboard focus back
// to where it was when the menu opened (Qt would hand it to the window's
// content, so a field whose text was just selected could no longer be typed in).
Menu {
    id: menu

    property Item _focusBefore: null
    property int _focusReasonBefore: Qt.OtherFocusReason

    padding: Theme.lightOutline
    // As wide as its widest entry: the style keeps a menu at its background's
    // width and would cut a longer entry off.
    implicitWidth: {
        let widest = implicitBackgroundWidth;
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i);
            if (entry)
                widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding);
        }
        return widest;
    }
    background: ShadowBox {
        implicitWidth: 160
        fill: Theme.white
        borderColor: Theme.ink
        borderWidth: Theme.lightOutline
        shadowOffset: 4
    }

    onAboutToShow: {
        _focusBefore = menu.parent ? menu.parent.Window.activeFocusItem : null;
        // A control keeps showing its focus frame only for a keyboard reason.
        _focusReasonBefore = _focusBefore && _focusBefore.focusReason !== undefined
                ? _focusBefore.focusReason : Qt.OtherFocusReason;
    }
    onClosed: {
        if (_focusBefore && _focusBefore.visible)
            _focusBefore.forceActiveFocus(_focusReasonBefore);
        _focusBefore = null;
    }
}
