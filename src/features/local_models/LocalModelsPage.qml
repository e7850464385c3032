import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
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

    Flickable {
        id: scroller
        objectName: "localModelsScroller"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 24
            width: scroller.width - 40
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
                objectName: "listError"
                visible: text.length > 0
                text: models.errorText
                color: Theme.danger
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
                        model: models.mirrors
                        ThemedButton {
                            required property int index
                            required property var modelData
                            objectName: "mirror" + index
                            primary: index === models.mirrorIndex
                            text: modelData.label
                            Accessible.name: "下载来源：" + modelData.label
                            Accessible.checkable: true
                            Accessible.checked: index === models.mirrorIndex
                            onClicked: models.chooseMirror(index)
                        }
                    }
                }
            }

            Repeater {
                objectName: "modelCards"
                model: models.models
                SectionCard {
                    id: card
                    required property int index
                    required property var modelData
                    objectName: "modelCard_" + modelData.name
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.title + "，" + modelData.stateText

                    RowLayout {
                        Layout.fillWidth: true
                        Heading {
                            Layout.fillWidth: true
                            text: card.modelData.title
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "stateText"
                            text: card.modelData.stateText
                            color: card.modelData.state === "active" ? Theme.accentOrange : Theme.ink
                            font.pixelSize: 14
                            font.weight: 800
                        }
                    }
                    MutedText {
                        text: card.modelData.languages + " · " + card.modelData.sizeText
                    }
                    LevelBar {
                        objectName: "progressBar"
                        Layout.fillWidth: true
                        visible: card.modelData.progressText.length > 0
                        level: card.modelData.progress
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: "下载进度 " + card.modelData.progressText
                    }
                    MutedText {
                        objectName: "progressText"
                        visible: text.length > 0
                        text: [card.modelData.progressText, card.modelData.rateText, card.modelData.timeLeftText]
                              .filter(part => part.length > 0).join(" · ")
                    }
                    MutedText {
                        objectName: "errorText"
                        visible: text.length > 0
                        text: card.modelData.errorText
                        color: Theme.danger
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        spacing: 10
                        ThemedButton {
                            objectName: "download"
                            visible: card.modelData.canDownload
                            iconName: "download"
                            text: card.modelData.downloadText
                            Accessible.name: text + " " + card.modelData.title
                            onClicked: models.download(card.modelData.name)
                        }
                        ThemedButton {
                            objectName: "pause"
                            visible: card.modelData.canPause
                            primary: false
                            iconName: "pause"
                            text: "暂停"
                            Accessible.name: "暂停下载 " + card.modelData.title
                            onClicked: models.pause(card.modelData.name)
                        }
                        ThemedButton {
                            objectName: "use"
                            visible: card.modelData.canUse
                            iconName: "check"
                            text: "使用"
                            Accessible.name: "使用 " + card.modelData.title
                            onClicked: models.use(card.modelData.name)
                        }
                        Item { Layout.fillWidth: true }
                        LinkButton {
                            objectName: "cancel"
                            visible: card.modelData.canCancel
                            text: "取消"
                            Accessible.name: "取消下载 " + card.modelData.title
                            onClicked: models.cancel(card.modelData.name)
                        }
                        LinkButton {
                            objectName: "remove"
                            visible: card.modelData.canRemove
                            text: "删除"
                            Accessible.name: "删除 " + card.modelData.title
                            onClicked: {
                                removeDialog.modelName = card.modelData.name
                                removeDialog.question = card.modelData.removeQuestion
                                removeDialog.open()
                            }
                        }
                    }
                }
            }
        }
    }

    // Removing asks first and says how much space it frees.
    Dialog {
        id: removeDialog
        objectName: "removeDialog"
        property string modelName
        property string question
        parent: T.Overlay.overlay
        focus: true
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 360, 360)
        modal: true
        padding: 20
        onAccepted: models.remove(modelName)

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
            text: "删除模型？"
            color: Theme.ink
            font.pixelSize: 18
            font.weight: Font.Black
        }
        contentItem: Text {
            objectName: "removeQuestion"
            text: removeDialog.question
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
                    objectName: "removeCancel"
                    text: "取消"
                    onClicked: removeDialog.reject()
                }
                ThemedButton {
                    objectName: "removeConfirm"
                    text: "删除"
                    onClicked: removeDialog.accept()
                }
            }
        }
    }

    TransientMessage {
        id: toast
        objectName: "localModelsMessage"
    }
}
