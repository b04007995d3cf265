import QtQuick
import QtTest
import Tavrine

TestCase {
    name: "Palette"

    function test_parse_data() {
        return [
            { tag: "blanks and lower case", text: "  #3b82f6 ", rgba: [59, 130, 246, 1], normal: "#3B82F6" },
            { tag: "no number sign", text: "3B82F6", rgba: [59, 130, 246, 1], normal: "#3B82F6" },
            { tag: "alpha first", text: "FE000000", rgba: [0, 0, 0, 254 / 255], normal: "#FE000000" },
            { tag: "opaque eight digits", text: "#FFFFFFFF", rgba: [255, 255, 255, 1], normal: "#FFFFFF" },
            { tag: "two number signs", text: "##3B82F6", rgba: null, normal: "##3B82F6" },
            { tag: "five digits", text: "#3B82F", rgba: null, normal: "#3B82F" },
            { tag: "seven digits", text: "#3B82F6A", rgba: null, normal: "#3B82F6A" },
            { tag: "not hex", text: "#GGGGGG", rgba: null, normal: "#GGGGGG" },
            { tag: "empty", text: "", rgba: null, normal: "" }
        ];
    }

    function test_parse(data) {
        const c = Palette.parse(data.text);
        if (data.rgba === null) {
            compare(c, null);
        } else {
            compare([c.r, c.g, c.b], data.rgba.slice(0, 3));
            fuzzyCompare(c.a, data.rgba[3], 1e-9);
        }
        compare(Palette.normalize(data.text), data.normal);
    }

    function test_format() {
        compare(Palette.normalize("#80FFFFFF", false), "#FFFFFF");
        compare(Palette.format({ r: 1.5, g: -4, b: 300 }), "#0200FF");
        compare(Palette.format({ r: 0, g: 0, b: 0, a: 0.5 }), "#80000000");
        compare(Palette.parse(undefined), null);
    }

    function test_argb_data() {
        return [
            { tag: "white", n: -1, text: "#FFFFFF" },
            { tag: "transparent black", n: 0, text: "#00000000" },
            { tag: "largest positive", n: 2147483647, text: "#7FFFFFFF" },
            { tag: "orange", n: -488170, text: "#F88D16" },
            { tag: "pink", n: -1291108, text: "#EC4C9C" }
        ];
    }

    function test_argb(data) {
        compare(Palette.fromArgb(data.n), data.text);
        compare(Palette.toArgb(data.text), data.n);
    }

    function test_argbEdges() {
        compare(Palette.fromArgb(4294967295), "#FFFFFF");   // unsigned form
        compare(Palette.fromArgb(-1.7), "#FFFFFF");         // cut towards zero
        compare(Palette.fromArgb("x"), "#00000000");
        compare(Palette.toArgb("not a colour"), 0);
    }

    function test_arithmetic() {
        compare(Palette.lerp("#000000", "#010101", 0.5), "#010101");
        compare(Palette.lerp("nope", "#FFFFFF", 0.5), "nope");
        compare(Palette.lerp("#000000", "nope", 0.5), "#000000");
        compare(Palette.lerp("#000000", "#FFFFFF", 2), "#FFFFFF");
        compare(Palette.hsv(210, 0.5, 0.8, 0.5), "#806699CC");
        compare(Palette.hsv(0, 1, 1), "#FF0000");
        const v = Palette.toHsv("#3B82F6");
        fuzzyCompare(v.h, 217.22, 0.01);
        fuzzyCompare(v.s, 0.7602, 0.0001);
        fuzzyCompare(v.v, 0.9647, 0.0001);
        compare(Palette.luminance("#FFFFFF"), 1);
        compare(Palette.luminance("#000000"), 0);
        fuzzyCompare(Palette.luminance("#3B82F6"), 0.2355, 0.0005);
        fuzzyCompare(Palette.toHsl("#3B82F6").s, 0.912, 0.001);
        compare(Palette.hsl(0, 0, 0.5), "#808080");
    }

    // The reference scheme of the default seed, role by role.
    function test_tintedFromDefaultSeed_data() {
        const rows = [
            ["PRIMARY", "#77A8F8", "#0A50C2"], ["ON_PRIMARY", "#041C44", "#FFFFFF"],
            ["PRIMARY_CONTAINER", "#263D64", "#CDDCF4"], ["ON_PRIMARY_CONTAINER", "#D3E1F8", "#041E49"],
            ["INVERSE_PRIMARY", "#0A50C2", "#94BBF9"], ["SECONDARY", "#AEB9CC", "#546278"],
            ["ON_SECONDARY", "#1E242F", "#FFFFFF"], ["SECONDARY_CONTAINER", "#343D4B", "#DBE1EB"],
            ["ON_SECONDARY_CONTAINER", "#E0E4EB", "#1A1F29"], ["TERTIARY", "#B09FDB", "#543D8F"],
            ["ON_TERTIARY", "#1F1537", "#FFFFFF"], ["TERTIARY_CONTAINER", "#392D57", "#DED6F0"],
            ["ON_TERTIARY_CONTAINER", "#E1DAF1", "#1E1532"], ["BACKGROUND", "#090A0C", "#E2E6EB"],
            ["SURFACE", "#131518", "#F3F4F7"], ["SURFACE_VARIANT", "#292D33", "#E4E7EC"],
            ["SURFACE_CONTAINER_LOWEST", "#0B0C0E", "#FFFFFF"], ["SURFACE_CONTAINER_LOW", "#17191C", "#F4F6F8"],
            ["SURFACE_CONTAINER", "#1E2126", "#FFFFFF"], ["SURFACE_CONTAINER_HIGH", "#26292F", "#E8EBEF"],
            ["SURFACE_CONTAINER_HIGHEST", "#31343A", "#E1E5EA"], ["INVERSE_SURFACE", "#E3E5E8", "#2A2D32"],
            ["ON_BACKGROUND", "#E6E8EA", "#191B1F"], ["ON_SURFACE", "#E6E8EA", "#191B1F"],
            ["ON_SURFACE_VARIANT", "#B7BBC3", "#50555D"], ["INVERSE_ON_SURFACE", "#22252A", "#F0F2F5"],
            ["OUTLINE", "#878D97", "#747981"], ["OUTLINE_VARIANT", "#3F434B", "#C6CBD2"],
            ["ERROR", "#FFB4AB", "#BA1A1A"], ["ON_ERROR", "#690005", "#FFFFFF"],
            ["ERROR_CONTAINER", "#93000A", "#FFDAD6"], ["ON_ERROR_CONTAINER", "#FFDAD6", "#410002"],
            ["PING_GOOD", "#81C784", "#2E7D32"], ["PING_MEDIUM", "#FFD54F", "#C77800"],
            ["PING_BAD", "#E57373", "#C62828"]
        ];
        const cases = [];
        for (const row of rows)
            cases.push({ tag: row[0], role: row[0], dark: row[1], light: row[2] });
        return cases;
    }

    function test_tintedFromDefaultSeed(data) {
        compare(Palette.tinted("#3B82F6", "", true)[data.role], data.dark);
        compare(Palette.tinted("#3B82F6", "", false)[data.role], data.light);
    }

    function test_schemes() {
        compare(Object.keys(Palette.NEUTRAL_DARK).sort(), Palette.ROLE_NAMES.slice().sort());
        compare(Object.keys(Palette.NEUTRAL_LIGHT).sort(), Palette.ROLE_NAMES.slice().sort());
        compare(Object.keys(Palette.tinted("#F97316", "#EC4899", true)).length, 35);

        // A second colour sets the tertiary hue; without one it is the seed's plus 40 degrees.
        compare(Palette.tinted("#F97316", "#EC4899", true).TERTIARY, "#F387BC");
        compare(Palette.tinted("#F97316", "#EC4899", false).TERTIARY, "#B11B65");
        fuzzyCompare(Palette.toHsl(Palette.tinted("#3B82F6", "", true).TERTIARY).h,
                     Palette.toHsl("#3B82F6").h + 40, 1);
        // An unreadable seed is black: grey tints.
        compare(Palette.tinted("nope", "", true).PRIMARY, "#B8B8B8");

        const tintedPalette = Palette.withMix(Palette.defaultPalette(), "#F97316", "#EC4899");
        tintedPalette.overrides = { SURFACE: "#123456" };
        const s = Palette.scheme(tintedPalette, true, "");
        compare(s.SURFACE, "#123456");
        compare(s.TERTIARY, "#F387BC");
        compare(Palette.baseScheme(tintedPalette, true, "").SURFACE !== "#123456", true);

        const dynamic = Palette.plain(Palette.defaultPalette(), { base: "DYNAMIC" });
        compare(Palette.scheme(dynamic, true, "#3B82F6").PRIMARY, "#77A8F8");
        compare(Palette.scheme(dynamic, true, "").PRIMARY, "#E6E6E6");
        compare(Palette.scheme(dynamic, false, "garbage").PRIMARY, "#1F1F1F");
    }

    function test_read_data() {
        return [
            { tag: "empty", json: "", palette: true },
            { tag: "blanks", json: "   ", palette: true },
            { tag: "empty object", json: "{}", palette: true },
            { tag: "missing", json: undefined, palette: true },
            { tag: "array", json: "[]", palette: false },
            { tag: "number", json: "3", palette: false },
            { tag: "string", json: "\"dark\"", palette: false },
            { tag: "null", json: "null", palette: false },
            { tag: "not JSON", json: "{dark:", palette: false },
            { tag: "other key", json: "{\"dark\":{},\"sepia\":{}}", palette: false }
        ];
    }

    function test_read(data) {
        const colors = Palette.read(data.json);
        if (!data.palette) {
            compare(colors, null);
            return;
        }
        compare(colors.dark, Palette.defaultPalette());
        compare(colors.light, Palette.defaultPalette());
    }

    function test_readValidatesEachEntry() {
        const colors = Palette.read(JSON.stringify({ dark: {
            base: "tinted", seed: "#FF0000", gradientAccent: "true",
            overrides: { NOT_A_ROLE: -1, PRIMARY: "#FF0000", SURFACE: -16777216 },
            backgroundAngle: -90
        }, light: 42 }));
        compare(colors.dark.base, "NEUTRAL");
        compare(colors.dark.seed, "#3B82F6");
        compare(colors.dark.gradientAccent, false);
        compare(colors.dark.overrides, { SURFACE: "#000000" });
        compare(colors.dark.backgroundAngle, 270);
        compare(colors.light, Palette.defaultPalette());

        const angles = [[360, 0], [359.6, 0], [45.5, 46], [-90, 270], [720, 0]];
        for (const pair of angles)
            compare(Palette.readPalette({ backgroundAngle: pair[0] }).backgroundAngle, pair[1], "angle " + pair[0]);
        compare(Palette.readPalette({ seed: -1157627904 }).seed, "#BB000000"); // alpha below 255 stays
    }

    function test_write() {
        compare(Palette.write(Palette.defaultColors(), false), "");
        compare(Palette.write(Palette.defaultColors(), true), "{}");
        compare(Palette.isDefault(Palette.defaultColors()), true);

        const angleOnly = Palette.defaultColors();
        angleOnly.light.backgroundAngle = 90;
        compare(Palette.write(angleOnly, false), "{\"light\":{\"backgroundAngle\":90}}");

        const lowerSeed = Palette.defaultColors();
        lowerSeed.dark.seed = "#3b82f6";
        compare(Palette.write(lowerSeed, false), "");

        // The stored example: a two-colour mix with both gradients on in the dark theme.
        const mix = Palette.defaultColors();
        mix.dark = Palette.withMix(mix.dark, "#F88D16", "#EC4C9C");
        const text = Palette.write(mix, false);
        compare(text, "{\"dark\":{\"base\":\"TINTED\",\"seed\":-488170,\"seed2\":-1291108,"
                      + "\"gradientAccent\":true,\"gradientBackground\":true}}");
        compare(Palette.read(text).dark, mix.dark);

        const pretty = Palette.write(mix, true);
        verify(pretty.indexOf("\n    \"dark\": {") >= 0, pretty);

        const overridden = Palette.defaultColors();
        overridden.dark.overrides = { SURFACE: "#000000", PRIMARY: "#FFFFFF" };
        compare(Palette.write(overridden, false), "{\"dark\":{\"overrides\":{\"SURFACE\":-16777216,\"PRIMARY\":-1}}}");
    }

    function test_edits() {
        const mix = Palette.withMix(Palette.defaultPalette(), "#F97316", "#EC4899");
        compare([mix.base, mix.seed, mix.seed2, mix.gradientAccent, mix.gradientBackground],
                ["TINTED", "#F97316", "#EC4899", true, true]);

        const single = Palette.plain(mix, { seed: "#22C55E" });
        compare([single.base, single.seed, single.seed2, single.gradientAccent, single.gradientBackground],
                ["TINTED", "#22C55E", "", false, true]);

        const keep = Palette.defaultPalette();
        keep.gradientAccent = true;
        compare(Palette.plain(keep, { base: "TINTED" }).gradientAccent, true);

        const quietMix = Palette.withMix(Palette.defaultPalette(), "#F97316", "#EC4899");
        quietMix.gradientAccent = false;
        quietMix.gradientBackground = false;
        const again = Palette.withMix(quietMix, "#06B6D4", "#3B82F6");
        compare([again.gradientAccent, again.gradientBackground], [false, false]);

        // No edit touches its argument.
        compare(mix.seed2, "#EC4899");
        const p = Palette.defaultPalette();
        p.overrides.PRIMARY = "#FF0000";
        const copy = Palette.copyPalette(p);
        copy.overrides.PRIMARY = "#00FF00";
        compare(p.overrides.PRIMARY, "#FF0000");
    }

    function test_gradientLine_data() {
        return [
            { tag: "down", deg: 180, w: 200, h: 100, line: [100, 0, 100, 100] },
            { tag: "right", deg: 90, w: 200, h: 100, line: [0, 50, 200, 50] },
            { tag: "diagonal", deg: 45, w: 100, h: 100, line: [0, 100, 100, 0] },
            { tag: "down right", deg: 135, w: 200, h: 100, line: [25, -25, 175, 125] },
            { tag: "window down", deg: 180, w: 1120, h: 740, line: [560, 0, 560, 740] },
            { tag: "window right", deg: 90, w: 1120, h: 740, line: [0, 370, 1120, 370] }
        ];
    }

    function test_gradientLine(data) {
        const l = Palette.gradientLine(data.deg, data.w, data.h);
        const got = [l.x1, l.y1, l.x2, l.y2];
        for (let i = 0; i < 4; ++i)
            fuzzyCompare(got[i], data.line[i], 1e-9, "coordinate " + i);
    }

    function test_memeColors() {
        compare(Palette.memeColors(" #ffcb4c, 65471B,#F19020 ,#FF111A24,#d2d2d2"), Palette.MEME_ORIGINAL);
        compare(Palette.memeColors("#000000,#000000,#000000,#000000,#000000,#000000"), Palette.MEME_ORIGINAL);
        compare(Palette.memeColors("#000000,#000000,#000000,#000000"), Palette.MEME_ORIGINAL);
        compare(Palette.memeColors("#000000,#000000,nope,#000000,#000000"), Palette.MEME_ORIGINAL);
        compare(Palette.memeColors(undefined), Palette.MEME_ORIGINAL);
        compare(Palette.memeColors("#010203,#040506,#070809,#0A0B0C,#800D0E0F"),
                ["#010203", "#040506", "#070809", "#0A0B0C", "#800D0E0F"]);
        compare(Palette.writeMemeColors(Palette.MEME_ORIGINAL),
                "#FFFFCB4C,#FF65471B,#FFF19020,#FF111A24,#FFD2D2D2");
    }

    function test_vocabulary() {
        compare(Palette.ROLES.length, 35);
        compare(Palette.GROUPS, ["ACCENT", "SURFACES", "TEXT", "LINES", "STATUS"]);
        compare(Palette.rolesOf("LINES").map(r => r[0]), ["OUTLINE", "OUTLINE_VARIANT"]);
        compare(Palette.rolesOf("ACCENT").length, 13);
        compare(Palette.GROUP_LABELS.STATUS, ["Ошибки и задержки", "Errors and delays"]);
    }
}
