import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// The frame of the three tabs. Each branch keeps its own navigator alive while
// another tab is shown; a branch builds its screen the first time it is shown.
Page {
    id: shell

    readonly property var navTheme: Theme.theme.navigationBar
    readonly property alias branchViews: branchRepeater

    function _onTap(index) {
        Router.goBranch(index, index === Router.currentBranch);
    }

    background: Rectangle { color: Theme.theme.colors.screenBackground }

    StackLayout {
        anchors.fill: parent
        currentIndex: Router.currentBranch

        Repeater {
            id: branchRepeater
            model: Router.branches

            Loader {
                objectName: "branch" + index
                required property var modelData
                required property int index
                property bool shown: Router.currentBranch === index
                active: shown || item !== null
                sourceComponent: StackView {
                    initialItem: modelData.page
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

                delegate: AbstractButton {
                    id: tab
                    required property var modelData
                    required property int index
                    readonly property bool selected: Router.currentBranch === index

                    objectName: "tab" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Accessible.name: modelData.label
                    onClicked: shell._onTap(index)

                    contentItem: Column {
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
                        }
                    }
                    background: Item {}
                }
            }
        }
    }
}
