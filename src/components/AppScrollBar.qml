import QtQuick
import QtQuick.Controls.Basic

// The scroll bar of the app's scrolling views, named for screen readers.
ScrollBar {
    Accessible.name: "滚动条"
}
