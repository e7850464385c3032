import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pelkora

// The recordings kept for a later try: how many wait, and for each its time
// and length with a retry and a discard button.
ColumnLayout {
    id: list

    required property PendingRecordings pending
    // The retry button's label ("重新识别" or "重新上传").
    property string retryText
    // Off while a run is going on.
    property bool actionsEnabled: true

    signal retry(string id)
    signal discard(string id)

    visible: pending.count > 0
    spacing: 4

    Text {
        objectName: "pendingHeadline"
        Layout.fillWidth: true
        text: list.pending.headline
        color: Theme.ink
        font.pixelSize: 14
        font.weight: Font.Black
        wrapMode: Text.Wrap
    }
    Repeater {
        model: list.pending.items
        RowLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: 4

            Text {
                Layout.fillWidth: true
                text: parent.modelData.label
                color: Theme.mutedInk
                font.pixelSize: 13
                font.weight: 600
                elide: Text.ElideRight
            }
            LinkButton {
                objectName: "pendingRetry"
                text: list.retryText
                enabled: list.actionsEnabled
                onClicked: list.retry(parent.modelData.id)
            }
            LinkButton {
                objectName: "pendingDiscard"
                text: "丢弃"
                enabled: list.actionsEnabled
                onClicked: list.discard(parent.modelData.id)
            }
        }
    }
}
