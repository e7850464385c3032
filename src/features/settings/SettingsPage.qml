import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// Settings the user changes without rebuilding the app: the backend address,
// the microphone and the push-to-talk key. Everything shown is read from the
// state.
ScreenPage {
    id: page
    objectName: "settingsPage"
    title: "设置"
    pushed: true
    scroller: scroller

    property alias pageState: settings

    SettingsPageState {
        id: settings
        onMessage: text => toast.show(text)
    }

    component Heading: Text {
        color: Theme.ink
        font.pixelSize: 17
        font.weight: Font.Black
    }

    // One choice of a list. Checked only through the state (never by the
    // click itself), so a choice that does not take keeps showing the old one.
    component ChoiceRow: RadioButton {
        id: choice
        Layout.fillWidth: true
        checkable: false
        font.pixelSize: 15
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        // Keyboard users see which row Space would choose.
        FocusFrame { shown: choice.visualFocus }
        indicator: Rectangle {
            x: choice.leftPadding
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 20
            implicitHeight: 20
            radius: 10
            border.color: choice.activeFocus ? Theme.accentOrange : Theme.ink
            border.width: 2
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 5
                color: Theme.accentOrange
                visible: choice.checked
            }
        }
        contentItem: Text {
            leftPadding: choice.indicator.width + 10
            text: choice.text
            font: choice.font
            color: Theme.ink
            // A long choice reads whole on a narrow window, over two lines.
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
    }

    component MutedText: Text {
        Layout.fillWidth: true
        color: Theme.mutedInk
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    // Scrolls the control that takes the keyboard focus into view.
    PageScroller {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        spacing: 20

        // The personal dictionary has a screen of its own.
        SectionCard {
            objectName: "dictionaryCard"
            Heading { text: "个人词典" }
            MutedText {
                text: "人名、产品名和术语总被识别错？加入词典后，口述结果会自动改正。"
            }
            ThemedButton {
                objectName: "openDictionary"
                primary: false
                iconName: "menu_book"
                text: "管理个人词典"
                Accessible.name: "管理个人词典"
                onClicked: Router.push("/settings/dictionary")
            }
        }

        // The backend address.
        SectionCard {
            Heading { text: "服务地址" }
            MutedText {
                objectName: "addressInUse"
                text: "当前使用：" + settings.addressInUse + "（来源：" + settings.addressSource + "）"
                wrapMode: Text.WrapAnywhere
            }
            MutedText {
                objectName: "environmentNote"
                visible: text.length > 0
                text: settings.environmentNote
                color: Theme.accentOrange
            }
            InputLine {
                id: addressField
                objectName: "addressField"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: settings.draft
                placeholderText: "http://127.0.0.1:8787"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                Accessible.name: "服务地址"
                onTextEdited: settings.setDraft(text)
                onAccepted: settings.save()
            }
            Text {
                objectName: "addressProblem"
                Layout.fillWidth: true
                visible: text.length > 0
                text: settings.draftProblem
                color: Theme.danger
                font.pixelSize: 13
                font.weight: 600
                wrapMode: Text.Wrap
            }
            // Plain http to another machine sends recordings readable by
            // anyone on the way: only on the user's explicit say-so.
            CheckBox {
                id: unencryptedBox
                objectName: "allowUnencrypted"
                Layout.fillWidth: true
                text: "允许不加密连接（http:// 连接其他电脑上的服务，录音和文字以明文传输）"
                checked: settings.unencryptedAllowed
                font.pixelSize: 13
                Accessible.role: Accessible.CheckBox
                Accessible.name: "允许不加密连接"
                contentItem: Text {
                    leftPadding: unencryptedBox.indicator.width + unencryptedBox.spacing
                    text: unencryptedBox.text
                    font: unencryptedBox.font
                    color: Theme.ink
                    wrapMode: Text.Wrap
                    verticalAlignment: Text.AlignVCenter
                }
                onToggled: settings.setUnencryptedAllowed(checked)
                FocusFrame { shown: unencryptedBox.visualFocus }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 10
                ThemedButton {
                    objectName: "testConnection"
                    primary: false
                    iconName: "network_check"
                    text: "测试连接"
                    busy: settings.testing
                    enabled: !settings.testing
                    Accessible.name: text
                    onClicked: settings.testConnection()
                }
                ThemedButton {
                    objectName: "saveAddress"
                    iconName: "save"
                    text: "保存"
                    enabled: settings.canSave
                    opacity: enabled ? 1 : 0.5
                    Accessible.name: "保存服务地址"
                    onClicked: settings.save()
                }
                Item { Layout.fillWidth: true }
                LinkButton {
                    objectName: "restoreDefault"
                    text: "恢复默认"
                    enabled: settings.canRestoreDefault
                    opacity: enabled ? 1 : 0.5
                    Accessible.name: "恢复默认服务地址"
                    onClicked: settings.restoreDefault()
                }
            }
            Text {
                objectName: "testResult"
                Layout.fillWidth: true
                visible: text.length > 0
                text: settings.testResult
                color: settings.testSucceeded ? Theme.ink : Theme.danger
                font.pixelSize: 13
                font.weight: 600
                wrapMode: Text.Wrap
            }
        }

        // The microphone.
        SectionCard {
            Heading { text: "麦克风" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    text: "输入音量"
                    color: Theme.mutedInk
                    font.pixelSize: 13
                    font.weight: 600
                }
                LevelBar {
                    objectName: "settingsLevel"
                    Layout.fillWidth: true
                    level: settings.inputLevel.level
                }
            }
            MutedText {
                objectName: "microphoneNotice"
                visible: text.length > 0
                text: settings.microphoneNotice
                color: Theme.danger
            }
            Repeater {
                objectName: "microphoneList"
                model: settings.microphones
                ChoiceRow {
                    required property int index
                    required property var modelData
                    objectName: "microphone" + index
                    text: modelData.name
                    checked: index === settings.microphoneIndex
                    onClicked: settings.chooseMicrophone(index)
                }
            }
        }

        // Offline recognition models have a screen of their own.
        SectionCard {
            objectName: "localModelsCard"
            Heading { text: "离线识别模型" }
            MutedText {
                text: "下载后在本机识别，不必联网，录音也不离开这台电脑。"
            }
            ThemedButton {
                objectName: "openLocalModels"
                primary: false
                iconName: "download"
                text: "管理离线识别模型"
                Accessible.name: text
                onClicked: Router.push("/settings/models")
            }
        }

        // Push-to-talk, wherever a key can start it: the input-method
        // side's key or the app's own, then how it records and its sounds.
        SectionCard {
            objectName: "pushToTalkCard"
            visible: settings.pushToTalkShown || settings.ownKeyShown
            Heading { text: "说话键" }
            MutedText {
                text: "在任意输入框用这个键说话，结束后文字写入输入框。默认为右 Ctrl。"
            }
            MutedText {
                objectName: "pushToTalkNote"
                visible: text.length > 0
                text: settings.pushToTalkNote
                color: Theme.accentOrange
            }
            Repeater {
                objectName: "pushToTalkKeyList"
                model: settings.pushToTalkKeys
                ChoiceRow {
                    required property int index
                    required property string modelData
                    objectName: "pushToTalkKey" + index
                    text: modelData
                    checked: index === settings.pushToTalkKeyIndex
                    Accessible.description: "说话键"
                    onClicked: settings.choosePushToTalkKey(index)
                }
            }
        }

        // Rows of one card exclude each other: each choice has a card of its own.
        SectionCard {
            objectName: "pushToTalkModeCard"
            visible: settings.pushToTalkShown || settings.ownKeyShown
            Heading { text: "说话方式" }
            ChoiceRow {
                objectName: "pushToTalkHold"
                text: "按住说话，松开结束"
                checked: !settings.pushToTalkToggles
                Accessible.description: "说话方式"
                onClicked: settings.setPushToTalkToggles(false)
            }
            ChoiceRow {
                objectName: "pushToTalkToggle"
                text: "按一下开始，再按一下结束（停顿 2 秒也会结束）"
                checked: settings.pushToTalkToggles
                Accessible.description: "说话方式"
                onClicked: settings.setPushToTalkToggles(true)
            }
        }

        SectionCard {
            objectName: "pushToTalkSoundsCard"
            visible: settings.pushToTalkShown || settings.ownKeyShown
            Heading { text: "提示音" }
            ChoiceRow {
                objectName: "pushToTalkSoundsOn"
                text: "开始和结束录音时轻声提示"
                checked: settings.pushToTalkSounds
                Accessible.description: "提示音"
                onClicked: settings.setPushToTalkSounds(true)
            }
            ChoiceRow {
                objectName: "pushToTalkSoundsOff"
                text: "关闭"
                checked: !settings.pushToTalkSounds
                Accessible.description: "提示音"
                onClicked: settings.setPushToTalkSounds(false)
            }
        }

        // The last guard of every push-to-talk path: a recording whose
        // release is never seen ends by itself.
        SectionCard {
            objectName: "pushToTalkLimitCard"
            visible: settings.pushToTalkShown || settings.ownKeyShown
            SettingChoiceState {
                id: limit
                setting: SettingChoiceState.PushToTalkLimit
                onMessage: text => toast.show(text)
            }
            Heading { text: "按住说话的最长时间" }
            MutedText {
                text: "若松开按键未被察觉，录音到这个时间后自动结束并照常识别。"
            }
            Repeater {
                model: limit.choices
                ChoiceRow {
                    required property int index
                    required property string modelData
                    objectName: "pushToTalkLimit" + index
                    text: modelData
                    checked: index === limit.index
                    Accessible.description: "按住说话的最长时间"
                    onClicked: limit.choose(index)
                }
            }
        }

        // Without an input method: the app's own key, on request only,
        // since it takes the key from every other application.
        SectionCard {
            objectName: "ownKeyCard"
            visible: settings.ownKeyShown
            Heading { text: "在任意窗口按住说话" }
            MutedText {
                text: "未检测到输入法模块。开启后，在任意窗口都能用说话键口述，结束后文字粘贴到当前窗口；说话键（"
                      + settings.pushToTalkKeyLabel + "）将不再作原来的用途。"
            }
            MutedText {
                objectName: "ownKeyNote"
                visible: text.length > 0
                text: settings.ownKeyNote
                color: Theme.accentOrange
            }
            ChoiceRow {
                objectName: "ownKeyOff"
                text: "关闭"
                checked: !settings.ownKeyOn
                Accessible.description: "在任意窗口按住说话"
                onClicked: settings.setOwnKeyOn(false)
            }
            ChoiceRow {
                objectName: "ownKeyOn"
                text: "开启：" + settings.pushToTalkAction
                checked: settings.ownKeyOn
                Accessible.description: "在任意窗口按住说话"
                onClicked: settings.setOwnKeyOn(true)
            }
        }

        // The script recognised and polished Chinese comes back in.
        SectionCard {
            objectName: "chineseScriptCard"
            SettingChoiceState {
                id: script
                setting: SettingChoiceState.ChineseScript
                onMessage: text => toast.show(text)
            }
            Heading { text: "中文字形" }
            MutedText {
                text: "识别和润色的中文结果统一转换为所选字形。"
            }
            Repeater {
                model: script.choices
                ChoiceRow {
                    required property int index
                    required property string modelData
                    objectName: "chineseScript" + index
                    text: modelData
                    checked: index === script.index
                    Accessible.description: "中文字形"
                    onClicked: script.choose(index)
                }
            }
        }
    }

    TransientMessage {
        id: toast
        objectName: "settingsMessage"
    }
}
