import QtQuick
import Pelkora

// A read-only rich text whose links work from the keyboard as well as the
// mouse: each link is a Tab stop of its own in reading order, framed like
// every control, opened with Enter or Space, and read by screen readers as a
// link named by its words. A click on a link opens it too.
TextEdit {
    id: edit

    readOnly: true
    selectByMouse: false
    activeFocusOnPress: false
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    color: Theme.ink
    Accessible.role: Accessible.StaticText
    Accessible.readOnly: true
    // Read as its words (the rich text's markup left out); its links are the stops.
    Accessible.name: edit.getText(0, edit.length)
    Accessible.focusable: false
    onLinkActivated: link => links.open(link)

    TextLinks {
        id: links
        document: edit.textDocument
    }

    HoverHandler {
        cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    Repeater {
        model: links.count

        Item {
            id: stop

            required property int index
            readonly property var link: links.links[index] ?? ({})
            readonly property rect box: link.box ?? Qt.rect(0, 0, 0, 0)

            objectName: "textLink"
            x: edit.leftPadding + box.x
            y: edit.topPadding + box.y
            width: box.width
            height: box.height
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: link.text ?? ""
            Accessible.description: link.href ?? ""
            Accessible.focusable: true
            Accessible.onPressAction: links.open(link.href)
            Keys.onReturnPressed: event => stop.follow(event)
            Keys.onEnterPressed: event => stop.follow(event)
            Keys.onSpacePressed: event => stop.follow(event)

            // A held key opens the link once.
            function follow(event) {
                if (!event.isAutoRepeat)
                    links.open(link.href);
            }

            FocusFrame {}
        }
    }
}
