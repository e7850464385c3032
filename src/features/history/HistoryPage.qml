import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Pelkora

// The history tab: every stored item newest first. A card swiped toward the
// leading edge is deleted; the title bar clears everything or reloads.
ScreenPage {
    id: page
    title: "历史记录"
    pushed: false

    property alias pageState: history
    // Read once for every card.
    readonly property var chipTheme: Theme.theme.chip
    readonly property var cardDecoration: Theme.cardDecoration(false)

    titleActions: [
        IconButton {
            objectName: "clearHistory"
            iconName: "delete_sweep"
            tip: "清空本地"
            onClicked: clearDialog.open()
        },
        IconButton {
            objectName: "refreshHistory"
            iconName: "refresh"
            Accessible.name: "刷新"
            onClicked: history.refresh()
        }
    ]

    HistoryPageState {
        id: history
        onCopied: message => toast.show(message)
        onMessage: text => toast.show(text)
    }

    // The card deleted last comes back with 撤销 or Ctrl+Z, for five seconds.
    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: history.undoOffered
        onActivated: history.undoRemove()
    }

    // The menu of one card: 复制结果 / 复制原文 / 删除. Opened by a right click
    // on the card, or by the context-menu key on the focused card.
    function openCardMenu(card, x, y) {
        cardMenu.card = card;
        cardMenu.popup(card, x, y);
    }

    BusyIndicator {
        objectName: "historyProgress"
        anchors.centerIn: parent
        visible: history.body === HistoryPageState.Progress
        running: visible
    }

    Text {
        objectName: "historyError"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: history.body === HistoryPageState.Failed
        horizontalAlignment: Text.AlignHCenter
        text: history.errorText
        color: Theme.danger
        font.pixelSize: 15
        wrapMode: Text.Wrap
    }

    Column {
        objectName: "historyEmpty"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: history.body === HistoryPageState.Empty
        spacing: 6
        Repeater {
            model: ["暂无记录", "完成一次口述后将保存在本机，刷新后仍在。"]
            Text {
                required property string modelData
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: modelData
                color: Theme.mutedInk
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
        }
    }

    // The cards take Tab as one list: the arrow keys move between them, Delete
    // deletes the focused one, the context-menu key opens its menu.
    ListView {
        id: list
        objectName: "historyList"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, Theme.maxContentWidth)
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: true
        Accessible.role: Accessible.List
        Accessible.name: "历史记录列表"
        Keys.onDeletePressed: event => {
            if (currentItem) {
                event.accepted = true;
                history.remove(currentItem.itemId);
            }
        }
        Keys.onPressed: event => {
            const menuKey = event.key === Qt.Key_Menu
                            || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier);
            if (menuKey && currentItem) {
                event.accepted = true;
                page.openCardMenu(currentItem, 16, currentItem.height / 2);
            }
        }
        topMargin: 16
        bottomMargin: 16
        visible: history.body === HistoryPageState.List
        clip: true
        spacing: 10
        boundsBehavior: Flickable.StopAtBounds
        model: history.model
        reuseItems: true
        ScrollBar.vertical: AppScrollBar {}

        delegate: SwipeDelegate {
            id: card

            required property int index
            required property string itemId
            required property string modeLabel
            required property string timeText
            required property string resultText
            required property string rawText

            objectName: "historyCard_" + itemId
            width: ListView.view.width
            padding: 16
            hoverEnabled: false
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.ListItem
            Accessible.name: modeLabel + " " + timeText + "：" + resultText
            Accessible.description: rawText
            Accessible.selected: ListView.isCurrentItem
            // A card taken from the pool may have been swiped away before: it
            // comes back closed at once, without the closing animation.
            ListView.onReused: {
                const transition = swipe.transition;
                swipe.transition = null;
                swipe.close();
                swipe.transition = transition;
            }

            contentItem: Column {
                spacing: 8

                Item {
                    width: parent.width
                    height: Math.max(chip.height, time.height)

                    Rectangle {
                        id: chip
                        anchors.verticalCenter: parent.verticalCenter
                        // The theme's chip padding (8 at each side) is a QMarginsF, which
                        // QML cannot read member by member.
                        width: modeText.implicitWidth + 16
                        height: modeText.implicitHeight + 4
                        color: page.chipTheme.background
                        border.color: page.chipTheme.borderColor
                        border.width: page.chipTheme.borderWidth
                        Text {
                            id: modeText
                            anchors.centerIn: parent
                            text: card.modeLabel
                            color: page.chipTheme.label.color
                            font.pixelSize: page.chipTheme.label.size
                            font.weight: page.chipTheme.label.weight
                        }
                    }
                    Text {
                        id: time
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.timeText
                        color: Theme.mutedInk
                        font.pixelSize: 12
                    }
                }

                Text {
                    width: parent.width
                    text: card.resultText
                    color: Theme.ink
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }

                Text {
                    width: parent.width
                    text: card.rawText
                    color: Theme.mutedInk
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }

            background: ShadowBox {
                fill: page.cardDecoration.fill
                borderColor: page.cardDecoration.borderColor
                borderWidth: page.cardDecoration.borderWidth
                radius: page.cardDecoration.radius
                shadow: page.cardDecoration.hasShadow
            }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: eventPoint => {
                    list.currentIndex = card.index;
                    page.openCardMenu(card, eventPoint.position.x, eventPoint.position.y);
                }
            }
            // Inside the card's border, a gap away from it: the list clips
            // what lies beyond the card, and on the accent border itself
            // the frame would not show.
            FocusFrame {
                shown: card.ListView.isCurrentItem && list.activeFocus
                inset: page.cardDecoration.borderWidth + 2 * Theme.focusGap + Theme.focusOutline
                z: 100
            }

            // Only a swipe toward the leading edge exists: it uncovers this.
            swipe.right: Rectangle {
                objectName: "deleteBackground"
                width: card.width
                height: card.height
                color: Theme.danger
                Icon {
                    anchors.right: parent.right
                    anchors.rightMargin: 24
                    anchors.verticalCenter: parent.verticalCenter
                    name: "delete"
                    size: 28
                    tint: Theme.white
                }
            }
            swipe.onCompleted: history.remove(itemId)
        }
    }

    ContextMenu {
        id: cardMenu
        objectName: "cardMenu"
        property Item card: null

        ContextMenuItem {
            objectName: "menuCopyResult"
            text: "复制结果"
            enabled: cardMenu.card !== null && cardMenu.card.resultText.trim().length > 0
            onTriggered: history.copy("结果", cardMenu.card.resultText)
        }
        ContextMenuItem {
            objectName: "menuCopyRaw"
            text: "复制原文"
            enabled: cardMenu.card !== null && cardMenu.card.rawText.trim().length > 0
            onTriggered: history.copy("原文", cardMenu.card.rawText)
        }
        ContextMenuItem {
            objectName: "menuDelete"
            text: "删除"
            onTriggered: history.remove(cardMenu.card.itemId)
        }
        // The list takes the focus back, on its card.
        onClosed: list.forceActiveFocus()
    }

    Rectangle {
        objectName: "undoBar"
        visible: history.undoOffered
        z: 101
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 32, undoRow.implicitWidth + 24)
        height: undoRow.implicitHeight + 12
        color: Theme.theme.message.background
        radius: Theme.theme.message.radius
        Accessible.role: Accessible.AlertMessage
        Accessible.name: "已删除一条记录"

        Row {
            id: undoRow
            anchors.centerIn: parent
            spacing: 12
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "已删除一条记录"
                color: Theme.theme.message.text
                font.pixelSize: 14
                Accessible.ignored: true
            }
            LinkButton {
                objectName: "undoDelete"
                text: "撤销"
                onClicked: history.undoRemove()
            }
        }
    }

    TransientMessage {
        id: toast
        objectName: "historyMessage"
    }

    Dialog {
        id: clearDialog
        objectName: "clearDialog"
        parent: T.Overlay.overlay
        focus: true
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 360, 360)
        modal: true
        padding: 20
        onAccepted: history.clear()

        background: ShadowBox {
            fill: Theme.white
            borderColor: Theme.ink
            borderWidth: Theme.mainOutline
            shadowOffset: 8
        }

        header: Text {
            leftPadding: 20
            rightPadding: 20
            topPadding: 20
            text: "清空历史？"
            color: Theme.ink
            font.pixelSize: 18
            font.weight: Font.Black
        }

        contentItem: Text {
            text: "将删除本机全部历史记录（不可恢复）。"
            color: Theme.ink
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }

        footer: Item {
            implicitHeight: buttons.implicitHeight + 20
            RowLayout {
                id: buttons
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                spacing: 8
                Item { Layout.fillWidth: true }
                LinkButton {
                    objectName: "clearCancel"
                    text: "取消"
                    onClicked: clearDialog.reject()
                }
                ThemedButton {
                    objectName: "clearConfirm"
                    text: "清空"
                    onClicked: clearDialog.accept()
                }
            }
        }
    }
}
