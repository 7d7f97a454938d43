// The keys every focusable control hands to the focus controller. Imported without
// ".pragma library" so that it reaches the page's FocusController.

// Returns whether the key moved the focus (the caller then accepts the event).
function handle(event) {
    switch (event.key) {
    case Qt.Key_Tab:
        FocusController.nextKeyTabItem()
        return true
    case Qt.Key_Backtab:
        FocusController.previousKeyTabItem()
        return true
    case Qt.Key_Up:
        FocusController.nextKeyUpItem()
        return true
    case Qt.Key_Down:
        FocusController.nextKeyDownItem()
        return true
    case Qt.Key_Left:
        FocusController.nextKeyLeftItem()
        return true
    case Qt.Key_Right:
        FocusController.nextKeyRightItem()
        return true
    }
    return false
}

function isActivation(event) {
    return event.key === Qt.Key_Enter || event.key === Qt.Key_Return
}

// Buttons take a function to call; anything else (unset, a leftover value) is ignored.
function call(func) {
    if (typeof func === "function")
        func()
}

// The keys of a control that Enter and Return activate: activate() runs for those, the
// moving keys go to the focus controller, and both are accepted.
function press(event, activate) {
    if (isActivation(event)) {
        activate()
        event.accepted = true
    } else if (handle(event)) {
        event.accepted = true
    }
}

// The window's own keys, where no control has the focus: the moving keys go to the focus
// controller, every other key (Escape, Back) to the page controller. All are taken.
function windowKey(event) {
    if (!handle(event))
        PageController.keyPressEvent(event.key)
    event.accepted = true
}
