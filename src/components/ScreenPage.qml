import QtQuick
import QtQuick.Controls.Basic
import Pelkora

// A screen with a title bar. Pushed screens show the back control.
Page {
    id: page

    property bool pushed: true
    property alias titleActions: titleBar.actions

    background: Rectangle { color: Theme.theme.colors.screenBackground }
    header: TitleBar {
        id: titleBar
        title: page.title
        showBack: page.pushed
    }
}
