import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// The account tab: guest user, the backend's status, how to dictate into
// other applications here (with the input method's real state), links, and
// the API address.
ScreenPage {
    id: page
    title: "账户"
    pushed: false

    property alias pageState: account

    scroller: scroller

    AccountPageState {
        id: account
        onMessage: text => toast.show(text)
    }
    // Coming back to the tab (after installing a model, say) asks again.
    onVisibleChanged: if (visible) account.refresh()

    InputMethodSetup { id: imeSetup }

    component Heading: Text {
        color: Theme.ink
        font.pixelSize: 17
        font.weight: Font.Black
    }

    component MutedText: Text {
        Layout.fillWidth: true
        color: Theme.mutedInk
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    // The line between two rows of the links card.
    component LinkDivider: Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: (Theme.theme.divider.space - height) / 2
        Layout.bottomMargin: Layout.topMargin
        implicitHeight: Theme.theme.divider.thickness
        color: Theme.theme.divider.color
    }

    // One row of the links card: icon, title (and subtitle), optional chevron.
    component LinkRow: AppButton {
        id: row
        property string iconName
        property string subtitle
        property bool chevron: false

        Layout.fillWidth: true
        topPadding: 6
        bottomPadding: 6
        Accessible.description: subtitle

        contentItem: RowLayout {
            spacing: 12
            Icon {
                name: row.iconName
                size: 24
                tint: Theme.accentOrange
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: row.text
                    color: Theme.ink
                    font.pixelSize: 15
                    font.weight: Font.Bold
                }
                Text {
                    Layout.fillWidth: true
                    visible: row.subtitle.length > 0
                    text: row.subtitle
                    color: Theme.mutedInk
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
            Icon {
                visible: row.chevron
                name: "chevron_right"
                size: 24
                tint: Theme.ink
            }
        }
        background: Rectangle {
            color: Theme.ink
            opacity: row.down ? 0.08 : 0
        }
    }

    PageScroller {
        id: scroller
        objectName: "accountScroller"
        anchors.fill: parent
        spacing: 20

        // 1. The user: always a guest.
        SectionCard {
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Rectangle {
                    Layout.preferredWidth: 52
                    Layout.preferredHeight: 52
                    radius: width / 2
                    color: Theme.peach
                    border.color: Theme.ink
                    border.width: Theme.lightOutline
                    Icon {
                        anchors.centerIn: parent
                        name: "person"
                        size: 30
                        tint: Theme.ink
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: "访客用户"
                        color: Theme.ink
                        font.pixelSize: 17
                        font.weight: Font.Bold
                    }
                    MutedText { text: "免费版 · 本机历史可用" }
                }
            }
        }

        // 2. The backend's status.
        SectionCard {
            RowLayout {
                Layout.fillWidth: true
                Heading {
                    Layout.fillWidth: true
                    text: "服务状态"
                }
                Item {
                    implicitWidth: refreshButton.implicitWidth
                    implicitHeight: refreshButton.implicitHeight
                    IconButton {
                        id: refreshButton
                        objectName: "healthRefresh"
                        anchors.fill: parent
                        iconName: "refresh"
                        tip: "刷新"
                        // While a call runs the spinner takes the icon's place.
                        enabled: !account.loading
                        opacity: account.loading ? 0 : 1
                        onClicked: account.refresh()
                    }
                    BusyIndicator {
                        objectName: "healthSpinner"
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        visible: account.loading
                        running: visible
                    }
                }
            }
            Text {
                objectName: "healthError"
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                visible: account.errorText.length > 0
                text: account.errorText
                color: Theme.danger
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "providerLine"
                Layout.fillWidth: true
                Accessible.role: Accessible.StatusBar
                Accessible.name: "服务状态：" + text
                visible: account.errorText.length === 0
                text: account.providerLine
                color: Theme.ink
                font.pixelSize: 15
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            MutedText {
                objectName: "modelLine"
                visible: account.errorText.length === 0 && text.length > 0
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: account.modelLine
                color: Theme.ink
            }
            SimulatedRecognitionNotice {
                Layout.fillWidth: true
                visible: account.errorText.length === 0 && account.simulatedRecognition
            }
            MutedText {
                objectName: "providerNote"
                // The line above says it for simulated recognition.
                visible: account.errorText.length === 0 && !account.simulatedRecognition
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: account.providerNote
            }
            MutedText {
                objectName: "addressLine"
                text: "服务地址：" + account.apiBaseUrl + "（来源：" + account.apiSource + "）"
                font.pixelSize: 12
                wrapMode: Text.WrapAnywhere
            }
            MutedText {
                objectName: "adminLine"
                text: "管理说明：" + account.apiBaseUrl + "/admin"
                font.pixelSize: 12
            }
        }

        // 3. Dictating into other applications on this desktop.
        SectionCard {
            Heading { text: "在任意应用中口述" }
            MutedText { text: "Fcitx5：在终端运行 pelkora ime install，Fcitx5 即加载本应用的语音模块。之后在任意输入框按住说话键（默认右 Ctrl，可在设置中更换）说话，松开即写入光标处。" }
            MutedText { text: "IBus（GNOME 默认）：安装引擎「Pelkora 语音」后，在系统设置的输入源中添加它（步骤见 README）。" }
            MutedText { text: "都没有时（X11）：设置 → 在任意窗口按住说话。" }
            Text {
                objectName: "imeStatus"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "本机语音模块：" + imeSetup.statusText
                color: imeSetup.active ? Theme.ink : Theme.mutedInk
                font.pixelSize: 14
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ThemedButton {
                objectName: "openImeSettings"
                Layout.fillWidth: true
                Layout.topMargin: 4
                iconName: "keyboard"
                text: "打开 Fcitx5 设置"
                onClicked: account.openImeSettings()
            }
            MutedText {
                text: "说话按键在 Fcitx5 设置的 附加组件 → Pelkora 语音输入 中更改。"
                font.pixelSize: 12
            }
        }

        // 4. Links.
        SectionCard {
            spacing: 4
            LinkRow {
                objectName: "settingsLink"
                iconName: "settings"
                text: "设置"
                subtitle: "服务地址、麦克风、说话按键"
                chevron: true
                onClicked: Router.push("/settings")
            }
            LinkDivider {}
            LinkRow {
                objectName: "privacyLink"
                iconName: "policy"
                text: "隐私政策"
                chevron: true
                onClicked: Router.push("/privacy")
            }
            LinkDivider {}
            LinkRow {
                objectName: "helpLink"
                iconName: "help_outline"
                text: "帮助与反馈"
                subtitle: "按住说话 → 写入光标处或复制粘贴"
                onClicked: toast.show("应用内：按住麦克风说话，结果可复制粘贴；装好语音模块后，在任意应用按住说话键（默认右 Ctrl）口述（步骤见本页）。反馈："
                                      + AppInfo.makerUrl)
            }
        }

        // 5. Footer.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 4
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Pelkora输入法 · Pelkora文化"
                color: Theme.mutedInk
                font.pixelSize: 12
                font.weight: Font.Bold
            }
            Text {
                objectName: "apiFooter"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "API: " + account.apiBaseUrl
                color: Theme.mutedInk
                font.pixelSize: 10
                wrapMode: Text.WrapAnywhere
            }
        }
    }

    TransientMessage {
        id: toast
        objectName: "accountMessage"
    }
}
