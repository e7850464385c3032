import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// Explains the dictation path in four steps.
ScreenPage {
    id: page
    title: "工作原理"

    readonly property var steps: [
        { title: "1. 口述", text: "在本应用内按住麦克风说话，或装好语音模块后在任意应用按住说话键（默认右 Ctrl）说话，采集音频并上传。" },
        { title: "2. 语音识别", text: "识别服务（默认是本机的 pelkora-server）转成文本；识别为模拟结果时会明确标出。" },
        { title: "3. 智能润色", text: "LLM 去掉「嗯/那个」、合并自我纠正、自动标点排版。" },
        { title: "4. 复制", text: "将结果复制到剪贴板，由您粘贴到微信 / 钉钉 / 飞书 / WPS 等；语音模块运行时，在任意应用口述的结果直接写入光标处。" }
    ]

    scroller: list

    PageScroller {
        id: list
        objectName: "steps"
        anchors.fill: parent
        topPadding: 20
        bottomPadding: 20
        spacing: 18
        shadowRoom: Theme.cardShadowOffset

        Repeater {
            model: page.steps

            SectionCard {
                required property var modelData
                spacing: 8
                Text {
                    text: modelData.title
                    color: Theme.accentOrange
                    font.pixelSize: 16
                    font.weight: Font.Bold
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.text
                    color: Theme.mutedInk
                    font.pixelSize: 14
                    lineHeight: 1.5
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
