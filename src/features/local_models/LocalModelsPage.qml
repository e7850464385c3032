import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// 设置 → 离线识别模型: a card per model with its state and what can be done
// with it, the mirror to download from, and what recognises now. Everything
// shown is read from the state.
ScreenPage {
    id: page
    objectName: "localModelsPage"
    title: "离线识别模型"
    pushed: true

    property alias pageState: models

    LocalModelsPageState {
        id: models
        onMessage: text => toast.show(text)
    }

    component Heading: Text {
        color: Theme.ink
        font.pixelSize: 17
        font.weight: Font.Black
    }

    component MutedText: Text {
        Layout.fillWidth: true
        color: Theme.mutedInk
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    scroller: scroller

    PageScroller {
        id: scroller
        objectName: "localModelsScroller"
        anchors.fill: parent
        spacing: 20

        MutedText {
            objectName: "recognizerText"
            text: models.recognizerText
            color: models.simulated ? Theme.accentOrange : Theme.ink
            font.weight: 600
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        MutedText {
            objectName: "loadingText"
            visible: models.loading
            text: "正在读取模型列表…"
        }
        MutedText {
            objectName: "listError"
            visible: text.length > 0
            text: models.errorText
            color: Theme.danger
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        ThemedButton {
            objectName: "retryList"
            visible: models.errorText.length > 0
            primary: false
            iconName: "refresh"
            text: "重试"
            Accessible.name: "重新读取模型列表"
            onClicked: models.refresh()
        }

        // The mirror: 自动 or one named, kept by the backend.
        SectionCard {
            objectName: "mirrorCard"
            visible: models.mirrors.length > 1
            Heading { text: "下载来源" }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: models.mirrorList
                    ThemedButton {
                        required property int index
                        required property var entry
                        objectName: "mirror" + index
                        primary: index === models.mirrorIndex
                        text: entry.label
                        Accessible.name: "下载来源：" + entry.label
                        Accessible.checkable: true
                        Accessible.checked: index === models.mirrorIndex
                        onClicked: models.chooseMirror(index)
                    }
                }
            }
        }

        // Rows change in place as a download moves on: the card whose button
        // has the keyboard focus stays.
        Repeater {
            objectName: "modelCards"
            model: models.cardList
            SectionCard {
                id: card
                required property int index
                required property var entry
                objectName: "modelCard_" + entry.name
                Layout.fillWidth: true
                Accessible.role: Accessible.Grouping
                Accessible.name: entry.title + "，" + entry.stateText

                // An action pressed from the keyboard swaps the card's buttons
                // (下载 → 暂停 → 继续下载 …): the focus goes on to the main button
                // that appears instead of being lost with the one that went.
                property bool focusFollows: false
                function acted(button) { focusFollows = button.activeFocus }
                function appeared(button) {
                    if (button.visible && focusFollows) {
                        focusFollows = false
                        button.forceActiveFocus(Qt.OtherFocusReason)
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Heading {
                        Layout.fillWidth: true
                        text: card.entry.title
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "stateText"
                        text: card.entry.stateText
                        color: card.entry.state === "active" ? Theme.accentOrange : Theme.ink
                        font.pixelSize: 14
                        font.weight: 800
                    }
                }
                MutedText {
                    text: card.entry.languages + " · " + card.entry.sizeText
                }
                LevelBar {
                    objectName: "progressBar"
                    Layout.fillWidth: true
                    visible: card.entry.progressText.length > 0
                    level: card.entry.progress
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: "下载进度 " + card.entry.progressText
                }
                MutedText {
                    objectName: "progressText"
                    visible: text.length > 0
                    text: [card.entry.progressText, card.entry.rateText, card.entry.timeLeftText]
                          .filter(part => part.length > 0).join(" · ")
                }
                MutedText {
                    objectName: "errorText"
                    visible: text.length > 0
                    text: card.entry.errorText
                    color: Theme.danger
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 10
                    ThemedButton {
                        id: downloadButton
                        objectName: "download"
                        visible: card.entry.canDownload
                        iconName: "download"
                        text: card.entry.downloadText
                        Accessible.name: text + " " + card.entry.title
                        onClicked: {
                            card.acted(downloadButton)
                            models.download(card.entry.name)
                        }
                        onVisibleChanged: card.appeared(downloadButton)
                    }
                    ThemedButton {
                        id: pauseButton
                        objectName: "pause"
                        visible: card.entry.canPause
                        primary: false
                        iconName: "pause"
                        text: "暂停"
                        Accessible.name: "暂停下载 " + card.entry.title
                        onClicked: {
                            card.acted(pauseButton)
                            models.pause(card.entry.name)
                        }
                        onVisibleChanged: card.appeared(pauseButton)
                    }
                    ThemedButton {
                        id: useButton
                        objectName: "use"
                        visible: card.entry.canUse
                        iconName: "check"
                        text: "使用"
                        Accessible.name: "使用 " + card.entry.title
                        onClicked: {
                            card.acted(useButton)
                            models.use(card.entry.name)
                        }
                        onVisibleChanged: card.appeared(useButton)
                    }
                    Item { Layout.fillWidth: true }
                    LinkButton {
                        id: cancelButton
                        objectName: "cancel"
                        visible: card.entry.canCancel
                        text: "取消"
                        Accessible.name: "取消下载 " + card.entry.title
                        onClicked: {
                            card.acted(cancelButton)
                            models.cancel(card.entry.name)
                        }
                    }
                    LinkButton {
                        objectName: "remove"
                        visible: card.entry.canRemove
                        text: "删除"
                        Accessible.name: "删除 " + card.entry.title
                        onClicked: {
                            removeDialog.modelName = card.entry.name
                            removeDialog.question = card.entry.removeQuestion
                            removeDialog.open()
                        }
                    }
                }
            }
        }
    }

    // Removing asks first and says how much space it frees.
    ConfirmDialog {
        id: removeDialog
        objectName: "removeDialog"
        property string modelName
        heading: "删除模型？"
        confirmText: "删除"
        cancelName: "removeCancel"
        confirmName: "removeConfirm"
        onAccepted: models.remove(modelName)
    }

    TransientMessage {
        id: toast
        objectName: "localModelsMessage"
    }
}
