pragma Singleton
import QtQuick

// Fonts, colours and bar sizes of the whole interface; dark throughout, no alternative.
QtObject {
    readonly property string sansFont: "IBM Plex Sans"
    readonly property string monoFont: "IBM Plex Mono"

    // backgrounds
    readonly property color bgViewport: "#101216"
    readonly property color bgApp: "#14161a"
    readonly property color bgRail: "#191c21"
    readonly property color bgToolbar: "#191c21"
    readonly property color bgTitlebar: "#1b1e23"
    readonly property color bgPanel: "#1b1e23"
    readonly property color bgPanelHeader: "#212529"
    readonly property color bgInput: "#212529"
    readonly property color bgHover: "#282d33"
    readonly property color bgRowHover: "#212529"
    readonly property color bgTreeHover: "#23272d"
    readonly property color bgSelected: "#2a3543"
    readonly property color bgNote: "#1f242a"

    // borders
    readonly property color border: "#2e343b"
    readonly property color borderLight: "#333a42"
    readonly property color borderPanel: "#242a30"
    readonly property color borderRow: "#212529"
    readonly property color borderLogRow: "#1f2328"

    // text
    readonly property color textBright: "#c3cad3"
    readonly property color textPrimary: "#d5dae1"
    readonly property color textSecondary: "#9aa3ae"
    readonly property color textMuted: "#8b94a0"
    readonly property color textDim: "#6b737e"
    readonly property color textOff: "#5c646f"
    readonly property color textDisabled: "#4a525c"
    readonly property color textLogMessage: "#b6bec8"

    // accents and states
    readonly property color accent: "#3ba7ff"
    readonly property color accentBtnBg: "#2563eb"
    readonly property color accentBtnFg: "#eaf3ff"
    readonly property color accentSelectedBg: "#1c2836"
    readonly property color accentSelectedBorder: "#2f4a63"
    readonly property color ok: "#45c49a"
    readonly property color warn: "#e0b03c"
    readonly property color warnBg: "#2b2413"
    readonly property color warnBorder: "#5c4a15"
    readonly property color warnBorderStrong: "#6b5417"
    readonly property color warnText: "#f0c862"
    readonly property color warnTextDim: "#b9a468"
    readonly property color error: "#ef5f5f"
    readonly property color errorBright: "#ff4d4d"
    readonly property color errorBg: "#301718"
    readonly property color errorBorder: "#66272a"
    readonly property color errorBorderStrong: "#8a3336"
    readonly property color errorFg: "#ff8a8a"
    readonly property color magenta: "#b98ce8"
    readonly property color magentaBg: "#2b1f3a"
    readonly property color magentaBorder: "#4a3568"
    // The few colours that only one place uses.
    readonly property color statusSeparator: "#3a4149"
    readonly property color closeHover: "#e81123"
    readonly property color sliderKnob: "#b6bec8"

    // type scale (pixel sizes): footers, rail labels and letter-spaced captions; status and
    // read-out values and headers; body text, menu items and buttons; menu labels and notes; a
    // screen's title
    readonly property int fontSizeXs: 8
    readonly property int fontSizeS: 9
    readonly property int fontSizeM: 10
    readonly property int fontSizeL: 11
    readonly property int fontSizeXl: 12
    readonly property int fontSizeTitle: 18
    // A card's title, a list row's name, and the title of a screen that opens with a step label.
    readonly property int fontSizeHeading: 13
    // A capture profile card's title.
    readonly property int fontSizeCardTitle: 14
    readonly property int fontSizeDisplay: 21
    // The open project's name at the top of the home screen.
    readonly property int fontSizeProjectName: 25
    // a counter's value on a diagnostics card; a settings page's title
    readonly property int fontSizeCounter: 17
    readonly property int fontSizePageTitle: 19
    // The large figure of a read-out card.
    readonly property int fontSizeFigure: 22

    // spacing (logical pixels)
    readonly property int spacingXs: 4
    readonly property int spacingS: 8
    readonly property int spacingM: 12
    readonly property int spacingL: 16

    // metrics (logical pixels)
    readonly property int titlebarHeight: 32
    readonly property int toolbarHeight: 38
    readonly property int railWidth: 66
    readonly property int panelHeaderHeight: 26
    readonly property int statusBarHeight: 24
}
