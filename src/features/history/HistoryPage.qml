import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// The history tab: every stored item newest first. A card swiped toward the
// leading edge is deleted; the title bar clears everything or reloads. Above
// the cards, a search (Ctrl+F focuses it, Esc clears it) and chips narrow
// the list to a mode and a period.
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
        onExported: message => toast.show(message)
        // Back to the card that was at the top when the search began.
        onSearchEnded: {
            const row = history.model.rowOf(list.placeBeforeSearch);
            if (row >= 0) {
                list.positionViewAtIndex(row, ListView.Beginning);
                const card = list.itemAtIndex(row);
                if (card)
                    list.contentY = card.y + list.offsetBeforeSearch;
            }
        }
        onSearchStarting: list.rememberPlace()
    }

    // The card deleted last comes back with 撤销 or Ctrl+Z, for five seconds.
    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: history.undoOffered
        onActivated: history.undoRemove()
    }

    // A chip of the search: a mode or a period, checked when it is the one shown.
    component FilterChip: AppButton {
        id: chip
        padding: 6
        leftPadding: 12
        rightPadding: 12
        font.pixelSize: 13
        font.weight: checked ? Font.Bold : Font.Normal
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: checked
        contentItem: Text {
            text: chip.text
            font: chip.font
            color: chip.checked ? Theme.white : Theme.ink
        }
        background: Rectangle {
            radius: height / 2
            color: chip.checked ? Theme.accentOrange : Theme.white
            border.color: chip.checked ? Theme.accentOrange : Theme.ink
            border.width: Theme.lightOutline
        }
    }

    Shortcut {
        sequence: StandardKey.Find
        enabled: page.visible
        onActivated: searchField.forceActiveFocus()
    }

    Column {
        id: searchBar
        objectName: "searchBar"
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        width: list.width
        spacing: 8

        InputLine {
            id: searchField
            objectName: "searchField"
            width: parent.width
            placeholderText: "搜索原文或结果（Ctrl+F）"
            Accessible.role: Accessible.EditableText
            Accessible.name: "搜索历史记录"
            text: history.query
            onTextEdited: history.query = text
            Keys.onEscapePressed: event => {
                event.accepted = text.length > 0;
                history.query = "";
            }
        }

        Flow {
            objectName: "modeChips"
            width: parent.width
            spacing: 6
            Repeater {
                model: [["口述", "dictation"], ["翻译", "translate"], ["说话编辑", "speak_edit"], ["录音", "recording"]]
                FilterChip {
                    required property var modelData
                    objectName: "modeChip_" + modelData[1]
                    text: modelData[0]
                    checked: history.mode === modelData[1]
                    // A second tap shows every mode again.
                    onClicked: history.mode = checked ? "" : modelData[1]
                }
            }
            Item { width: 10; height: 1 }
            Repeater {
                model: [["今天", HistoryPageState.Today], ["近 7 天", HistoryPageState.Week],
                        ["近 30 天", HistoryPageState.Month], ["全部", HistoryPageState.All]]
                FilterChip {
                    required property var modelData
                    objectName: "periodChip" + modelData[1]
                    text: modelData[0]
                    checked: history.period === modelData[1]
                    onClicked: history.period = modelData[1]
                }
            }
        }

        Item {
            width: parent.width
            height: exportButton.implicitHeight
            Text {
                objectName: "searchCount"
                anchors.verticalCenter: parent.verticalCenter
                visible: history.searching
                text: history.countText
                color: Theme.mutedInk
                font.pixelSize: 13
            }
            // Exports what the list shows: the search's result, or everything.
            LinkButton {
                id: exportButton
                objectName: "exportHistory"
                anchors.right: parent.right
                text: "导出…"
                enabled: !history.exporting && history.model.count > 0
                Accessible.name: "导出历史记录"
                // Opened leftward from its right edge: the button stands at the window's edge.
                onClicked: exportMenu.popup(exportButton, exportButton.width - exportMenu.width, exportButton.height)
            }
        }

        Rectangle {
            objectName: "exportProgress"
            visible: history.exporting
            width: parent.width
            height: 6
            color: Theme.peach
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "正在导出"
            Rectangle {
                width: parent.width * history.exportProgress
                height: parent.height
                color: Theme.accentOrange
            }
        }

        Text {
            objectName: "exportError"
            visible: history.exportError.length > 0
            width: parent.width
            text: history.exportError
            color: Theme.danger
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }

    ContextMenu {
        id: exportMenu
        objectName: "exportMenu"
        ContextMenuItem {
            objectName: "exportAs_md"
            text: "Markdown（按天分组）"
            onTriggered: history.exportAs("md")
        }
        ContextMenuItem {
            objectName: "exportAs_txt"
            text: "纯文本"
            onTriggered: history.exportAs("txt")
        }
        ContextMenuItem {
            objectName: "exportAs_csv"
            text: "CSV 表格"
            onTriggered: history.exportAs("csv")
        }
        ContextMenuItem {
            objectName: "exportAs_json"
            text: "JSON（原始记录）"
            onTriggered: history.exportAs("json")
        }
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

    Text {
        objectName: "historyNoMatch"
        anchors.centerIn: parent
        visible: history.body === HistoryPageState.NoMatch
        text: "没有找到匹配的记录"
        color: Theme.mutedInk
        font.pixelSize: 15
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
        anchors.top: searchBar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, Theme.maxContentWidth)
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: true
        Accessible.role: Accessible.List
        Accessible.name: "历史记录列表"

        // The card at the top before a search, and how far it was scrolled.
        property string placeBeforeSearch
        property real offsetBeforeSearch: 0
        function rememberPlace() {
            const row = indexAt(width / 2, contentY + topMargin);
            const top = row >= 0 ? itemAtIndex(row) : null;
            placeBeforeSearch = top ? top.itemId : "";
            offsetBeforeSearch = top ? contentY - top.y : 0;
        }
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
            required property string resultMarkup
            required property string rawMarkup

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
                    text: card.resultMarkup
                    textFormat: Text.StyledText
                    color: Theme.ink
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }

                Text {
                    width: parent.width
                    text: card.rawMarkup
                    textFormat: Text.StyledText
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

    ConfirmDialog {
        id: clearDialog
        objectName: "clearDialog"
        heading: "清空历史？"
        question: "将删除本机全部历史记录（不可恢复）。"
        confirmText: "清空"
        cancelName: "clearCancel"
        confirmName: "clearConfirm"
        onAccepted: history.clear()
    }
}
