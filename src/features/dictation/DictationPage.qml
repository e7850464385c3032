import QtQuick
import Pelkora

// Placeholder until this screen is built.
ScreenPage {
    title: "口述"
    pushed: true
}
