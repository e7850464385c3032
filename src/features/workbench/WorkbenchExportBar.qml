import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// Under the results of a finished run: "复制全部" and "导出…" (Markdown, plain
// text, and subtitles where the transcript has times).
ColumnLayout {
    id: bar

    property alias runState: exporter.workbench
    signal done(string message)

    visible: exporter.available
    spacing: 4

    WorkbenchExport {
        id: exporter
        onDone: message => bar.done(message)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        LinkButton {
            objectName: "copyAll"
            text: "复制全部"
            onClicked: exporter.copyAll()
        }
        LinkButton {
            id: exportButton
            objectName: "exportRun"
            text: "导出…"
            enabled: !exporter.exporting
            Accessible.name: "导出录音结果"
            // Opened leftward from its right edge: the button stands at the row's end.
            onClicked: exportMenu.popup(exportButton, exportButton.width - exportMenu.width, exportButton.height)
        }
    }

    Text {
        objectName: "exportRunError"
        Layout.fillWidth: true
        visible: exporter.error.length > 0
        text: exporter.error
        color: Theme.danger
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    ContextMenu {
        id: exportMenu
        objectName: "exportRunMenu"
        ContextMenuItem {
            objectName: "exportRunAs_md"
            text: "Markdown（标题、纪要、逐字稿）"
            onTriggered: exporter.exportAs("md")
        }
        ContextMenuItem {
            objectName: "exportRunAs_txt"
            text: "纯文本"
            onTriggered: exporter.exportAs("txt")
        }
        ContextMenuItem {
            objectName: "exportRunAs_srt"
            text: "SRT 字幕"
            shown: exporter.subtitlesOffered
            onTriggered: exporter.exportAs("srt")
        }
        ContextMenuItem {
            objectName: "exportRunAs_vtt"
            text: "WebVTT 字幕"
            shown: exporter.subtitlesOffered
            onTriggered: exporter.exportAs("vtt")
        }
    }
}
