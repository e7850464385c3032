import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora
import "../../components/screen_focus.js" as ScreenFocus

// The recording workbench: record or import audio, follow its processing and
// copy the transcript and the summary. Everything shown comes from the state.
Page {
    id: page

    property alias pageState: workbench
    // Widths available to the control row and the result row at which their
    // cards stand side by side.
    readonly property real controlRowBreakpoint: 520
    readonly property real resultRowBreakpoint: 640

    background: Rectangle { color: "#FFF8F1" }
    Accessible.role: Accessible.Pane
    Accessible.name: "AI录音"
    StackView.onActivated: forceActiveFocus()
    Keys.onPressed: event => scroller.scrollKey(event)
    Keys.onTabPressed: event => ScreenFocus.enterScreen(page, Window.activeFocusItem, event)

    WorkbenchPageState {
        id: workbench
        onCopied: message => toast.show(message)
    }

    // The start / stop card; the whole card is the tap target when it has an action.
    component StartRecordCard: BrutalCard {
        id: startCard
        property bool recording
        property bool busy
        property var tapAction: null

        padding: 18
        spacing: 10
        borderColor: Theme.ink
        fill: recording ? Theme.danger : Theme.accentOrange

        Rectangle {
            Layout.preferredWidth: 52
            Layout.preferredHeight: 52
            radius: 26
            color: Theme.white
            border.color: Theme.ink
            border.width: Theme.mainOutline
            Icon {
                anchors.centerIn: parent
                name: startCard.recording ? "stop" : "mic"
                size: 30
                tint: startCard.fill
            }
        }
        Text {
            Layout.fillWidth: true
            text: startCard.recording ? "结束并转写" : "开始录音"
            color: Theme.white
            font.pixelSize: 22
            font.weight: Font.Black
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: startCard.recording ? "再点一次停止 · 上传转写"
                                      : startCard.busy ? "处理中，请稍候…" : "点击开始 · AI 转写与纪要"
            color: Theme.white
            opacity: 0.9
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Item { Layout.fillHeight: true }

        TapArea {
            objectName: "startRecordTap"
            parent: startCard
            enabled: startCard.tapAction !== null
            name: startCard.recording ? "结束并转写" : "开始录音"
            description: startCard.recording ? "再点一次停止 · 上传转写"
                                             : startCard.busy ? "处理中，请稍候…" : "点击开始 · AI 转写与纪要"
            Accessible.pressed: startCard.recording
            onTapped: startCard.tapAction()
        }
    }

    // Dimmed as one picture when disabled: item by item at 45 %, the shadow
    // would show through the translucent face and grey it. The layer's item
    // reaches over the shadow, which lies outside the card's bounds.
    component ImportAudioCard: Item {
        id: importCard
        property var tapAction

        Layout.fillWidth: true
        implicitWidth: card.implicitWidth
        implicitHeight: card.implicitHeight
        opacity: enabled ? 1 : 0.45

        Item {
            width: importCard.width + card.decoration.shadowOffset
            height: importCard.height + card.decoration.shadowOffset
            layer.enabled: !importCard.enabled

            BrutalCard {
                id: card
                width: importCard.width
                height: importCard.height
                padding: 18
                spacing: 10
                borderColor: Theme.ink

                Icon {
                    name: "upload_file"
                    size: 40
                    tint: Theme.accentOrange
                }
                Text {
                    Layout.fillWidth: true
                    text: "导入音频"
                    color: Theme.ink
                    font.pixelSize: 20
                    font.weight: Font.Black
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: "支持 mp3 / wav / m4a"
                    color: Theme.mutedInk
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
                Item { Layout.fillHeight: true }
            }
        }

        TapArea {
            objectName: "importTap"
            name: "导入音频"
            description: "支持 mp3 / wav / m4a"
            onTapped: importCard.tapAction()
        }
    }

    // A bar 8 high: filled to `value`, or, when indeterminate, a running stripe.
    component ProgressStrip: Rectangle {
        id: strip
        property real value
        property bool indeterminate

        implicitHeight: 8
        color: Theme.peach
        clip: true

        Rectangle {
            objectName: "progressFill"
            visible: !strip.indeterminate
            width: strip.width * strip.value
            height: strip.height
            color: Theme.accentOrange
        }
        Rectangle {
            id: runner
            visible: strip.indeterminate
            width: strip.width * 0.35
            height: strip.height
            color: Theme.accentOrange
            NumberAnimation on x {
                running: strip.indeterminate && strip.visible
                from: -runner.width
                to: strip.width
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }

    component StatusCard: BrutalCard {
        id: statusCard
        property bool recording
        property bool busy
        property string status
        property string elapsed
        property real progress
        property var error: undefined // text, or undefined for none
        property string runName
        property var cancelAction: null
        property real level      // the microphone's live level while recording
        property bool unheard    // the microphone has heard nothing for a while
        // Set when the failed run's recording was kept: upload it again, or let it go.
        property var reuploadAction: null
        property var discardAction: null
        readonly property bool active: recording || busy

        padding: 16
        spacing: 8
        borderColor: Theme.ink
        shadow: false

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                Layout.alignment: Qt.AlignTop
                color: statusCard.recording ? Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.12) : Theme.peach
                border.color: Theme.ink
                border.width: Theme.lightOutline
                Icon {
                    anchors.centerIn: parent
                    name: statusCard.recording ? "stop" : statusCard.busy ? "hourglass_empty" : "graphic_eq"
                    size: 24
                    tint: statusCard.recording ? Theme.danger : Theme.accentOrange
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "statusHeadline"
                    Layout.fillWidth: true
                    // Read out by screen readers as the screen's status line.
                    Accessible.role: Accessible.StatusBar
                    Accessible.name: text
                    text: statusCard.recording ? "● 录音进行中…"
                                               : statusCard.busy ? "● 处理中…" : "● " + statusCard.status
                    color: statusCard.active ? Theme.accentOrange : Theme.ink
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "elapsedLarge"
                    visible: statusCard.recording
                    text: statusCard.elapsed
                    color: Theme.ink
                    font.pixelSize: 34
                    font.weight: Font.Black
                }
                Text {
                    visible: !statusCard.busy
                    Layout.fillWidth: true
                    text: statusCard.recording ? "正在聆听并准备转写" : "开始录音或导入音频文件"
                    color: Theme.mutedInk
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                LevelBar {
                    objectName: "levelBar"
                    visible: statusCard.recording
                    Layout.fillWidth: true
                    Layout.maximumWidth: 220
                    Layout.topMargin: 2
                    level: statusCard.level
                    tint: Theme.danger
                }
                Text {
                    objectName: "silenceHint"
                    visible: statusCard.recording && statusCard.unheard
                    Layout.fillWidth: true
                    text: "没有听到声音，请检查麦克风"
                    color: Theme.danger
                    font.pixelSize: 13
                    font.weight: 600
                    wrapMode: Text.Wrap
                }
            }

            ColumnLayout {
                objectName: "statusRightColumn"
                visible: statusCard.active
                Layout.preferredWidth: 110
                Layout.maximumWidth: 110
                Layout.alignment: Qt.AlignTop
                spacing: 6
                Text {
                    objectName: "progressTop"
                    Layout.alignment: Qt.AlignRight
                    text: statusCard.busy ? Math.round(statusCard.progress * 100) + "%" : statusCard.elapsed
                    color: Theme.accentOrange
                    font.pixelSize: 16
                    font.weight: Font.Black
                }
                ProgressStrip {
                    objectName: "progressBar"
                    Layout.fillWidth: true
                    indeterminate: !statusCard.busy
                    value: Math.min(1.0, Math.max(0.05, statusCard.progress))
                }
                Text {
                    objectName: "progressStatus"
                    visible: statusCard.busy
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: statusCard.status
                    color: Theme.mutedInk
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
        }

        Text {
            objectName: "runName"
            visible: statusCard.runName.length > 0
            Layout.fillWidth: true
            text: statusCard.runName
            color: Theme.mutedInk
            font.pixelSize: 12
            wrapMode: Text.WrapAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "errorLine"
            visible: statusCard.error !== undefined
            Layout.fillWidth: true
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            text: statusCard.error ?? ""
            color: Theme.danger
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        RowLayout {
            visible: statusCard.reuploadAction !== null
            spacing: 8
            ThemedButton {
                objectName: "reuploadButton"
                primary: false
                iconName: "refresh"
                text: "重新上传"
                onClicked: statusCard.reuploadAction()
            }
            LinkButton {
                objectName: "discardRecordingButton"
                text: "丢弃"
                onClicked: statusCard.discardAction()
            }
        }
        LinkButton {
            objectName: "cancelRecording"
            visible: statusCard.cancelAction !== null
            Layout.alignment: Qt.AlignLeft
            leftPadding: 0
            text: "取消录音"
            onClicked: statusCard.cancelAction()
        }
    }

    component ResultCard: BrutalCard {
        id: resultCard
        property string badge
        property string title
        property string subtitle
        property string body
        property string placeholder
        property var copyAction
        readonly property bool hasBody: body.trim().length > 0

        padding: 16
        spacing: 10
        borderColor: Theme.ink
        shadow: false

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                color: Theme.peach
                border.color: Theme.ink
                border.width: Theme.lightOutline
                Text {
                    anchors.centerIn: parent
                    text: resultCard.badge
                    color: Theme.accentOrange
                    font.pixelSize: 15
                    font.weight: Font.Black
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    text: resultCard.title
                    color: Theme.ink
                    font.pixelSize: 16
                    font.weight: Font.Bold
                }
                Text {
                    Layout.fillWidth: true
                    text: resultCard.subtitle
                    color: Theme.mutedInk
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
            AppButton {
                id: copyButton
                objectName: resultCard.objectName + "Copy"
                text: "复制"
                Accessible.name: "复制" + resultCard.title
                enabled: resultCard.hasBody
                padding: 6
                onClicked: resultCard.copyAction()
                contentItem: RowLayout {
                    spacing: 4
                    opacity: copyButton.enabled ? 1 : 0.4
                    Icon {
                        name: "content_copy"
                        size: 18
                        tint: Theme.accentOrange
                    }
                    Text {
                        text: copyButton.text
                        color: Theme.accentOrange
                        font.pixelSize: 14
                        font.weight: Font.Black
                    }
                }
                background: Rectangle {
                    color: Theme.accentOrange
                    opacity: copyButton.down ? 0.12 : 0
                }
            }
        }

        SelectableText {
            id: bodyText
            objectName: resultCard.objectName + "Body"
            Layout.fillWidth: true
            textFormat: TextEdit.RichText
            // Rich text only for the line height; the body itself is shown as plain text.
            text: "<div style=\"line-height:155%; white-space:pre-wrap\">"
                  + (resultCard.hasBody ? resultCard.body : resultCard.placeholder)
                      .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                  + "</div>"
            color: resultCard.hasBody ? Theme.ink : Theme.mutedInk
            font.pixelSize: 15
            font.weight: resultCard.hasBody ? Font.Medium : Font.Light
            Accessible.name: resultCard.title + "：" + (resultCard.hasBody ? resultCard.body : resultCard.placeholder)
        }
    }

    header: Rectangle {
        implicitHeight: 56
        color: Theme.theme.titleBar.background

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 12
            spacing: 8

            IconButton {
                objectName: "backButton"
                iconName: "arrow_back"
                iconColor: Theme.theme.titleBar.foreground
                tip: "返回"
                onClicked: Router.pop()
            }
            LogoMark {
                objectName: "workbenchLogo"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: 8
                shadow: false
            }
            // One line, cut at its end with an ellipsis when space runs out.
            Text {
                objectName: "titleLine"
                Layout.fillWidth: true
                textFormat: Text.StyledText
                text: "Pelkora输入法<font color=\"" + Theme.mutedInk + "\">&nbsp;&nbsp;·&nbsp;&nbsp;</font>"
                      + "<font color=\"" + Theme.accentOrange + "\"><b>AI录音</b></font>"
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.ink
                font.pixelSize: 17
                font.weight: Font.Bold
                Accessible.role: Accessible.TitleBar
                Accessible.name: "Pelkora输入法 · AI录音"
            }
            Rectangle {
                implicitWidth: tagLabel.implicitWidth + 14
                implicitHeight: tagLabel.implicitHeight + 6
                color: Theme.peach
                border.color: Theme.ink
                border.width: Theme.lightOutline
                Text {
                    id: tagLabel
                    anchors.centerIn: parent
                    text: "极简实用"
                    color: Theme.ink
                    font.pixelSize: 12
                    font.weight: Font.Bold
                }
            }
        }
    }

    PageScroller {
        id: scroller
        objectName: "workbenchScroller"
        anchors.fill: parent
        sideMargin: 16
        topPadding: 20
        bottomPadding: 20
        spacing: 16

        GridLayout {
            id: controlRow
            objectName: "controlRow"
            readonly property bool sideBySide: width >= page.controlRowBreakpoint
            Layout.fillWidth: true
            columns: sideBySide ? 2 : 1
            columnSpacing: 14
            rowSpacing: 14

            StartRecordCard {
                objectName: "startRecordCard"
                Layout.preferredWidth: controlRow.sideBySide ? (controlRow.width - controlRow.columnSpacing) * 3 / 5
                                                             : controlRow.width
                Layout.fillHeight: true
                recording: workbench.recording
                busy: workbench.busy
                tapAction: workbench.busy ? null
                                          : workbench.recording ? () => workbench.stopRecAndProcess()
                                                                : () => workbench.startRec()
            }
            ImportAudioCard {
                objectName: "importAudioCard"
                Layout.preferredWidth: controlRow.sideBySide ? (controlRow.width - controlRow.columnSpacing) * 2 / 5
                                                             : controlRow.width
                Layout.fillHeight: true
                enabled: !workbench.busy && !workbench.recording
                tapAction: () => workbench.importFile()
            }
        }

        StatusCard {
            objectName: "statusCard"
            recording: workbench.recording
            busy: workbench.busy
            status: workbench.status
            elapsed: workbench.elapsed
            progress: workbench.busyProgress
            error: workbench.hasError ? workbench.error : undefined
            runName: workbench.runName
            cancelAction: workbench.recording && !workbench.busy ? () => workbench.cancelRec() : null
            level: workbench.inputLevel.level
            unheard: workbench.inputLevel.silent
            reuploadAction: workbench.keptRecordingId.length > 0 && !workbench.busy && !workbench.recording
                            ? () => workbench.reupload(workbench.keptRecordingId) : null
            discardAction: () => workbench.discardRecording(workbench.keptRecordingId)

            PendingRecordingsList {
                objectName: "pendingRecordings"
                Layout.fillWidth: true
                Layout.topMargin: 4
                pending: workbench.pending
                retryText: "重新上传"
                actionsEnabled: !workbench.busy && !workbench.recording
                onRetry: id => workbench.reupload(id)
                onDiscard: id => workbench.discardRecording(id)
            }
        }

        GridLayout {
            id: resultRow
            objectName: "resultRow"
            readonly property bool sideBySide: width >= page.resultRowBreakpoint
            Layout.fillWidth: true
            columns: sideBySide ? 2 : 1
            columnSpacing: 14
            rowSpacing: 14

            ResultCard {
                objectName: "transcriptCard"
                Layout.preferredWidth: resultRow.sideBySide ? (resultRow.width - resultRow.columnSpacing) / 2
                                                            : resultRow.width
                Layout.alignment: Qt.AlignTop
                badge: "字"
                title: "逐字稿"
                subtitle: "逐字转写，完整记录"
                body: workbench.transcript
                placeholder: "（转写完成后显示）"
                copyAction: () => workbench.copy("逐字稿", workbench.transcript)
            }
            ResultCard {
                objectName: "summaryCard"
                Layout.preferredWidth: resultRow.sideBySide ? (resultRow.width - resultRow.columnSpacing) / 2
                                                            : resultRow.width
                Layout.alignment: Qt.AlignTop
                badge: "纪"
                title: "纪要"
                subtitle: "AI 提炼要点与待办"
                body: workbench.summary
                placeholder: "（纪要生成后显示）"
                copyAction: () => workbench.copy("纪要", workbench.summary)
            }
        }

        WorkbenchExportBar {
            objectName: "workbenchExport"
            Layout.fillWidth: true
            runState: workbench
            onDone: message => toast.show(message)
        }

        Rectangle {
            objectName: "tipBox"
            Layout.fillWidth: true
            implicitHeight: tipRow.implicitHeight + 24
            color: Theme.white
            border.color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.15)
            border.width: 1

            RowLayout {
                id: tipRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "lightbulb"
                    size: 20
                    tint: Theme.accentOrange
                }
                Text {
                    Layout.fillWidth: true
                    text: "小贴士：短口述请用首页「口述」；长会议 / 导入音频用「AI录音」。边录边转写，处理在云端完成。"
                    color: Theme.mutedInk
                    font.pixelSize: 13
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                }
            }
        }
        }

    TransientMessage {
        id: toast
        objectName: "copyMessage"
    }
}
