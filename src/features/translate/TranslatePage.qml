import QtQuick
import Pelkora

// Placeholder until this screen is built.
ScreenPage {
    title: "翻译"
    pushed: true
}
