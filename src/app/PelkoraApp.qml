import QtQuick
import QtQuick.Controls.Basic
import QtQml.Models
import Pelkora

// The root application: the root navigator, with the shell at its base and
// every pushed screen above it, covering the shell's bottom bar.
Item {
    id: root

    readonly property string title: "Pelkora输入法"
    readonly property alias navigator: rootNavigator

    // Esc (when no screen took it) and the Back key close the screen pushed
    // over the shell; so does Alt+Left, also from inside a text field.
    focus: true
    Keys.onPressed: event => {
        if ((event.key === Qt.Key_Escape || event.key === Qt.Key_Back) && Router.rootStack.length > 0) {
            event.accepted = true;
            Router.pop();
        }
    }
    Shortcut {
        sequences: ["Alt+Left"]
        enabled: Router.rootStack.length > 0
        onActivated: Router.pop()
    }

    // Ctrl+1, Ctrl+2, Ctrl+3 reach the tabs from a pushed screen too (the
    // shell takes them itself while nothing covers it).
    Instantiator {
        model: Router.branches.length
        delegate: Shortcut {
            required property int index
            sequence: "Ctrl+" + (index + 1)
            enabled: Router.rootStack.length > 0
            onActivated: Router.showBranch(index)
        }
    }

    StackView {
        id: rootNavigator
        anchors.fill: parent
        focus: true
        initialItem: ShellPage {}

        background: Rectangle {
            color: Theme.theme.colors.screenBackground
            Behavior on color { ColorAnimation { duration: Theme.themeAnimationMs } }
        }

        // A root built again finds the stacks where the user left them.
        Component.onCompleted: {
            for (const location of Router.rootStack)
                push(Router.pageSource(location), {}, StackView.Immediate);
        }
    }

    // Told once after start: a damaged history file that was recovered.
    StartNoticeState {
        id: startNotice
        onChanged: startMessage.show(text)
    }
    TransientMessage {
        id: startMessage
        objectName: "startMessage"
        durationMs: 10000
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    Connections {
        target: Router
        function onPushed(location, page) { rootNavigator.push(page); }
        function onPopped() { rootNavigator.pop(); }
    }
}
