import QtQuick
import Pelkora

// Placeholder until this screen is built.
ScreenPage {
    title: "历史记录"
    pushed: false
}
