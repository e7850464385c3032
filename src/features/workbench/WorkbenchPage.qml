import QtQuick
import Pelkora

// Placeholder until this screen is built.
ScreenPage {
    title: "AI录音"
    pushed: true
}
