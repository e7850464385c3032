import QtQuick
import QtQuick.Layouts
import Pelkora

// Rewrites a text by an instruction in words.
TextToolPage {
    id: page
    title: "说话编辑"
    tool: SpeakEditPageState { id: rewrite }
    actionLabel: "按指令改写"
    busyLabel: "处理中…"
    actionIcon: rewrite.busy ? "" : "record_voice_over"
    resultTitle: "改写结果"
    resultColor: "#7C5CFC"

    Text {
        text: "选中文本"
        color: Theme.ink
        font.pixelSize: 14
        font.weight: Font.Bold
    }
    InputArea {
        objectName: "selectedText"
        Layout.fillWidth: true
        visibleLines: 4
        accessibleName: "选中文本"
        enabled: !rewrite.busy
        text: rewrite.selectedText
        onTextChanged: rewrite.selectedText = text
    }
    Text {
        Layout.topMargin: 6
        text: "改写指令（语音转写或手输）"
        color: Theme.ink
        font.pixelSize: 14
        font.weight: Font.Bold
    }
    InputLine {
        objectName: "instruction"
        Layout.fillWidth: true
        enabled: !rewrite.busy
        placeholderText: "例如：缩短一点 / 改成正式语气 / 翻译成英文"
        Accessible.name: "改写指令"
        Accessible.description: placeholderText
        text: rewrite.instruction
        onTextChanged: rewrite.instruction = text
    }
}
