import QtQuick

// One screen of the window: its key (the item's object name is "screen_" + key), the words the
// rail and the View menu show for it, its rail glyph, and how it is built: a component once the
// screen exists, the placeholder's reason until then, neither for a screen this build leaves
// empty.
QtObject {
    required property string key
    required property string railLabel
    required property string menuTitle
    // The title a placeholder shows.
    property string screenTitle: menuTitle
    required property string icon
    // Place in the View menu; a rule goes before the first entry of the second group.
    required property int menuPosition
    property bool menuSecondGroup: false
    property Component component: null
    property string placeholderReason: ""
    // Every calibration this screen offers needs optional hardware; the rail hides the entry
    // unless one of them is in the build.
    property bool needsOptionalHardware: false

    readonly property bool available: component !== null || placeholderReason.length > 0
}
