import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// The frame of the three tabs. Each branch keeps its own navigator alive while
// another tab is shown; a branch builds its screen the first time it is shown.
// The branch shown when the shell appears builds it at once, for the first
// frame; one opened later builds it over several frames, so that a long screen
// never holds the window up, and the tab shown before stays until it is there.
Page {
    id: shell

    // The frame around the tabs: the tab's own screen names what is shown.
    Accessible.role: Accessible.Pane
    Accessible.name: "Pelkora输入法"

    readonly property var navTheme: Theme.theme.navigationBar
    readonly property alias branchViews: branchRepeater
    // The branch on screen: the current one, once its screen is built.
    property int _shownBranch: -1
    property bool _complete: false
    Component.onCompleted: {
        _complete = true;
        _showCurrentBranch();
    }

    // The control that had the keyboard focus when a screen was pushed over
    // the shell gets it back when the shell is shown again.
    property Item _focusBeforeCover: null
    property bool _focusWasVisual: false

    function _onTap(index) {
        Router.goBranch(index, index === Router.currentBranch);
    }
    function _showCurrentBranch() {
        const loader = branchRepeater.itemAt(Router.currentBranch);
        if (!loader || !loader.ready)
            return;
        if (_shownBranch !== Router.currentBranch) {
            _shownBranch = Router.currentBranch;
            // At start-up too, the first Tab goes to the screen's first control.
            Qt.callLater(_focusCurrentBranch);
        }
    }
    // The shown tab's screen takes the keyboard focus.
    function _focusCurrentBranch() {
        const loader = branchRepeater.itemAt(Router.currentBranch);
        if (loader && loader.item && loader.item.currentItem)
            loader.item.currentItem.forceActiveFocus();
    }

    StackView.onDeactivating: {
        _focusBeforeCover = Window.activeFocusItem;
        _focusWasVisual = _focusBeforeCover !== null && _focusBeforeCover.visualFocus === true;
    }
    // Given back as the shell starts to show, and again once it is shown: the
    // navigator hands the focus back on its own in between, without the
    // reason that makes a control draw its focus frame.
    StackView.onActivating: Qt.callLater(_restoreFocus, false)
    StackView.onActivated: Qt.callLater(_restoreFocus, true)
    function _restoreFocus(done) {
        const control = _focusBeforeCover;
        if (done)
            _focusBeforeCover = null;
        if (!control) {
            if (!shell.Window.activeFocusItem)
                _focusCurrentBranch();
            return;
        }
        if (_focusWasVisual && !control.visualFocus) {
            // Taken and given again, so that the control hears the reason.
            control.focus = false;
            control.forceActiveFocus(Qt.TabFocusReason);
        } else if (!control.activeFocus) {
            control.forceActiveFocus();
        }
    }
    Connections {
        target: Router
        function onCurrentBranchChanged() { shell._showCurrentBranch(); }
    }

    // Ctrl+1, Ctrl+2, Ctrl+3 switch the tabs.
    Keys.onPressed: event => {
        const index = event.key - Qt.Key_1;
        if (event.modifiers === Qt.ControlModifier && index >= 0 && index < Router.branches.length) {
            event.accepted = true;
            Router.goBranch(index, false);
        }
    }

    background: Rectangle { color: Theme.theme.colors.screenBackground }

    StackLayout {
        anchors.fill: parent
        currentIndex: shell._shownBranch

        Repeater {
            id: branchRepeater
            model: Router.branches

            Loader {
                objectName: "branch" + index
                required property var modelData
                required property int index
                property bool shown: Router.currentBranch === index
                /// Its screen is built.
                readonly property bool ready: item !== null && item.depth > 0
                active: shown || item !== null
                onReadyChanged: if (ready && shown) shell._showCurrentBranch()
                sourceComponent: StackView {
                    id: navigator
                    Component.onCompleted: {
                        if (shell._complete)
                            _build(Qt.createComponent(modelData.page, Component.Asynchronous, navigator));
                        else
                            push(modelData.page, {}, StackView.Immediate);
                    }
                    // Loaded without blocking, then made a few objects per frame.
                    function _build(screen) {
                        if (screen.status === Component.Loading) {
                            screen.statusChanged.connect(() => _build(screen));
                            return;
                        }
                        if (screen.status !== Component.Ready) {
                            console.warn(screen.errorString());
                            return;
                        }
                        const making = screen.incubateObject(navigator, {}, Qt.Asynchronous);
                        const place = () => {
                            if (making.status === Component.Ready)
                                push(making.object, {}, StackView.Immediate);
                            else if (making.status === Component.Error)
                                console.warn(screen.errorString());
                        };
                        if (making.status === Component.Loading)
                            making.onStatusChanged = place;
                        else
                            place();
                    }
                    Connections {
                        target: Router
                        function onBranchReset(branch) {
                            if (branch === index)
                                pop(null);
                        }
                    }
                }
            }
        }
    }

    footer: Rectangle {
        Accessible.role: Accessible.PageTabList
        Accessible.name: "导航"
        implicitHeight: shell.navTheme.height + Theme.mainOutline
        color: shell.navTheme.background

        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: Theme.mainOutline
            color: Theme.ink
        }

        RowLayout {
            anchors { fill: parent; topMargin: Theme.mainOutline }
            spacing: 0

            Repeater {
                model: Router.branches

                // Not a Control: a Control gives itself the button role when
                // screen readers start, and these are tabs.
                delegate: Item {
                    id: tab
                    required property var modelData
                    required property int index
                    readonly property bool selected: Router.currentBranch === index

                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Column {
                        anchors.fill: parent
                        spacing: 4
                        topPadding: 8

                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 56
                            height: 30
                            color: tab.selected ? shell.navTheme.indicator : "transparent"
                            border.color: tab.selected ? Theme.ink : "transparent"
                            border.width: Theme.lightOutline

                            Icon {
                                anchors.centerIn: parent
                                name: tab.selected ? tab.modelData.selectedIcon : tab.modelData.icon
                                outlined: !tab.selected && tab.modelData.icon === tab.modelData.selectedIcon
                                size: shell.navTheme.iconSize
                                tint: tab.selected ? shell.navTheme.selectedIcon : shell.navTheme.icon
                            }
                        }

                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            readonly property var labelStyle: tab.selected ? shell.navTheme.selectedLabel
                                                                           : shell.navTheme.label
                            text: tab.modelData.label
                            color: labelStyle.color
                            font.pixelSize: labelStyle.size
                            font.weight: labelStyle.weight
                            Accessible.ignored: true
                        }
                    }

                    TapArea {
                        objectName: "tab" + tab.index
                        name: tab.modelData.label
                        description: "Ctrl+" + (tab.index + 1)
                        focusInset: 2 * (Theme.focusGap + Theme.focusOutline)
                        Accessible.role: Accessible.PageTab
                        Accessible.checkable: true
                        Accessible.checked: tab.selected
                        onTapped: shell._onTap(tab.index)
                    }
                }
            }
        }
    }
}
