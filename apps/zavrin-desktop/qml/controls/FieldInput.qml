import QtQuick

// The text box of a form's field. Every box is in the window's Tab chain, so Tab and Shift+Tab
// walk a form's boxes in the order the form declares them (its reading order), and leaving a box
// that way finishes its edit just as Enter does: the owner commits on that finish, so a value
// typed before Tab is kept, never dropped. A box reached by the keyboard or by a click selects its
// text, so what is typed next replaces the value instead of running into it; a drag still
// selects a part of it.
TextInput {
    id: box

    activeFocusOnTab: true
    selectByMouse: true
    clip: true
    verticalAlignment: TextInput.AlignVCenter
    onActiveFocusChanged: {
        if (activeFocus)
            selectAll()
    }

    // A click into a box that has the keyboard already would only move its cursor.
    TapHandler {
        enabled: box.enabled
        onTapped: box.selectAll()
    }
}
