.pragma library

// Colour vocabulary of the interface: the 35 colour roles, the neutral and
// tinted schemes, the user's palettes with their stored JSON form, colour
// text arithmetic, face colours and the CSS gradient line. Pure functions
// only: every call returns new records and never changes its arguments.

var GROUPS = ["ACCENT", "SURFACES", "TEXT", "LINES", "STATUS"];

var GROUP_LABELS = {
    "ACCENT": ["Акценты", "Accents"],
    "SURFACES": ["Фон и поверхности", "Background and surfaces"],
    "TEXT": ["Текст", "Text"],
    "LINES": ["Линии", "Lines"],
    "STATUS": ["Ошибки и задержки", "Errors and delays"]
};

var ROLES = [
    ["PRIMARY", "ACCENT", "Акцент", "Accent"],
    ["ON_PRIMARY", "ACCENT", "Текст на акценте", "Text on accent"],
    ["PRIMARY_CONTAINER", "ACCENT", "Контейнер акцента", "Accent container"],
    ["ON_PRIMARY_CONTAINER", "ACCENT", "Текст на контейнере акцента", "Text on accent container"],
    ["INVERSE_PRIMARY", "ACCENT", "Инвертированный акцент", "Inverse accent"],
    ["SECONDARY", "ACCENT", "Вторичный", "Secondary"],
    ["ON_SECONDARY", "ACCENT", "Текст на вторичном", "Text on secondary"],
    ["SECONDARY_CONTAINER", "ACCENT", "Выделение", "Selection"],
    ["ON_SECONDARY_CONTAINER", "ACCENT", "Текст на выделении", "Text on selection"],
    ["TERTIARY", "ACCENT", "Третичный", "Tertiary"],
    ["ON_TERTIARY", "ACCENT", "Текст на третичном", "Text on tertiary"],
    ["TERTIARY_CONTAINER", "ACCENT", "Третичный контейнер", "Tertiary container"],
    ["ON_TERTIARY_CONTAINER", "ACCENT", "Текст на третичном контейнере", "Text on tertiary container"],
    ["BACKGROUND", "SURFACES", "Фон окна", "Window background"],
    ["SURFACE", "SURFACES", "Панели", "Panels"],
    ["SURFACE_VARIANT", "SURFACES", "Вариант поверхности", "Surface variant"],
    ["SURFACE_CONTAINER_LOWEST", "SURFACES", "Поля ввода", "Input fields"],
    ["SURFACE_CONTAINER_LOW", "SURFACES", "Низкий контейнер", "Low container"],
    ["SURFACE_CONTAINER", "SURFACES", "Карточки", "Cards"],
    ["SURFACE_CONTAINER_HIGH", "SURFACES", "Меню", "Menus"],
    ["SURFACE_CONTAINER_HIGHEST", "SURFACES", "Чипы и выключатели", "Chips and switches"],
    ["INVERSE_SURFACE", "SURFACES", "Подсказки и уведомления", "Tooltips and toasts"],
    ["ON_BACKGROUND", "TEXT", "Текст на фоне", "Text on background"],
    ["ON_SURFACE", "TEXT", "Основной текст", "Main text"],
    ["ON_SURFACE_VARIANT", "TEXT", "Вторичный текст и иконки", "Secondary text and icons"],
    ["INVERSE_ON_SURFACE", "TEXT", "Текст подсказок", "Tooltip text"],
    ["OUTLINE", "LINES", "Обводка", "Outline"],
    ["OUTLINE_VARIANT", "LINES", "Разделители", "Dividers"],
    ["ERROR", "STATUS", "Ошибка", "Error"],
    ["ON_ERROR", "STATUS", "Текст на ошибке", "Text on error"],
    ["ERROR_CONTAINER", "STATUS", "Контейнер ошибки", "Error container"],
    ["ON_ERROR_CONTAINER", "STATUS", "Текст на контейнере ошибки", "Text on error container"],
    ["PING_GOOD", "STATUS", "Хорошая задержка", "Good delay"],
    ["PING_MEDIUM", "STATUS", "Средняя задержка", "Medium delay"],
    ["PING_BAD", "STATUS", "Плохая задержка", "Bad delay"]
];

var ROLE_NAMES = ROLES.map(function (row) { return row[0]; });

var DEFAULT_SEED = "#3B82F6";
var DEFAULT_ANGLE = 180;
var ANGLES = [180, 225, 270, 315, 0, 45, 90, 135];
var SEEDS = ["#3B82F6", "#06B6D4", "#14B8A6", "#22C55E", "#84CC16",
             "#EAB308", "#F97316", "#EF4444", "#EC4899", "#8B5CF6"];
var MIXES = [["#F97316", "#EC4899"], ["#06B6D4", "#3B82F6"], ["#8B5CF6", "#06B6D4"],
             ["#EC4899", "#8B5CF6"], ["#10B981", "#6366F1"], ["#84CC16", "#14B8A6"],
             ["#EF4444", "#EAB308"], ["#3B82F6", "#EC4899"]];
var MEME_ORIGINAL = ["#FFCB4C", "#65471B", "#F19020", "#111A24", "#D2D2D2"];

var NEUTRAL_DARK = {
    PRIMARY: "#E6E6E6", ON_PRIMARY: "#1A1A1A", PRIMARY_CONTAINER: "#3A3A3A",
    ON_PRIMARY_CONTAINER: "#F0F0F0", INVERSE_PRIMARY: "#1F1F1F", SECONDARY: "#BDBDBD",
    ON_SECONDARY: "#1A1A1A", SECONDARY_CONTAINER: "#333333", ON_SECONDARY_CONTAINER: "#EDEDED",
    TERTIARY: "#CFCFCF", ON_TERTIARY: "#1A1A1A", TERTIARY_CONTAINER: "#3A3A3A",
    ON_TERTIARY_CONTAINER: "#F0F0F0", BACKGROUND: "#0A0A0A", SURFACE: "#161616",
    SURFACE_VARIANT: "#2A2A2A", SURFACE_CONTAINER_LOWEST: "#0D0D0D", SURFACE_CONTAINER_LOW: "#1B1B1B",
    SURFACE_CONTAINER: "#222222", SURFACE_CONTAINER_HIGH: "#2A2A2A", SURFACE_CONTAINER_HIGHEST: "#353535",
    INVERSE_SURFACE: "#E6E6E6", ON_BACKGROUND: "#E6E6E6", ON_SURFACE: "#E6E6E6",
    ON_SURFACE_VARIANT: "#B8B8B8", INVERSE_ON_SURFACE: "#303030", OUTLINE: "#8A8A8A",
    OUTLINE_VARIANT: "#3F3F3F", ERROR: "#FFB4AB", ON_ERROR: "#690005", ERROR_CONTAINER: "#93000A",
    ON_ERROR_CONTAINER: "#FFDAD6", PING_GOOD: "#81C784", PING_MEDIUM: "#FFD54F", PING_BAD: "#E57373"
};

var NEUTRAL_LIGHT = {
    PRIMARY: "#1F1F1F", ON_PRIMARY: "#FFFFFF", PRIMARY_CONTAINER: "#DDDDDD",
    ON_PRIMARY_CONTAINER: "#1B1B1B", INVERSE_PRIMARY: "#E6E6E6", SECONDARY: "#5C5C5C",
    ON_SECONDARY: "#FFFFFF", SECONDARY_CONTAINER: "#E0E0E0", ON_SECONDARY_CONTAINER: "#1B1B1B",
    TERTIARY: "#5A5A5A", ON_TERTIARY: "#FFFFFF", TERTIARY_CONTAINER: "#DDDDDD",
    ON_TERTIARY_CONTAINER: "#1B1B1B", BACKGROUND: "#E7E7E7", SURFACE: "#F4F4F4",
    SURFACE_VARIANT: "#E8E8E8", SURFACE_CONTAINER_LOWEST: "#FFFFFF", SURFACE_CONTAINER_LOW: "#F3F3F3",
    SURFACE_CONTAINER: "#FFFFFF", SURFACE_CONTAINER_HIGH: "#E8E8E8", SURFACE_CONTAINER_HIGHEST: "#E2E2E2",
    INVERSE_SURFACE: "#303030", ON_BACKGROUND: "#1B1B1B", ON_SURFACE: "#1B1B1B",
    ON_SURFACE_VARIANT: "#555555", INVERSE_ON_SURFACE: "#F2F2F2", OUTLINE: "#7A7A7A",
    OUTLINE_VARIANT: "#CACACA", ERROR: "#BA1A1A", ON_ERROR: "#FFFFFF", ERROR_CONTAINER: "#FFDAD6",
    ON_ERROR_CONTAINER: "#410002", PING_GOOD: "#2E7D32", PING_MEDIUM: "#C77800", PING_BAD: "#C62828"
};

// Tinted roles: [hue source, saturation factor, lightness], the hue source
// being the seed ("h") or the tertiary colour ("t"); a text is a fixed
// colour. The seven status roles are not here: they keep the neutral value.
var TINTED_DARK = {
    PRIMARY: ["h", 1, 0.72], ON_PRIMARY: ["h", 1, 0.14], PRIMARY_CONTAINER: ["h", 0.5, 0.27],
    ON_PRIMARY_CONTAINER: ["h", 0.8, 0.9], INVERSE_PRIMARY: ["h", 1, 0.4],
    SECONDARY: ["h", 0.25, 0.74], ON_SECONDARY: ["h", 0.25, 0.15], SECONDARY_CONTAINER: ["h", 0.2, 0.25],
    ON_SECONDARY_CONTAINER: ["h", 0.25, 0.9],
    TERTIARY: ["t", 1, 0.74], ON_TERTIARY: ["t", 1, 0.15], TERTIARY_CONTAINER: ["t", 0.7, 0.26],
    ON_TERTIARY_CONTAINER: ["t", 1, 0.9],
    BACKGROUND: ["h", 0.15, 0.04], SURFACE: ["h", 0.14, 0.085], SURFACE_VARIANT: ["h", 0.12, 0.18],
    SURFACE_CONTAINER_LOWEST: ["h", 0.15, 0.05], SURFACE_CONTAINER_LOW: ["h", 0.13, 0.1],
    SURFACE_CONTAINER: ["h", 0.13, 0.135], SURFACE_CONTAINER_HIGH: ["h", 0.12, 0.165],
    SURFACE_CONTAINER_HIGHEST: ["h", 0.1, 0.21], INVERSE_SURFACE: ["h", 0.1, 0.9],
    ON_BACKGROUND: ["h", 0.1, 0.91], ON_SURFACE: ["h", 0.1, 0.91], ON_SURFACE_VARIANT: ["h", 0.1, 0.74],
    INVERSE_ON_SURFACE: ["h", 0.12, 0.15], OUTLINE: ["h", 0.08, 0.56], OUTLINE_VARIANT: ["h", 0.1, 0.27]
};

var TINTED_LIGHT = {
    PRIMARY: ["h", 1, 0.4], ON_PRIMARY: "#FFFFFF", PRIMARY_CONTAINER: ["h", 0.7, 0.88],
    ON_PRIMARY_CONTAINER: ["h", 1, 0.15], INVERSE_PRIMARY: ["h", 1, 0.78],
    SECONDARY: ["h", 0.2, 0.4], ON_SECONDARY: "#FFFFFF", SECONDARY_CONTAINER: ["h", 0.3, 0.89],
    ON_SECONDARY_CONTAINER: ["h", 0.25, 0.13],
    TERTIARY: ["t", 0.9, 0.4], ON_TERTIARY: "#FFFFFF", TERTIARY_CONTAINER: ["t", 1, 0.89],
    ON_TERTIARY_CONTAINER: ["t", 0.9, 0.14],
    BACKGROUND: ["h", 0.2, 0.905], SURFACE: ["h", 0.25, 0.96], SURFACE_VARIANT: ["h", 0.18, 0.91],
    SURFACE_CONTAINER_LOWEST: "#FFFFFF", SURFACE_CONTAINER_LOW: ["h", 0.25, 0.965],
    SURFACE_CONTAINER: "#FFFFFF", SURFACE_CONTAINER_HIGH: ["h", 0.2, 0.925],
    SURFACE_CONTAINER_HIGHEST: ["h", 0.18, 0.9], INVERSE_SURFACE: ["h", 0.1, 0.18],
    ON_BACKGROUND: ["h", 0.12, 0.11], ON_SURFACE: ["h", 0.12, 0.11], ON_SURFACE_VARIANT: ["h", 0.08, 0.34],
    INVERSE_ON_SURFACE: ["h", 0.2, 0.95], OUTLINE: ["h", 0.06, 0.48], OUTLINE_VARIANT: ["h", 0.12, 0.8]
};

var BASES = ["NEUTRAL", "TINTED", "DYNAMIC"];

// --- colour text ----------------------------------------------------------

function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
}

function hex2(v) {
    var s = Math.round(clamp(v, 0, 255)).toString(16).toUpperCase();
    return s.length < 2 ? "0" + s : s;
}

function parse(text) {
    var s = (text === undefined || text === null) ? "" : String(text);
    s = s.trim();
    if (s.charAt(0) === "#")
        s = s.substring(1);
    if ((s.length !== 6 && s.length !== 8) || !/^[0-9A-Fa-f]+$/.test(s))
        return null;
    var n = function (i) { return parseInt(s.substr(i, 2), 16); };
    if (s.length === 6)
        return { r: n(0), g: n(2), b: n(4), a: 1 };
    return { r: n(2), g: n(4), b: n(6), a: n(0) / 255 };
}

function format(c, alpha) {
    var rgb = hex2(c.r) + hex2(c.g) + hex2(c.b);
    if (alpha !== false && c.a < 0.999)
        return "#" + hex2(c.a * 255) + rgb;
    return "#" + rgb;
}

function normalize(text, alpha) {
    var c = parse(text);
    return c === null ? text : format(c, alpha);
}

function fromArgb(n) {
    var u = Number(n);
    if (!isFinite(u))
        u = 0;
    u = u >>> 0; // truncates towards zero, then modulo 2^32
    return format({
        a: ((u >>> 24) & 255) / 255,
        r: (u >>> 16) & 255,
        g: (u >>> 8) & 255,
        b: u & 255
    });
}

function toArgb(text) {
    var c = parse(text);
    if (c === null)
        return 0;
    var byte = function (v) { return Math.round(clamp(v, 0, 255)); };
    return (byte(c.a * 255) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// The hue of r, g, b in 0..1 with their max and min, for HSL and HSV alike.
function hueOf(r, g, b, max, min) {
    if (max === min)
        return 0;
    var d = max - min;
    var h;
    if (max === r)
        h = ((g - b) / d) % 6;
    else if (max === g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    return (h * 60 + 360) % 360;
}

function toHsl(text) {
    var c = parse(text) || { r: 0, g: 0, b: 0, a: 1 };
    var r = c.r / 255, g = c.g / 255, b = c.b / 255;
    var max = Math.max(r, g, b), min = Math.min(r, g, b);
    var l = (max + min) / 2;
    var s = 0;
    if (max !== min) {
        var d = max - min;
        s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    }
    return { h: hueOf(r, g, b, max, min), s: s, l: l };
}

function hsl(h, s, l) {
    s = clamp(s, 0, 1);
    l = clamp(l, 0, 1);
    var c = (1 - Math.abs(2 * l - 1)) * s;
    var x = c * (1 - Math.abs((h / 60) % 2 - 1));
    var m = l - c / 2;
    var rgb;
    if (h < 60)
        rgb = [c, x, 0];
    else if (h < 120)
        rgb = [x, c, 0];
    else if (h < 180)
        rgb = [0, c, x];
    else if (h < 240)
        rgb = [0, x, c];
    else if (h < 300)
        rgb = [x, 0, c];
    else
        rgb = [c, 0, x];
    return format({ r: (rgb[0] + m) * 255, g: (rgb[1] + m) * 255, b: (rgb[2] + m) * 255, a: 1 });
}

function toHsv(text) {
    var c = parse(text) || { r: 0, g: 0, b: 0, a: 1 };
    var r = c.r / 255, g = c.g / 255, b = c.b / 255;
    var max = Math.max(r, g, b), min = Math.min(r, g, b);
    return {
        h: hueOf(r, g, b, max, min),
        s: max === 0 ? 0 : (max - min) / max,
        v: max,
        a: c.a
    };
}

function hsv(h, s, v, a) {
    var f = function (n) {
        var k = (n + h / 60) % 6;
        return v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
    };
    return format({ r: f(5) * 255, g: f(3) * 255, b: f(1) * 255, a: a === undefined ? 1 : a });
}

function lerp(a, b, t) {
    var x = parse(a), y = parse(b);
    if (x === null || y === null)
        return a;
    var mix = function (p, q) { return p + (q - p) * t; };
    return format({ r: mix(x.r, y.r), g: mix(x.g, y.g), b: mix(x.b, y.b), a: mix(x.a, y.a) });
}

function luminance(text) {
    var c = parse(text) || { r: 0, g: 0, b: 0, a: 1 };
    var lin = function (v) {
        v = v / 255;
        return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// --- palettes and schemes ---------------------------------------------------

function defaultPalette() {
    return {
        base: "NEUTRAL",
        seed: DEFAULT_SEED,
        seed2: "",
        gradientAccent: false,
        gradientBackground: false,
        backgroundAngle: DEFAULT_ANGLE,
        overrides: {}
    };
}

function defaultColors() {
    return { dark: defaultPalette(), light: defaultPalette() };
}

function copyMap(m) {
    var out = {};
    for (var k in m)
        out[k] = m[k];
    return out;
}

function copyPalette(p) {
    var out = copyMap(p);
    out.overrides = copyMap(p.overrides || {});
    return out;
}

function isObject(v) {
    return v !== null && typeof v === "object" && !Array.isArray(v);
}

function readPalette(o) {
    var p = defaultPalette();
    if (!isObject(o))
        return p;
    if (BASES.indexOf(o.base) >= 0)
        p.base = o.base;
    if (typeof o.seed === "number")
        p.seed = fromArgb(o.seed);
    if (typeof o.seed2 === "number")
        p.seed2 = fromArgb(o.seed2);
    p.gradientAccent = o.gradientAccent === true;
    p.gradientBackground = o.gradientBackground === true;
    if (typeof o.backgroundAngle === "number" && isFinite(o.backgroundAngle))
        p.backgroundAngle = ((Math.round(o.backgroundAngle) % 360) + 360) % 360;
    if (isObject(o.overrides)) {
        for (var role in o.overrides) {
            if (ROLE_NAMES.indexOf(role) >= 0 && typeof o.overrides[role] === "number")
                p.overrides[role] = fromArgb(o.overrides[role]);
        }
    }
    return p;
}

function writePalette(p) {
    var o = {};
    if (p.base !== "NEUTRAL")
        o.base = p.base;
    if (normalize(p.seed) !== DEFAULT_SEED)
        o.seed = toArgb(p.seed);
    if (p.seed2 !== "")
        o.seed2 = toArgb(p.seed2);
    if (p.gradientAccent)
        o.gradientAccent = true;
    if (p.gradientBackground)
        o.gradientBackground = true;
    if (p.backgroundAngle !== DEFAULT_ANGLE)
        o.backgroundAngle = p.backgroundAngle;
    var roles = Object.keys(p.overrides || {});
    if (roles.length > 0) {
        o.overrides = {};
        roles.forEach(function (role) { o.overrides[role] = toArgb(p.overrides[role]); });
    }
    return o;
}

function read(json) {
    var s = (json === undefined || json === null) ? "" : String(json);
    if (s.trim() === "")
        return defaultColors();
    var v;
    try {
        v = JSON.parse(s);
    } catch (e) {
        return null;
    }
    if (!isObject(v))
        return null;
    for (var key in v) {
        if (key !== "dark" && key !== "light")
            return null;
    }
    return { dark: readPalette(v.dark), light: readPalette(v.light) };
}

function write(colors, pretty) {
    var top = {};
    var dark = writePalette(colors.dark);
    var light = writePalette(colors.light);
    if (Object.keys(dark).length > 0)
        top.dark = dark;
    if (Object.keys(light).length > 0)
        top.light = light;
    if (Object.keys(top).length === 0 && !pretty)
        return "";
    return pretty ? JSON.stringify(top, null, 4) : JSON.stringify(top);
}

function isDefault(colors) {
    return write(colors, false) === "";
}

function rolesOf(group) {
    return ROLES.filter(function (row) { return row[1] === group; });
}

function tinted(seed, seed2, dark) {
    var hs = toHsl(seed);
    var h = hs.h, s = clamp(hs.s, 0, 0.9);
    var t, ts;
    if (seed2 !== undefined && seed2 !== null && seed2 !== "") {
        var hs2 = toHsl(seed2);
        t = hs2.h;
        ts = clamp(hs2.s, 0, 0.9);
    } else {
        t = (h + 40) % 360;
        ts = s * 0.5;
    }
    var out = copyMap(dark ? NEUTRAL_DARK : NEUTRAL_LIGHT);
    var table = dark ? TINTED_DARK : TINTED_LIGHT;
    for (var role in table) {
        var rule = table[role];
        if (typeof rule === "string")
            out[role] = rule;
        else if (rule[0] === "t")
            out[role] = hsl(t, ts * rule[1], rule[2]);
        else
            out[role] = hsl(h, s * rule[1], rule[2]);
    }
    return out;
}

function baseScheme(p, dark, accent) {
    if (p.base === "TINTED")
        return tinted(p.seed, p.seed2, dark);
    if (p.base === "DYNAMIC" && parse(accent) !== null)
        return tinted(accent, "", dark);
    return copyMap(dark ? NEUTRAL_DARK : NEUTRAL_LIGHT);
}

function scheme(p, dark, accent) {
    var out = baseScheme(p, dark, accent);
    var overrides = p.overrides || {};
    for (var role in overrides)
        out[role] = overrides[role];
    return out;
}

function isMix(p) {
    return p.base === "TINTED" && p.seed2 !== "";
}

function plain(p, fields) {
    var out = copyPalette(p);
    for (var key in fields)
        out[key] = fields[key];
    out.seed2 = "";
    out.gradientAccent = p.gradientAccent && !isMix(p);
    return out;
}

function withMix(p, start, end) {
    var out = copyPalette(p);
    out.base = "TINTED";
    out.seed = start;
    out.seed2 = end;
    if (p.seed2 === "") {
        out.gradientAccent = true;
        out.gradientBackground = true;
    }
    return out;
}

// --- face colours and gradients -----------------------------------------------

function memeColors(text) {
    var s = (text === undefined || text === null) ? "" : String(text);
    var pieces = s.split(",");
    if (pieces.length !== 5)
        return MEME_ORIGINAL.slice();
    var out = [];
    for (var i = 0; i < pieces.length; ++i) {
        var c = parse(pieces[i]);
        if (c === null)
            return MEME_ORIGINAL.slice();
        out.push(format(c));
    }
    return out;
}

function writeMemeColors(colors) {
    return colors.map(function (text) {
        var c = parse(text);
        return "#" + hex2(c.a * 255) + hex2(c.r) + hex2(c.g) + hex2(c.b);
    }).join(",");
}

function gradientLine(degrees, w, h) {
    var rad = degrees * Math.PI / 180;
    var dx = Math.sin(rad), dy = -Math.cos(rad);
    var half = (Math.abs(w * dx) + Math.abs(h * dy)) / 2;
    return {
        x1: w / 2 - dx * half,
        y1: h / 2 - dy * half,
        x2: w / 2 + dx * half,
        y2: h / 2 + dy * half
    };
}
