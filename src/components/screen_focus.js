.pragma library

// Tab pressed while a screen itself holds the focus (as it does just after it
// is shown): the focus goes to the screen's first control in reading order.
// Qt's own Tab step leaves a focused scope's children out and would start with
// whatever follows the screen, such as the shell's tab bar.
function enterScreen(screen, focused, event) {
    event.accepted = false;
    if (focused !== screen)
        return;
    let next = screen.nextItemInFocusChain(true);
    for (let step = 0; next && next !== screen && step < 200; ++step) {
        if (isInside(next, screen)) {
            next.forceActiveFocus(Qt.TabFocusReason);
            event.accepted = true;
            return;
        }
        next = next.nextItemInFocusChain(true);
    }
}

function isInside(item, screen) {
    for (let up = item; up; up = up.parent) {
        if (up === screen)
            return true;
    }
    return false;
}
