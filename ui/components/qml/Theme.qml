pragma Singleton
import QtQuick
import Velmora.Components

// Design tokens for the resolved theme: colours, type scale, spacing, shapes and sizes. The rule
// that picks the theme lives in ThemeController; components read only these tokens, so a screen
// built from them looks the same product in every theme.
QtObject {
    readonly property string name: ThemeController.resolved
    readonly property bool dark: ThemeController.dark

    // Colour roles per theme. "classic" is the dark navy-and-green variant.
    readonly property var palettes: ({
        "light": {
            background: "#f3f4f6", surface: "#ffffff", surfaceAlt: "#eceef1", surfacePressed: "#e2e5e9",
            text: "#16191d", secondaryText: "#5a636e", tertiaryText: "#858d97",
            separator: "#e4e7eb", border: "#d3d8de",
            accent: "#2456d3", accentText: "#ffffff", accentSoft: "#e7eefc",
            danger: "#c22f2a", dangerText: "#ffffff", dangerSoft: "#fdecea",
            warning: "#9a5800", warningSoft: "#fff3dc",
            success: "#1b7a46", successSoft: "#e3f4ea",
            info: "#2456d3", infoSoft: "#e7eefc",
            focusRing: "#2456d3", scrim: "#66000000", shadow: "#1f000000"
        },
        "dark": {
            background: "#111316", surface: "#1a1d21", surfaceAlt: "#24282e", surfacePressed: "#2d3239",
            text: "#e9ebee", secondaryText: "#a0a8b2", tertiaryText: "#737b85",
            separator: "#2a2f35", border: "#3a4048",
            accent: "#78a2ff", accentText: "#0a1330", accentSoft: "#1c2a48",
            danger: "#ff6f66", dangerText: "#2a0806", dangerSoft: "#3b1f1e",
            warning: "#f2b75c", warningSoft: "#3a2c14",
            success: "#52c78e", successSoft: "#163326",
            info: "#78a2ff", infoSoft: "#1c2a48",
            focusRing: "#a4c0ff", scrim: "#99000000", shadow: "#66000000"
        },
        "classic": {
            background: "#0c1a2c", surface: "#13253c", surfaceAlt: "#1a304d", surfacePressed: "#22395a",
            text: "#eef3f9", secondaryText: "#a6b8cd", tertiaryText: "#7b8ea6",
            separator: "#203756", border: "#2d4b72",
            accent: "#3ec27f", accentText: "#04200f", accentSoft: "#143b30",
            danger: "#ff7d74", dangerText: "#2a0806", dangerSoft: "#3c2130",
            warning: "#f4c25e", warningSoft: "#3a3422",
            success: "#5fd49c", successSoft: "#153a2c",
            info: "#7fb0ff", infoSoft: "#1b3354",
            focusRing: "#86e3b5", scrim: "#99000000", shadow: "#66000000"
        }
    })
    readonly property var p: palettes[name] || palettes.light

    readonly property color background: p.background
    readonly property color surface: p.surface
    readonly property color surfaceAlt: p.surfaceAlt
    readonly property color surfacePressed: p.surfacePressed
    readonly property color text: p.text
    readonly property color secondaryText: p.secondaryText
    readonly property color tertiaryText: p.tertiaryText
    readonly property color separator: p.separator
    readonly property color border: p.border
    readonly property color accent: p.accent
    readonly property color accentText: p.accentText
    readonly property color accentSoft: p.accentSoft
    readonly property color danger: p.danger
    readonly property color dangerText: p.dangerText
    readonly property color dangerSoft: p.dangerSoft
    readonly property color warning: p.warning
    readonly property color warningSoft: p.warningSoft
    readonly property color success: p.success
    readonly property color successSoft: p.successSoft
    readonly property color info: p.info
    readonly property color infoSoft: p.infoSoft
    readonly property color focusRing: p.focusRing
    readonly property color scrim: p.scrim
    readonly property color shadow: p.shadow
    // Older names, kept for the screens that use them.
    readonly property color textMuted: secondaryText
    readonly property color focus: focusRing

    // Type scale, in pixels.
    readonly property int fontCaption: 12
    readonly property int fontFootnote: 13
    readonly property int fontBody: 14
    readonly property int fontCallout: 15
    readonly property int fontTitle: 17
    readonly property int fontTitle2: 20
    readonly property int fontHeadline: 22
    readonly property int fontDisplay: 28
    readonly property int fontSmall: fontCaption

    // Spacing steps, in pixels; spacing and padding are the everyday ones.
    readonly property int spacingXs: 4
    readonly property int spacing: 8
    readonly property int spacingM: 12
    readonly property int padding: 16
    readonly property int spacingXl: 24
    readonly property int spacingXxl: 32

    // Shapes and sizes.
    readonly property int radiusSmall: 6
    readonly property int radius: 8
    readonly property int radiusLarge: 12
    readonly property int radiusSheet: 16
    readonly property int focusWidth: 2
    readonly property int controlHeight: 40
    readonly property int rowHeight: 56
    readonly property int rowHeightCompact: 44
    readonly property int appBarHeight: 52
    readonly property int tabBarHeight: 58
    readonly property int iconSize: 20
    readonly property int iconSizeSmall: 16
    readonly property int iconSizeLarge: 24
    readonly property int avatarSize: 36
    readonly property int contentMaxWidth: 640
    readonly property int animationFast: 120
    readonly property int animationNormal: 200
}
