import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// A screen's scrolling column. On a wide window the column keeps a readable
// width (Theme.maxContentWidth) and stands centred. The control that takes
// the keyboard focus is scrolled into view, and the arrow and page keys
// scroll. The scroll position survives the screen being covered: a hidden
// layout measures nothing, which would pull the position back.
Flickable {
    id: scroller

    default property alias content: column.data
    property alias spacing: column.spacing
    property real sideMargin: 20
    property real topPadding: 24
    property real bottomPadding: 24
    // Room on the right for the cards' hard shadow inside the margin.
    property real shadowRoom: 0
    readonly property alias column: column
    property real _keptY: 0
    property bool _adjusting: false
    property real _knownHeight: 0
    property real _knownContentHeight: 0

    function reveal(item) {
        if (!item || !scroller.visible || height <= 0)
            return;
        let inside = item;
        while (inside && inside !== column)
            inside = inside.parent;
        if (!inside)
            return;
        const area = item.mapToItem(scroller.contentItem, 0, 0, item.width, item.height);
        const margin = 16;
        if (area.y - margin < contentY)
            contentY = Math.max(0, area.y - margin);
        else if (area.y + area.height + margin > contentY + height)
            contentY = Math.max(0, Math.min(contentHeight - height, area.y + area.height + margin - height));
    }
    function scrollBy(dy) {
        contentY = Math.max(0, Math.min(Math.max(0, contentHeight - height), contentY + dy));
    }

    // The arrow, page and Home/End keys, when nothing focused took them.
    function scrollKey(event) {
        const page = Math.max(48, height - 48);
        switch (event.key) {
        case Qt.Key_Down: scrollBy(48); break;
        case Qt.Key_Up: scrollBy(-48); break;
        case Qt.Key_PageDown: scrollBy(page); break;
        case Qt.Key_PageUp: scrollBy(-page); break;
        case Qt.Key_Home: contentY = 0; break;
        case Qt.Key_End: scrollBy(contentHeight); break;
        default: return;
        }
        event.accepted = true;
    }

    contentHeight: column.implicitHeight + topPadding + bottomPadding
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: AppScrollBar {}

    // The position the user chose is kept apart from what the Flickable
    // makes of it: hidden, a screen's frame drops its title and tab bars and
    // the column measures nothing, and the Flickable pulls the position into
    // those bounds. Whenever the sizes change, the chosen position is applied
    // again as far as the new bounds allow.
    onContentYChanged: {
        if (!_adjusting && height === _knownHeight && contentHeight === _knownContentHeight)
            _keptY = contentY;
    }
    onHeightChanged: _sizesChanged()
    onContentHeightChanged: _sizesChanged()
    function _sizesChanged() {
        _knownHeight = height;
        _knownContentHeight = contentHeight;
        _adjusting = true;
        contentY = Math.max(0, Math.min(_keptY, contentHeight - height));
        _adjusting = false;
    }

    Connections {
        target: scroller.Window.window
        function onActiveFocusItemChanged() {
            scroller.reveal(scroller.Window.activeFocusItem);
        }
    }

    ColumnLayout {
        id: column
        width: Math.min(scroller.width - 2 * scroller.sideMargin, Theme.maxContentWidth) - scroller.shadowRoom
        x: Math.max(scroller.sideMargin, (scroller.width - width - scroller.shadowRoom) / 2)
        y: scroller.topPadding
    }
}
