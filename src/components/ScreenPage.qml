import QtQuick
import QtQuick.Controls.Basic
import Pelkora
import "screen_focus.js" as ScreenFocus

// A screen with a title bar. Pushed screens show the back control. A screen
// takes the keyboard focus when it is shown, so its keys work at once and Tab
// starts from its top; the arrow and page keys scroll `scroller`.
Page {
    id: page

    property bool pushed: true
    property alias titleActions: titleBar.actions
    property PageScroller scroller: null

    background: Rectangle { color: Theme.theme.colors.screenBackground }
    header: TitleBar {
        id: titleBar
        title: page.title
        showBack: page.pushed
    }

    // Not when it is built in a tab the user has already left.
    StackView.onActivated: if (visible) forceActiveFocus()
    Accessible.role: Accessible.Pane
    Accessible.name: title
    Keys.onPressed: event => {
        if (page.scroller)
            page.scroller.scrollKey(event);
    }
    Keys.onTabPressed: event => ScreenFocus.enterScreen(page, Window.activeFocusItem, event)
}
