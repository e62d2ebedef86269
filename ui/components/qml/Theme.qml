pragma Singleton
import QtQuick
import Velmora.Core

// Design tokens for the resolved theme. The rule that picks the theme lives in ThemeController.
QtObject {
    readonly property string name: ThemeController.resolved
    readonly property bool dark: ThemeController.dark

    readonly property var palettes: ({
        "light": {
            background: "#f5f6f8", surface: "#ffffff", surfaceAlt: "#eef0f3", text: "#1a1d21",
            textMuted: "#59626d", border: "#d9dde3", accent: "#2563d9", accentText: "#ffffff",
            danger: "#c62f2b", success: "#1d7f4a", warning: "#a86200", focus: "#2563d9"
        },
        "dark": {
            background: "#121417", surface: "#1b1e23", surfaceAlt: "#23272d", text: "#e7e9ec",
            textMuted: "#9aa2ac", border: "#30353c", accent: "#6d9eff", accentText: "#0b1020",
            danger: "#ff6b63", success: "#4cc38a", warning: "#f0b35a", focus: "#8fb4ff"
        },
        "classic": {
            background: "#0e1a2b", surface: "#152438", surfaceAlt: "#1c2e46", text: "#eaf0f8",
            textMuted: "#9db0c8", border: "#284063", accent: "#f2b33d", accentText: "#1a1200",
            danger: "#ff7a70", success: "#5fd39b", warning: "#f2b33d", focus: "#f2c66d"
        }
    })
    readonly property var p: palettes[name] || palettes.light

    readonly property color background: p.background
    readonly property color surface: p.surface
    readonly property color surfaceAlt: p.surfaceAlt
    readonly property color text: p.text
    readonly property color textMuted: p.textMuted
    readonly property color border: p.border
    readonly property color accent: p.accent
    readonly property color accentText: p.accentText
    readonly property color danger: p.danger
    readonly property color success: p.success
    readonly property color warning: p.warning
    readonly property color focus: p.focus

    // Type scale (pixel sizes) and spacing steps.
    readonly property int fontSmall: 12
    readonly property int fontBody: 14
    readonly property int fontTitle: 17
    readonly property int fontHeadline: 22
    readonly property int spacing: 8
    readonly property int padding: 16
    readonly property int radius: 8
}
