import QtQuick
import QtTest
import Tavrine

TestCase {
    name: "Theme"

    property var saved: ({})

    function set(key, value) {
        if (!(key in saved))
            saved[key] = App.settings[key];
        App.settings[key] = value;
    }

    function cleanup() {
        for (const key in saved)
            App.settings[key] = saved[key];
        saved = {};
        Theme.systemDark = false;
        Theme.systemAccent = "";
        TestSupport.setLocale("en_US");
    }

    function test_tr_data() {
        return [
            { tag: "russian", language: "RUSSIAN", locale: "en_US", ru: true },
            { tag: "english", language: "ENGLISH", locale: "ru_RU", ru: false },
            { tag: "auto russian", language: "AUTO", locale: "ru_RU", ru: true },
            { tag: "auto belarusian", language: "AUTO", locale: "be_BY", ru: true },
            { tag: "auto ukrainian", language: "AUTO", locale: "uk_UA", ru: true },
            { tag: "auto kazakh", language: "AUTO", locale: "kk_KZ", ru: true },
            { tag: "auto german", language: "AUTO", locale: "de_DE", ru: false },
            { tag: "unknown value", language: "russian", locale: "ru_RU", ru: false }
        ];
    }

    function test_tr(data) {
        TestSupport.setLocale(data.locale);
        set("language", "ENGLISH"); // the locale is read when the setting changes
        set("language", data.language);
        compare(Theme.ru, data.ru);
        compare(Theme.tr("Да", "Yes"), data.ru ? "Да" : "Yes");
        compare(Theme.tr("", "Yes"), data.ru ? "" : "Yes");
    }

    function test_dark_data() {
        return [
            { tag: "system dark", theme: "SYSTEM", system: true, dark: true },
            { tag: "system light", theme: "SYSTEM", system: false, dark: false },
            { tag: "dark ignores system", theme: "DARK", system: false, dark: true },
            { tag: "light", theme: "LIGHT", system: true, dark: false },
            { tag: "unknown is light", theme: "dark", system: true, dark: false }
        ];
    }

    function test_dark(data) {
        set("theme", data.theme);
        Theme.systemDark = data.system;
        compare(Theme.dark, data.dark);
    }

    function test_uiScale_data() {
        return [
            { tag: "zero", value: 0, scale: 1.0 },
            { tag: "below", value: 25, scale: 0.5 },
            { tag: "above", value: 1000, scale: 3.0 },
            { tag: "plain", value: 112, scale: 1.12 },
            { tag: "negative", value: -20, scale: 0.5 },
            { tag: "text", value: "150", scale: 1.5 }
        ];
    }

    function test_uiScale(data) {
        set("desktop_ui_scale", data.value);
        fuzzyCompare(Theme.uiScale, data.scale, 1e-9);
    }

    function test_surfacesOfDefaultPalette() {
        set("theme_colors", "");
        set("theme", "DARK");
        compare(Theme.tile, "#222222");
        compare(Theme.tileHover, "#2a2a2a");
        compare(Theme.window, "#0a0a0a");
        compare(Theme.ink, "#e6e6e6");
        set("theme", "LIGHT");
        compare(Theme.tile, "#ffffff");
        compare(Theme.tileHover, "#f9f9f9");
        compare(Theme.panelOnWindow, Theme.panel);
    }

    function test_colorsFallBackToDefaults_data() {
        return [
            { tag: "empty", text: "" },
            { tag: "empty object", text: "{}" },
            { tag: "array", text: "[]" },
            { tag: "other key", text: "{\"sepia\":{}}" },
            { tag: "broken", text: "{" }
        ];
    }

    function test_colorsFallBackToDefaults(data) {
        set("theme", "DARK");
        set("theme_colors", data.text);
        compare(Theme.colors, Palette.defaultColors());
        compare(Theme.primary, "#e6e6e6");
        compare(App.settings.theme_colors, data.text); // left as it was
    }

    function mixColors(gradientAccent, seed2) {
        const colors = Palette.defaultColors();
        colors.dark = Palette.withMix(colors.dark, "#F97316", "#EC4899");
        colors.dark.gradientAccent = gradientAccent;
        if (seed2 !== undefined)
            colors.dark.seed2 = seed2;
        return Palette.write(colors, false);
    }

    function test_gradients() {
        set("theme", "DARK");
        set("theme_colors", mixColors(true));
        compare(Theme.accentGradient, true);
        compare(Theme.backgroundGradient, true);
        compare(Theme.tertiary, "#f387bc");
        compare(Theme.panelOnWindow.a, 0.78);
        fuzzyCompare(Theme.panelOnWindow.r, Theme.panel.r, 1e-6);
        compare(Theme.backgroundTint, 0.16);

        set("theme_colors", mixColors(true, "")); // one colour: no accent gradient
        compare(Theme.accentGradient, false);

        const dynamic = Palette.defaultColors();
        dynamic.dark = Palette.plain(dynamic.dark, { base: "DYNAMIC" });
        dynamic.dark.gradientAccent = true;
        set("theme_colors", Palette.write(dynamic, false));
        compare(Theme.accentGradient, false);
        Theme.systemAccent = "#3B82F6";
        compare(Theme.primary, "#77a8f8");
        Theme.systemAccent = "";
        compare(Theme.primary, "#e6e6e6");
        set("theme", "LIGHT");
        compare(Theme.backgroundTint, 0.12);
    }

    // The slot holds the widest result of either language, so a result
    // never moves the row when it arrives.
    function test_pingSlot() {
        for (const [language, texts] of [["RUSSIAN", ["9999 мс", "Таймаут", "Сертификат"]],
                                         ["ENGLISH", ["9999 ms", "Timeout", "Certificate"]]]) {
            set("language", language);
            const metrics = [Theme.pingWidest, Theme.pingTimeout, Theme.pingCertificate];
            compare(metrics.map((m) => m.text), texts);
            compare(Theme.pingSlot, Math.ceil(Math.max(...metrics.map((m) => m.advanceWidth))) + 12);
            verify(Theme.pingSlot > 12);
        }
    }

    function test_faceColors() {
        set("theme", "DARK");
        set("theme_colors", "");
        set("meme_face_color", "THEME");
        compare(Theme.memeColors[0], "#E6E6E6");
        compare(Theme.memeColors[1], "#1A1A1A");
        set("meme_face_color", "CUSTOM");
        set("meme_colors", "#000000,#111111,#222222,#333333,#444444");
        compare(Theme.memeColors, ["#000000", "#111111", "#222222", "#333333", "#444444"]);
        set("meme_colors", "#000000");
        compare(Theme.memeColors, Palette.MEME_ORIGINAL);
        set("meme_face_color", "SOMETHING");
        compare(Theme.memeColors, Palette.MEME_ORIGINAL);
        compare(Theme.memes, false);
    }

    function test_fixedMembers() {
        compare([Theme.rowHeight, Theme.controlHeight, Theme.controlRadius, Theme.iconButton, Theme.iconSize,
                 Theme.buttonHeight, Theme.cardRadius, Theme.panelRadius, Theme.tileRadius, Theme.panelGap],
                [48, 32, 10, 32, 18, 36, 20, 22, 16, 10]);
        compare(Theme.arrive, [0.16, 1, 0.3, 1, 1, 1]);
        compare(Theme.leave, [0.4, 0, 1, 1, 1, 1]);
        compare([Theme.pageIn, Theme.pageOut], [360, 140]);
        compare(Theme.font, "Inter");
        set("language", "ENGLISH");
        compare(Theme.adminPrompt, "The system asks for your password.");
    }

    function test_alpha() {
        const c = Theme.alpha("#80FF0000", 0.5);
        fuzzyCompare(c.a, 0.5 * 128 / 255, 1e-3);
        compare(c.r, 1);
    }
}
