import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Pelkora

// 设置 → 个人词典: the user's terms, the ways they are misheard, and how often
// each replaced a recognised text. Everything shown is read from the state.
ScreenPage {
    id: page
    objectName: "dictionaryPage"
    title: "个人词典"
    pushed: true

    property alias pageState: dictionary

    DictionaryPageState {
        id: dictionary
        onMessage: text => toast.show(text)
    }

    component MutedText: Text {
        Layout.fillWidth: true
        color: Theme.mutedInk
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    FileDialog {
        id: importDialog
        title: "导入词典"
        fileMode: FileDialog.OpenFile
        nameFilters: ["文本文件 (*.txt *.tsv)", "所有文件 (*)"]
        onAccepted: dictionary.importFrom(selectedFile)
    }
    FileDialog {
        id: exportDialog
        title: "导出词典"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "txt"
        nameFilters: ["文本文件 (*.txt)"]
        onAccepted: dictionary.exportTo(selectedFile)
    }

    Flickable {
        id: scroller
        objectName: "dictionaryScroller"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 24
            width: scroller.width - 40
            spacing: 16

            Text {
                objectName: "unavailable"
                Layout.fillWidth: true
                visible: text.length > 0
                text: dictionary.unavailable
                color: Theme.danger
                font.pixelSize: 14
                font.weight: 600
                wrapMode: Text.Wrap
            }

            SectionCard {
                enabled: dictionary.unavailable.length === 0
                MutedText {
                    text: "识别结果里出现的误识写法会换成词典里的写法；中文词条还会按拼音读音匹配（单字和过于常见的读音除外），英文词条不分大小写并按词典的写法改正。词条也会交给识别和润色，帮助它们写对。"
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    ThemedButton {
                        objectName: "addEntry"
                        iconName: "add"
                        text: "添加词条"
                        enabled: !dictionary.busy
                        Accessible.name: text
                        onClicked: dictionary.startAdd("", "")
                    }
                    ThemedButton {
                        objectName: "importEntries"
                        primary: false
                        iconName: "file_upload"
                        text: "导入"
                        enabled: !dictionary.busy
                        Accessible.name: "从文本文件导入词典"
                        onClicked: importDialog.open()
                    }
                    ThemedButton {
                        objectName: "exportEntries"
                        primary: false
                        iconName: "file_download"
                        text: "导出"
                        enabled: !dictionary.busy && dictionary.total > 0
                        opacity: enabled ? 1 : 0.5
                        Accessible.name: "把词典导出为文本文件"
                        onClicked: exportDialog.open()
                    }
                    Item { Layout.fillWidth: true }
                }
                MutedText {
                    text: "文件格式：UTF-8 文本，每行一个词条，误识写法跟在制表符后面。"
                    font.pixelSize: 12
                }
                Text {
                    objectName: "importReport"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: dictionary.importReport
                    color: Theme.danger
                    font.pixelSize: 13
                    font.weight: 600
                    wrapMode: Text.Wrap
                }
            }

            // The editor, for a new entry or the one being edited.
            SectionCard {
                objectName: "entryEditor"
                visible: dictionary.editorOpen
                Text {
                    text: dictionary.editingTerm.length > 0 ? "编辑词条" : "添加词条"
                    color: Theme.ink
                    font.pixelSize: 17
                    font.weight: Font.Black
                }
                InputLine {
                    id: termField
                    objectName: "termField"
                    Layout.fillWidth: true
                    text: dictionary.draftTerm
                    placeholderText: "词条，例如：钉钉"
                    Accessible.name: "词条"
                    onAccepted: saveButton.clicked()
                }
                InputLine {
                    id: heardField
                    objectName: "heardField"
                    Layout.fillWidth: true
                    text: dictionary.draftHeard
                    placeholderText: "常被识别成（可选，用逗号分隔），例如：丁丁"
                    Accessible.name: "常被识别成的写法，用逗号分隔"
                    onAccepted: saveButton.clicked()
                }
                CheckBox {
                    id: exactBox
                    objectName: "exactOnly"
                    text: "仅精确替换（不按读音匹配）"
                    checked: dictionary.draftExactOnly
                    font.pixelSize: 14
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: text
                    FocusFrame { shown: exactBox.visualFocus }
                }
                Text {
                    objectName: "editorError"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: dictionary.editorError
                    color: Theme.danger
                    font.pixelSize: 13
                    font.weight: 600
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    spacing: 10
                    ThemedButton {
                        id: saveButton
                        objectName: "saveEntry"
                        iconName: "save"
                        text: "保存"
                        busy: dictionary.busy
                        enabled: !dictionary.busy
                        Accessible.name: "保存词条"
                        onClicked: dictionary.save(termField.text, heardField.text, exactBox.checked)
                    }
                    ThemedButton {
                        objectName: "cancelEntry"
                        primary: false
                        text: "取消"
                        Accessible.name: "取消编辑"
                        onClicked: dictionary.cancelEdit()
                    }
                }
                // The editor takes the focus when it opens.
                onVisibleChanged: if (visible) termField.forceActiveFocus()
            }

            SectionCard {
                objectName: "entryList"
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        text: "词条（共 " + dictionary.total + " 条）"
                        color: Theme.ink
                        font.pixelSize: 17
                        font.weight: Font.Black
                    }
                }
                InputLine {
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "搜索词条或误识写法"
                    Accessible.name: "搜索词典"
                    onTextEdited: dictionary.query = text
                }
                MutedText {
                    objectName: "emptyList"
                    visible: dictionary.rows.length === 0
                    text: dictionary.total === 0 ? "词典还是空的。添加常用的人名、产品名和术语，口述时就能写对。" : "没有匹配的词条。"
                }
                Repeater {
                    objectName: "entryRows"
                    model: dictionary.rows
                    RowLayout {
                        id: row
                        required property var modelData
                        objectName: "entryRow"
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.term
                                color: Theme.ink
                                font.pixelSize: 16
                                font.weight: 800
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                text: (row.modelData.heard.length > 0 ? "误识：" + row.modelData.heard + " · " : "")
                                      + (row.modelData.exactOnly ? "仅精确 · " : "")
                                      + "已替换 " + row.modelData.fired + " 次"
                                color: Theme.mutedInk
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                        IconButton {
                            objectName: "editEntry"
                            iconName: "edit"
                            tip: "编辑"
                            Accessible.name: "编辑 " + row.modelData.label
                            onClicked: dictionary.startEdit(row.modelData.term)
                        }
                        IconButton {
                            objectName: "deleteEntry"
                            iconName: "delete"
                            tip: "删除"
                            iconColor: Theme.danger
                            enabled: !dictionary.busy
                            Accessible.name: "删除 " + row.modelData.label
                            onClicked: dictionary.remove(row.modelData.term)
                        }
                    }
                }
            }
        }
    }

    TransientMessage {
        id: toast
        objectName: "dictionaryMessage"
    }
}
