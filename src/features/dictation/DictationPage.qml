import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Shapes
import Pelkora

// Hold the microphone button, speak, release: the result card follows the
// pipeline and shows the recognised and the polished text. Everything shown
// here is read from the state; the controls only forward events to it.
ScreenPage {
    id: page
    title: "口述"
    pushed: true

    property alias pageState: dictation

    titleActions: [
        IconButton {
            objectName: "openSettings"
            iconName: "settings"
            tip: "设置"
            // Not in the middle of a recording: the screen would close the microphone.
            enabled: !dictation.holding && !dictation.listening
            onClicked: Router.push("/settings")
        }
    ]

    DictationPageState { id: dictation }

    // Holding a key (Space on the button, F2 anywhere on the screen) is
    // holding the button. X11 may report a held key's repeats as a release
    // and a press that are not marked as repeats, so a release ends the hold
    // only once the key has stayed up for a moment.
    function keyDown(event) {
        event.accepted = true;
        if (keyRelease.running) {
            keyRelease.stop(); // the release was a repeat's
            return;
        }
        if (event.isAutoRepeat || micButton.keyHold)
            return;
        micButton.keyHold = true;
        dictation._onMicPointerDown();
    }
    function keyUp(event) {
        event.accepted = true;
        if (!event.isAutoRepeat && micButton.keyHold)
            keyRelease.restart();
    }
    Timer {
        id: keyRelease
        interval: 60
        onTriggered: {
            micButton.keyHold = false;
            dictation._onMicPointerUp();
        }
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F2)
            keyDown(event);
    }
    Keys.onReleased: event => {
        if (event.key === Qt.Key_F2)
            keyUp(event);
    }

    // A compact chip for one change note.
    component ChangeChip: Rectangle {
        property alias text: chipLabel.text
        readonly property var chipTheme: Theme.theme.chip

        // The theme's chip padding (8 at each side) is a QMarginsF, whose
        // members QML 6.4 cannot read; the number is repeated here.
        implicitWidth: chipLabel.implicitWidth + 16
        implicitHeight: chipLabel.implicitHeight + 8
        color: chipTheme.background
        radius: chipTheme.radius
        border.color: chipTheme.borderColor
        border.width: chipTheme.borderWidth

        Text {
            id: chipLabel
            anchors.centerIn: parent
            color: parent.chipTheme.label.color
            font.pixelSize: 12
            font.weight: parent.chipTheme.label.weight
        }
    }

    // The circular progress indicator of the status row: 18 px, stroke 2.5.
    component Spinner: Shape {
        implicitWidth: 18
        implicitHeight: 18

        ShapePath {
            strokeColor: Theme.accentOrange
            strokeWidth: 2.5
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            PathAngleArc {
                centerX: 9
                centerY: 9
                radiusX: 7.75
                radiusY: 7.75
                startAngle: -90
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: visible
        }
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 20
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 40, Theme.maxContentWidth)
        spacing: 0

        // After a simulated result: said, with the way to real recognition.
        SimulatedRecognitionNotice {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            visible: dictation.simulatedRecognition
        }

        // The result card takes the height left over and scrolls its content.
        BrutalCard {
            objectName: "resultCard"
            Layout.fillHeight: true
            padding: 16
            borderColor: Theme.accentOrange
            fill: Theme.white

            Flickable {
                id: scroller
                objectName: "resultScroller"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: content.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: AppScrollBar {}

                ColumnLayout {
                    id: content
                    width: scroller.width
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Text {
                            objectName: "statusText"
                            Layout.fillWidth: true
                            // Read out by screen readers as the screen's status line.
                            Accessible.role: Accessible.StatusBar
                            Accessible.name: text
                            text: dictation.status
                            color: Theme.mutedInk
                            font.pixelSize: 14
                            font.weight: 600
                            wrapMode: Text.Wrap
                        }
                        Spinner {
                            objectName: "statusSpinner"
                            visible: dictation.processing
                        }
                        // Abandons an upload or a wait for the backend (also Esc).
                        LinkButton {
                            objectName: "cancelProcessingButton"
                            visible: dictation.processing
                            text: "取消"
                            padding: 2
                            onClicked: dictation._cancelProcessing()
                        }
                    }

                    Rectangle {
                        objectName: "errorBox"
                        visible: dictation.hasError
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        implicitHeight: errorColumn.implicitHeight + 24
                        color: "#FFF1F2"
                        border.color: Theme.danger
                        border.width: Theme.lightOutline
                        radius: 0

                        ColumnLayout {
                            id: errorColumn
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10

                            Text {
                                objectName: "errorText"
                                Layout.fillWidth: true
                                Accessible.role: Accessible.AlertMessage
                                Accessible.name: text
                                text: dictation.error
                                color: Theme.danger
                                font.pixelSize: 14
                                font.weight: 600
                                lineHeight: 1.4
                                wrapMode: Text.Wrap
                            }
                            // The recording was kept: recognise it again, or let it go.
                            RowLayout {
                                visible: dictation.keptRecordingId.length > 0
                                spacing: 8
                                ThemedButton {
                                    objectName: "retryRecognitionButton"
                                    primary: false
                                    iconName: "refresh"
                                    text: "重新识别"
                                    enabled: !dictation.processing
                                    onClicked: dictation._retryRecognition(dictation.keptRecordingId)
                                }
                                LinkButton {
                                    objectName: "discardRecordingButton"
                                    text: "丢弃"
                                    enabled: !dictation.processing
                                    onClicked: dictation._discardRecording(dictation.keptRecordingId)
                                }
                            }
                            ThemedButton {
                                objectName: "retryButton"
                                visible: dictation.retryPolishAllowed
                                         && (dictation.recognizedText.length > 0 || dictation.keptRecordingId.length === 0)
                                primary: false
                                iconName: "refresh"
                                text: dictation.recognizedText.length > 0 ? "重试润色" : "请重新按住口述"
                                enabled: !dictation.processing && dictation.recognizedText.length > 0
                                onClicked: dictation._retryPolishOnly()
                            }
                        }
                    }

                    PendingRecordingsList {
                        objectName: "pendingRecordings"
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        pending: dictation.pending
                        retryText: "重新识别"
                        actionsEnabled: !dictation.processing && !dictation.listening && !dictation.holding
                        onRetry: id => dictation._retryRecognition(id)
                        onDiscard: id => dictation._discardRecording(id)
                    }

                    ColumnLayout {
                        objectName: "emptyState"
                        visible: dictation.recognizedText.length === 0 && dictation.polishedText.length === 0
                                 && !dictation.hasError
                        Layout.fillWidth: true
                        Layout.topMargin: 16
                        spacing: 6

                        Text {
                            text: "空状态"
                            color: Theme.ink
                            font.pixelSize: 14
                            font.weight: Font.Black
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "按住麦克风口述 → 上传识别 → 润色 → 复制。\n语音仅在您主动录音时采集，详见隐私政策。"
                            color: Theme.mutedInk
                            font.pixelSize: 14
                            lineHeight: 1.45
                            wrapMode: Text.Wrap
                        }
                    }

                    ColumnLayout {
                        objectName: "recognizedSection"
                        visible: dictation.recognizedText.length > 0
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        spacing: 6

                        Text {
                            text: "识别原文"
                            color: Theme.ink
                            font.pixelSize: 14
                            font.weight: Font.Black
                        }
                        // Spans the personal dictionary replaced are underlined links;
                        // pointing at one says what the recogniser had written.
                        Text {
                            id: recognizedLine
                            objectName: "recognizedText"
                            Layout.fillWidth: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "识别原文：" + dictation.recognizedText
                            text: dictation.recognizedMarkup
                            textFormat: Text.StyledText
                            linkColor: Theme.ink
                            color: Theme.ink
                            font.pixelSize: 14
                            lineHeight: 1.4
                            wrapMode: Text.Wrap
                            ToolTip.visible: hoveredLink.length > 0
                            ToolTip.text: dictation.correctionNote(hoveredLink)
                        }
                        // The same replacements for the keyboard and screen readers:
                        // one focusable chip each, saying what was heard.
                        Flow {
                            objectName: "correctionChips"
                            visible: dictation.corrections.length > 0
                            Layout.fillWidth: true
                            spacing: 6

                            Repeater {
                                model: dictation.corrections
                                ChangeChip {
                                    id: correctionChip
                                    objectName: "correctionChip"
                                    text: modelData.heard + " → " + modelData.term
                                    activeFocusOnTab: true
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: modelData.note
                                    ToolTip.visible: activeFocus || chipHover.hovered
                                    ToolTip.text: modelData.note
                                    HoverHandler { id: chipHover }
                                    FocusFrame { shown: correctionChip.activeFocus }
                                }
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "polishedSection"
                        visible: dictation.polishedText.length > 0
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        spacing: 6

                        Text {
                            text: "润色结果"
                            color: Theme.accentOrange
                            font.pixelSize: 14
                            font.weight: Font.Black
                        }
                        // Editable in place: "复制" hands on what the user made of it.
                        TextEdit {
                            id: polishedEdit
                            objectName: "polishedText"
                            Layout.fillWidth: true
                            text: dictation.polishedText
                            textFormat: TextEdit.PlainText
                            readOnly: dictation.processing
                            selectByMouse: true
                            selectionColor: Theme.accentOrange
                            selectedTextColor: Theme.white
                            color: Theme.ink
                            font.pixelSize: 18
                            font.weight: 800
                            wrapMode: TextEdit.Wrap
                            Accessible.role: Accessible.EditableText
                            Accessible.name: "润色结果：" + text
                            onEditingFinished: dictation._onResultEdited(text)
                            FocusFrame { shown: polishedEdit.activeFocus }
                        }
                        // An edit that swapped one word offers that pair for the dictionary.
                        RowLayout {
                            objectName: "dictionaryOffer"
                            visible: dictation.suggestedTerm.length > 0
                            Layout.fillWidth: true
                            spacing: 8
                            Text {
                                Layout.fillWidth: true
                                text: "以后把「" + dictation.suggestedHeard + "」写成「" + dictation.suggestedTerm + "」？"
                                color: Theme.mutedInk
                                font.pixelSize: 13
                                font.weight: 600
                                wrapMode: Text.Wrap
                            }
                            ThemedButton {
                                objectName: "acceptSuggestion"
                                primary: false
                                iconName: "playlist_add"
                                text: "加入词典"
                                Accessible.name: "把「" + dictation.suggestedTerm + "」加入个人词典"
                                onClicked: dictation._acceptSuggestion()
                            }
                            LinkButton {
                                objectName: "dismissSuggestion"
                                text: "忽略"
                                Accessible.name: "不加入词典"
                                onClicked: dictation._dismissSuggestion()
                            }
                        }
                        // The chips wrap within the width the column gives them; the
                        // plain item keeps their own width out of the column's layout.
                        Item {
                            visible: dictation.changeNotes.length > 0
                            Layout.fillWidth: true
                            Layout.topMargin: 2 // 8 below the text with the column's 6
                            implicitHeight: chips.implicitHeight

                            Flow {
                                id: chips
                                objectName: "changeChips"
                                width: parent.width
                                spacing: 6

                                Repeater {
                                    model: dictation.changeNotes
                                    ChangeChip { text: modelData }
                                }
                            }
                        }
                    }
                }
            }
        }

        BrutalButton {
            id: copyButton
            objectName: "copyButton"
            visible: dictation.polishedText.length > 0
            Layout.topMargin: 12
            text: "复制"
            iconName: "content_copy"
            onClicked: dictation._copy()
        }

        // Hold-to-talk: raw press, release and cancel anywhere on its square.
        // With the keyboard focus on it, holding Space is the same.
        Item {
            id: micButton
            objectName: "micButton"

            // A key (Space here, F2 anywhere on the screen) holds the button.
            property bool keyHold: false

            readonly property bool active: dictation.holding || dictation.listening
            readonly property color fill: active ? Theme.danger : Theme.accentOrange
            readonly property string iconName: dictation.processing ? "hourglass_empty"
                                               : dictation.listening ? "mic" : "mic_none"

            Layout.alignment: Qt.AlignHCenter
            // Room above for the level ring, which reaches 11 px beyond the
            // button: it must not cover the shadow of what is above.
            Layout.topMargin: (copyButton.visible ? 16 : 12) + 11
            implicitWidth: active ? 100 : 88
            implicitHeight: implicitWidth
            Behavior on implicitWidth { NumberAnimation { duration: 120 } }
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "按住说话"
            Accessible.description: "按住空格键或 F2 说话，松开结束并上传"
            Accessible.pressed: active
            Accessible.focusable: true
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Space)
                    page.keyDown(event);
            }
            Keys.onReleased: event => {
                if (event.key === Qt.Key_Space)
                    page.keyUp(event);
            }
            // Focus gone mid-hold (another window took it): like a cancelled pointer.
            onActiveFocusChanged: {
                if (!activeFocus && keyHold) {
                    keyRelease.stop();
                    keyHold = false;
                    dictation._onCancel();
                }
            }

            FocusFrame {
                shown: micButton.activeFocus
                radius: width / 2
            }

            // The live input level: a ring that swells with the voice while listening.
            Rectangle {
                objectName: "levelRing"
                readonly property real level: dictation.inputLevel.level
                visible: dictation.listening
                anchors.centerIn: parent
                width: parent.width + 6 + level * 16
                height: width
                radius: width / 2
                color: "transparent"
                border.color: Theme.danger
                border.width: 2 + level * 4
                opacity: 0.35 + level * 0.65
            }
            Rectangle {
                x: 6
                y: 6
                width: parent.width
                height: parent.height
                radius: width / 2
                color: Theme.shadow
            }
            Rectangle {
                objectName: "micFace"
                anchors.fill: parent
                radius: width / 2
                color: micButton.fill
                border.color: Theme.ink
                border.width: Theme.mainOutline
                Behavior on color { ColorAnimation { duration: 120 } }
            }
            Icon {
                objectName: "micIcon"
                anchors.centerIn: parent
                name: micButton.iconName
                size: 36
                tint: Theme.white
            }
            MouseArea {
                anchors.fill: parent
                preventStealing: true
                onPressed: dictation._onMicPointerDown()
                onReleased: dictation._onMicPointerUp()
                onCanceled: dictation._onCancel()
            }
        }

        Text {
            objectName: "hintText"
            readonly property bool unheard: dictation.listening && dictation.inputLevel.silent
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: dictation.processing ? "处理中，请稍候…"
                  : unheard ? "没有听到声音，请检查麦克风"
                  : dictation.listening ? "松开结束并上传" : "按住说话 · 真录音上传"
            Accessible.role: Accessible.StatusBar
            Accessible.name: text
            color: unheard ? Theme.danger : Theme.mutedInk
            font.pixelSize: 12
            font.weight: 600
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 12
            text: "Pelkora输入法"
            color: Theme.mutedInk
            font.pixelSize: 11
            font.weight: 800
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: dictation.processing
        onActivated: dictation._cancelProcessing()
    }

    TransientMessage {
        objectName: "copyMessage"
        text: dictation.message
        visible: dictation.message.length > 0
    }

    Dialog {
        id: settingsDialog
        objectName: "settingsDialog"
        focus: true
        anchors.centerIn: parent
        width: Math.min(360, page.width - 40)
        modal: true
        visible: dictation.settingsDialogOpen
        // Closed by Esc or a tap outside: the same as "取消".
        onClosed: dictation._closeSettingsDialog(false)

        background: Rectangle {
            color: Theme.white
            border.color: Theme.ink
            border.width: Theme.mainOutline
        }
        header: Text {
            padding: 20
            bottomPadding: 8
            text: "需要麦克风权限"
            color: Theme.ink
            font.pixelSize: 18
            font.weight: Font.Black
        }
        contentItem: Text {
            text: "请在系统设置中允许「Pelkora输入法」使用麦克风，以便口述转写。"
            color: Theme.ink
            font.pixelSize: 14
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            LinkButton {
                objectName: "settingsCancel"
                text: "取消"
                onClicked: dictation._closeSettingsDialog(false)
            }
            ThemedButton {
                objectName: "settingsOpen"
                Layout.rightMargin: 20
                Layout.bottomMargin: 20
                text: "打开设置"
                onClicked: dictation._closeSettingsDialog(true)
            }
        }
    }
}
