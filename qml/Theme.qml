pragma Singleton
import QtQuick
import "Palette.js" as Palette

// How the interface looks and reads: language, dark or light, the colour
// roles of the user's palette, surfaces, sizes, fonts and motion. Every
// member follows the settings (and the desktop's theme as the main window
// last read it) at once; nothing is stored here.
QtObject {
    id: theme

    // --- language, theme and zoom ---

    readonly property string languageSetting: settingText("language")
    readonly property bool ru: {
        const value = languageSetting;
        if (value === "RUSSIAN")
            return true;
        if (value !== "AUTO")
            return false;
        // Read when the setting changes, not continuously.
        return ["ru", "be", "uk", "kk"].indexOf(Qt.locale().name.substring(0, 2)) >= 0;
    }

    function tr(ruText, enText) {
        return ru ? ruText : enText;
    }

    readonly property string themeSetting: settingText("theme")
    // Both are written by the main window each time it becomes active.
    property bool systemDark: false
    property string systemAccent: ""
    readonly property bool dark: themeSetting === "DARK" || (themeSetting === "SYSTEM" && systemDark)

    readonly property real uiScale: {
        let percent = Number(setting("desktop_ui_scale"));
        if (!isFinite(percent) || percent === 0)
            percent = 100;
        return Math.min(300, Math.max(50, percent)) / 100;
    }

    // --- palette and scheme ---

    readonly property var colors: Palette.read(setting("theme_colors")) || Palette.defaultColors()
    readonly property var palette: dark ? colors.dark : colors.light
    readonly property var scheme: Palette.scheme(palette, dark, systemAccent)

    readonly property color primary: scheme.PRIMARY
    readonly property color inkOnPrimary: scheme.ON_PRIMARY
    readonly property color primaryContainer: scheme.PRIMARY_CONTAINER
    readonly property color inkOnPrimaryContainer: scheme.ON_PRIMARY_CONTAINER
    readonly property color secondary: scheme.SECONDARY
    readonly property color tertiary: scheme.TERTIARY
    readonly property color background: scheme.BACKGROUND
    readonly property color surface: scheme.SURFACE
    readonly property color ink: scheme.ON_SURFACE
    readonly property color surfaceVariant: scheme.SURFACE_VARIANT
    readonly property color inkMuted: scheme.ON_SURFACE_VARIANT
    readonly property color surfaceContainerLowest: scheme.SURFACE_CONTAINER_LOWEST
    readonly property color surfaceContainerLow: scheme.SURFACE_CONTAINER_LOW
    readonly property color surfaceContainer: scheme.SURFACE_CONTAINER
    readonly property color surfaceContainerHigh: scheme.SURFACE_CONTAINER_HIGH
    readonly property color surfaceContainerHighest: scheme.SURFACE_CONTAINER_HIGHEST
    readonly property color outline: scheme.OUTLINE
    readonly property color outlineVariant: scheme.OUTLINE_VARIANT
    readonly property color error: scheme.ERROR
    readonly property color inverseSurface: scheme.INVERSE_SURFACE
    readonly property color inverseInk: scheme.INVERSE_ON_SURFACE
    readonly property color pingGood: scheme.PING_GOOD
    readonly property color pingMedium: scheme.PING_MEDIUM
    readonly property color pingBad: scheme.PING_BAD

    // --- surfaces of the window ---

    readonly property color window: background
    readonly property color panel: surface
    readonly property color tile: surfaceContainer
    readonly property color tileHover: Palette.lerp(scheme.SURFACE_CONTAINER, scheme.ON_SURFACE, dark ? 0.04 : 0.025)
    readonly property color tileSelected: primaryContainer
    // One gradient behind the whole window shows through every panel.
    readonly property color panelOnWindow: backgroundGradient ? alpha(panel, 0.78) : panel
    readonly property int panelRadius: 22
    readonly property int tileRadius: 16
    readonly property int panelGap: 10

    // --- delay results ---

    readonly property TextMetrics pingWidest: TextMetrics {
        font.family: theme.mono
        font.pixelSize: 11
        text: "9999" + theme.tr(" мс", " ms")
    }
    readonly property TextMetrics pingTimeout: TextMetrics {
        font.family: theme.mono
        font.pixelSize: 11
        text: theme.tr("Таймаут", "Timeout")
    }
    readonly property TextMetrics pingCertificate: TextMetrics {
        font.family: theme.mono
        font.pixelSize: 11
        text: theme.tr("Сертификат", "Certificate")
    }
    // Kept from the start of a test so that neither the orb nor the result
    // moves when the number arrives.
    readonly property int pingSlot: Math.ceil(Math.max(pingWidest.advanceWidth, pingTimeout.advanceWidth,
                                                       pingCertificate.advanceWidth)) + 12

    // --- faces ---

    // The face features are switched off; their stored choices stay as they are.
    readonly property bool memes: false
    readonly property var memeThemeColors: [
        scheme.PRIMARY,
        scheme.ON_PRIMARY,
        Palette.lerp(scheme.PRIMARY, scheme.ON_PRIMARY, 0.3),
        Palette.lerp(scheme.ON_PRIMARY, "#000000", 0.35),
        Palette.lerp(scheme.ON_SURFACE, scheme.PRIMARY, 0.25)
    ]
    readonly property var memeOwnColors: Palette.memeColors(setting("meme_colors"))
    readonly property var memeColors: {
        const choice = settingText("meme_face_color");
        if (choice === "THEME")
            return memeThemeColors;
        if (choice === "CUSTOM")
            return memeOwnColors;
        return Palette.MEME_ORIGINAL;
    }

    // --- gradients ---

    // Only a two-colour mix has a tertiary colour the user chose.
    readonly property bool accentGradient: palette.gradientAccent && palette.base === "TINTED" && palette.seed2 !== ""
    readonly property bool backgroundGradient: palette.gradientBackground
    readonly property int backgroundAngle: palette.backgroundAngle
    readonly property real backgroundTint: dark ? 0.16 : 0.12

    function alpha(c, a) {
        const value = Qt.color(c);
        return Qt.rgba(value.r, value.g, value.b, value.a * a);
    }

    // --- sizes (logical pixels, before uiScale) ---

    readonly property int rowHeight: 48
    readonly property int controlHeight: 32
    readonly property int controlRadius: 10
    readonly property int iconButton: 32
    readonly property int iconSize: 18
    readonly property int buttonHeight: 36
    readonly property int cardRadius: 20

    // --- fonts and words ---

    // The application's default font, which the program makes Inter at start.
    readonly property string font: defaultFont.font.family
    readonly property TextMetrics defaultFont: TextMetrics {}
    readonly property string mono: "JetBrains Mono, Hack, DejaVu Sans Mono, Noto Sans Mono, monospace"
    // The proxy engine this build runs, and its own TUN as the TUN
    // provider choices, the about page and the tray name it.
    readonly property string engineName: "Xray"
    readonly property string engineTun: engineName + " TUN"
    // The TUN provider choices in the order the pickers list them, and a
    // provider setting as they show it; anything unknown is the engine's
    // own TUN, as the connection reads it.
    readonly property var tunProviders: ["ENGINE", "SINGBOX", "TUN2PROXY"]
    function tunProviderName(provider) {
        return provider === "SINGBOX" ? "Sing-box" : provider === "TUN2PROXY" ? "tun2proxy" : engineTun;
    }
    readonly property string adminPrompt: tr("Система попросит пароль пользователя.", "The system asks for your password.")

    // --- motion: quick starts and long soft landings ---

    readonly property var arrive: [0.16, 1, 0.3, 1, 1, 1]
    readonly property var leave: [0.4, 0, 1, 1, 1, 1]
    readonly property int pageIn: 360
    readonly property int pageOut: 140

    // A key the settings map lacks (the installer's map) reads as undefined
    // and takes the same fallback as an empty value.
    function setting(key) {
        const map = App ? App.settings : null;
        return map ? map[key] : undefined;
    }

    function settingText(key) {
        const value = setting(key);
        return value === undefined || value === null ? "" : String(value);
    }

    Component.onCompleted: {
        systemDark = App.systemDark();
        systemAccent = App.systemAccent();
    }
}
