import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora
import "../../components/screen_focus.js" as ScreenFocus

// The first tab: introduces the app and leads to every feature. Every control
// pushes a screen over the shell, so going back returns here.
Page {
    id: home

    background: Rectangle { color: Theme.theme.colors.screenBackground }
    Accessible.role: Accessible.Pane
    Accessible.name: "首页"
    Keys.onPressed: event => scroller.scrollKey(event)
    Keys.onTabPressed: event => ScreenFocus.enterScreen(home, Window.activeFocusItem, event)

    InputMethodSetup { id: imeSetup }

    // One square entry of the row of three.
    component EntryTile: AppButton {
        id: tile
        property string label
        property string iconName
        property string route

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: label
        onClicked: Router.push(route)

        contentItem: Column {
            spacing: 10

            ShadowBox {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                fill: Theme.accentOrange
                shadowOffset: 4
                Icon {
                    anchors.centerIn: parent
                    name: tile.iconName
                    size: 28
                    tint: Theme.white
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                Accessible.ignored: true
                text: tile.label
                color: Theme.ink
                font.pixelSize: 14
                font.weight: Font.Bold
            }
        }
        background: Item {}
    }

    // The small "推荐" badge beside the workbench title.
    component RecoChip: Rectangle {
        implicitWidth: recoLabel.implicitWidth + 12
        implicitHeight: recoLabel.implicitHeight + 4
        color: Theme.accentOrange
        border.color: Theme.ink
        border.width: 1.5

        Text {
            id: recoLabel
            anchors.centerIn: parent
            text: "推荐"
            color: Theme.white
            font.pixelSize: 11
            font.weight: Font.Black
        }
    }

    PageScroller {
        id: scroller
        objectName: "homeScroller"
        anchors.fill: parent
        spacing: 22

        // 1. Header.
        RowLayout {
            spacing: 14

            LogoMark {
                objectName: "homeLogo"
                Layout.preferredWidth: 52
                Layout.preferredHeight: 52
                radius: 12
                shadowOffset: 4
            }

            ColumnLayout {
                spacing: 2
                Text {
                    text: "Pelkora输入法"
                    color: Theme.ink
                    font.pixelSize: 24
                    font.weight: Font.Black
                }
                Text {
                    text: "口语变书面，说完即写入"
                    color: Theme.mutedInk
                    font.pixelSize: 14
                }
            }
        }

        // 2. Entry tiles.
        BrutalCard {
            padding: 18
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                EntryTile { objectName: "entryDictation"; label: "口述"; iconName: "mic_none"; route: "/dictation" }
                EntryTile { objectName: "entryTranslate"; label: "翻译"; iconName: "translate"; route: "/translate" }
                EntryTile { objectName: "entrySpeakEdit"; label: "说话编辑"; iconName: "edit_note"; route: "/speak-edit" }
            }
        }

        // 3. Workbench card: the whole card opens the workbench.
        BrutalCard {
            id: workbenchCard
            padding: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 14

                ShadowBox {
                    Layout.preferredWidth: 64
                    Layout.preferredHeight: 64
                    fill: Theme.accentOrange
                    shadowOffset: 4
                    Icon {
                        anchors.centerIn: parent
                        name: "podcasts"
                        size: 32
                        tint: Theme.white
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        spacing: 8
                        Text {
                            text: "AI录音"
                            color: Theme.ink
                            font.pixelSize: 18
                            font.weight: Font.Black
                        }
                        RecoChip {}
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "长录音 / 导入 → 逐字稿 → 纪要"
                        color: Theme.mutedInk
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }

                Icon {
                    name: "chevron_right"
                    size: 28
                    tint: Theme.accentOrange
                }
            }

            TapArea {
                objectName: "workbenchCard"
                parent: workbenchCard
                name: "AI录音"
                description: "长录音 / 导入 → 逐字稿 → 纪要"
                onTapped: Router.push("/workbench")
            }
        }

        // 5. How it works.
        BrutalCard {
            padding: 16
            spacing: 6
            Text {
                text: "工作原理"
                color: Theme.ink
                font.pixelSize: 17
                font.weight: Font.Black
            }
            Text {
                Layout.fillWidth: true
                text: imeSetup.active
                      ? "在任意应用的输入框" + imeSetup.pushToTalkHint + "，识别润色后文字写入光标处；在本应用内口述的结果可复制粘贴到微信、钉钉、飞书、WPS 等。"
                      : "按住说话 → 识别润色 → 复制到剪贴板，再粘贴到微信、钉钉、飞书、WPS 等。装好语音模块后，也能在任意应用中直接口述。"
                color: Theme.mutedInk
                font.pixelSize: 14
                lineHeight: 1.4
                wrapMode: Text.Wrap
            }
            LinkButton {
                objectName: "howItWorksButton"
                leftPadding: 0
                text: "了解详情 →"
                onClicked: Router.push("/how-it-works")
            }
        }

        // 6. Dictation into other applications: where it stands on this desktop.
        BrutalCard {
            padding: 16
            borderColor: Theme.ink
            fill: Theme.accentOrange
            spacing: 6
            Icon {
                name: "keyboard"
                size: 28
                tint: Theme.white
            }
            Text {
                text: "在任意应用中口述"
                color: Theme.white
                font.pixelSize: 17
                font.weight: Font.Black
            }
            Text {
                objectName: "homeImeStatus"
                Layout.fillWidth: true
                text: imeSetup.statusText + (imeSetup.active ? "" : "（步骤见 账户 页）")
                color: Theme.white
                font.pixelSize: 14
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // 7. Footer.
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 4
            horizontalAlignment: Text.AlignHCenter
            text: "Pelkora文化 · " + AppInfo.makerUrl
            color: Theme.mutedInk
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
