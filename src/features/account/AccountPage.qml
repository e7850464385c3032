import QtQuick
import Pelkora

// Placeholder until this screen is built.
ScreenPage {
    title: "账户"
    pushed: false
}
