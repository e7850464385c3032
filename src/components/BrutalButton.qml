import QtQuick
import QtQuick.Layouts
import Pelkora

// The primary button with an icon: full width (fullWidth on) or sized to its
// content, and a spinner in place of the icon while busy.
ThemedButton {
    property bool fullWidth: true

    primary: true
    Layout.fillWidth: fullWidth
}
