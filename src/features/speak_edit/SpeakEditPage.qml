import QtQuick
import Pelkora

// Placeholder until this screen is built.
ScreenPage {
    title: "说话编辑"
    pushed: true
}
