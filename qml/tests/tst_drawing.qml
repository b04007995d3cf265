import QtQuick
import QtTest
import Tavrine

// What the gradients and icons put on screen, read back from the
// renderer (under Xvfb, where layers and shaders run).
Rectangle {
    id: root
    width: 1200
    height: 800
    // Grabs show the window, so "nothing drawn" is this colour.
    color: "#204060"

    Component {
        id: accentComponent
        AccentText {
            font.pixelSize: 40
            font.weight: Font.Black
        }
    }

    Component {
        id: fillHost
        Item {
            width: 1120
            height: 740
            property alias fill: fill
            BackgroundFill {
                id: fill
            }
        }
    }

    Component {
        id: iconComponent
        MorphIcon {
            width: 48
            height: 48
        }
    }

    Component {
        id: promoComponent
        PromoBadge {
            width: 40
            height: 40
        }
    }

    TestCase {
        name: "Drawing"
        when: windowShown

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
        }

        function near(c, hex, what, within) {
            const want = Qt.color(hex);
            const tolerance = (within === undefined ? 3 : within) / 255;
            verify(Math.abs(c.r - want.r) <= tolerance && Math.abs(c.g - want.g) <= tolerance
                   && Math.abs(c.b - want.b) <= tolerance,
                   what + ": " + c + " is not near " + hex);
        }

        function isBackground(c) {
            return Math.abs(c.r - root.color.r) < 0.01 && Math.abs(c.g - root.color.g) < 0.01
                   && Math.abs(c.b - root.color.b) < 0.01;
        }

        // The drawn pixels of a grab along one row, left to right.
        function inkAlong(image, y) {
            const found = [];
            for (let x = 0; x < image.width; ++x) {
                const c = image.pixel(x, y);
                if (!isBackground(c))
                    found.push(c);
            }
            return found;
        }

        // Pixels fully covered by the text: the ones farthest from the background.
        function solid(pixels) {
            const distance = c => Math.abs(c.r - root.color.r) + Math.abs(c.g - root.color.g) + Math.abs(c.b - root.color.b);
            const most = Math.max(...pixels.map(distance));
            return pixels.filter(c => distance(c) > most - 0.02);
        }

        function test_accentGradientRunsAcrossTheLetters() {
            const text = createTemporaryObject(accentComponent, root, {
                text: "HHHHHHHHHH", gradient: true, from: "#FF0000", to: "#0000FF"
            });
            verify(text.masked, "layers run here");
            verify(TestWaits.frame(text));
            const image = grabImage(text);
            const ink = inkAlong(image, Math.round(image.height / 2));
            verify(ink.length > 20);
            const first = ink[1], last = ink[ink.length - 2];
            verify(first.r > 0.8 && first.b < 0.25, "starts at the accent: " + first);
            verify(last.b > 0.8 && last.r < 0.25, "ends at the tertiary colour: " + last);
            // Between the letters the gradient does not show.
            verify(isBackground(image.pixel(0, 0)));
        }

        // The gradient switched on while the text is shown, as a mix
        // picked on the colours page does to every title there.
        function test_gradientSwitchedOnLater_data() {
            return [
                { tag: "flat, then the gradient", states: [false, true] },
                { tag: "gradient, flat, gradient again", states: [true, false, true] }
            ];
        }

        function test_gradientSwitchedOnLater(data) {
            const text = createTemporaryObject(accentComponent, root, {
                text: "HHHHHHHHHH", gradient: data.states[0], from: "#FF0000", to: "#0000FF"
            });
            for (const on of data.states) {
                text.gradient = on;
                verify(TestWaits.frame(text));
            }
            verify(text.masked);
            const ink = inkAlong(grabImage(text), Math.round(text.height / 2));
            verify(ink.length > 20, "the letters show: " + ink.length);
            const first = ink[1], last = ink[ink.length - 2];
            verify(first.r > 0.8 && first.b < 0.25, "starts at the accent: " + first);
            verify(last.b > 0.8 && last.r < 0.25, "ends at the tertiary colour: " + last);
        }

        function test_flatText() {
            set("theme", "DARK");
            const text = createTemporaryObject(accentComponent, root, { text: "HHHH", gradient: false });
            verify(!text.masked);
            verify(TestWaits.frame(text));
            const ink = inkAlong(grabImage(text), Math.round(text.height / 2));
            verify(ink.length > 10);
            for (const c of solid(ink))
                near(c, Theme.ink, "flat ink");
        }

        function test_narrowTextIsElidedAndTheGradientSpansWhatShows() {
            const text = createTemporaryObject(accentComponent, root, {
                text: "HHHHHHHHHHHHHHHHHHHH", gradient: true, from: "#FF0000", to: "#0000FF", width: 120
            });
            verify(TestWaits.frame(text));
            const label = text.children[0];
            compare(label.width, 120);
            verify(label.truncated);
            // The ellipsis sits low: take the strongest pixel of the last
            // few drawn columns, in any row.
            const image = grabImage(text);
            let right = -1;
            for (let x = image.width - 1; x >= 0 && right < 0; --x) {
                for (let y = 0; y < image.height; ++y) {
                    if (!isBackground(image.pixel(x, y)))
                        right = x;
                }
            }
            let last = null;
            for (let x = right; x > right - 8; --x) {
                for (let y = 0; y < image.height; ++y) {
                    const c = image.pixel(x, y);
                    if (!last || c.r + c.g + c.b > last.r + last.g + last.b)
                        last = c;
                }
            }
            verify(last && last.b > 0.7 && last.r < 0.3, "the visible end reaches the end colour: " + last);
        }

        function test_layersFollowTheZoom() {
            set("desktop_ui_scale", 200);
            const text = createTemporaryObject(accentComponent, root, { text: "HH", gradient: true, width: 100 });
            const label = text.children[0];
            label.width = 100;
            label.height = 20;
            const ratio = text.pixelScale / Theme.uiScale;
            compare(label.layer.textureSize, Qt.size(Math.ceil(400 * ratio), Math.ceil(80 * ratio)));
            let fill = null;
            for (let i = 0; i < text.children.length; ++i) {
                if (text.children[i].gradient !== undefined)
                    fill = text.children[i];
            }
            compare(fill.layer.textureSize, Qt.size(Math.ceil(200 * ratio), Math.ceil(40 * ratio)));
        }

        function test_backgroundFill_data() {
            return [
                { tag: "dark", theme: "DARK", top: "#2D2D2D", middle: "#0A0A0A", bottom: "#2A2A2A" },
                { tag: "light", theme: "LIGHT", top: "#CFCFCF", middle: "#E7E7E7", bottom: "#D6D6D6" }
            ];
        }

        function test_backgroundFill(data) {
            set("theme", data.theme);
            set("theme_colors", "");
            const host = createTemporaryObject(fillHost, root);
            host.fill.base = Theme.window;
            compare(host.fill.angle, 180);
            compare([host.fill.line.x1, host.fill.line.y1, host.fill.line.x2, host.fill.line.y2], [560, 0, 560, 740]);
            verify(TestWaits.frame(host));
            const image = grabImage(host);
            near(image.pixel(560, 0), data.top, "top");
            near(image.pixel(560, Math.round(740 * 0.45)), data.middle, "45 %");
            near(image.pixel(560, 739), data.bottom, "bottom");

            host.fill.tint = 0;
            verify(TestWaits.frame(host));
            const flat = grabImage(host);
            near(flat.pixel(560, 0), data.middle, "no tint");
            near(flat.pixel(560, 739), data.middle, "no tint");
        }

        function test_roundedFillLeavesTheCornersOut() {
            const host = createTemporaryObject(fillHost, root, { width: 200, height: 100 });
            host.fill.radius = 24;
            host.fill.base = "#336699";
            host.fill.tint = 0;
            verify(TestWaits.frame(host));
            const image = grabImage(host);
            verify(isBackground(image.pixel(1, 1)));
            verify(isBackground(image.pixel(198, 98)));
            near(image.pixel(100, 50), "#336699", "inside");
            near(image.pixel(100, 1), "#336699", "along the top edge");
        }

        // The colour of a gradient that runs from (x1, y1) to (x2, y2), in
        // fractions of the badge, at the centre of pixel (x, y).
        function gradientAt(stops, line, x, y, size) {
            const px = (x + 0.5) / size, py = (y + 0.5) / size;
            const dx = line[2] - line[0], dy = line[3] - line[1];
            const t = Math.max(0, Math.min(1, ((px - line[0]) * dx + (py - line[1]) * dy) / (dx * dx + dy * dy)));
            const at = t * (stops.length - 1);
            const i = Math.min(stops.length - 2, Math.floor(at));
            return Palette.lerp(stops[i], stops[i + 1], at - i);
        }

        function isWhite(c) {
            return c.r > 0.97 && c.g > 0.97 && c.b > 0.97;
        }

        function whitePixels(image) {
            const found = [];
            for (let y = 0; y < image.height; ++y) {
                for (let x = 0; x < image.width; ++x) {
                    if (isWhite(image.pixel(x, y)))
                        found.push([x, y]);
                }
            }
            return found;
        }

        // Each service's logo is a disc in the service's colours with its
        // white glyph; given card colours, the same glyph stands on them.
        function test_promoLogoAndMark_data() {
            const down = [0.5, 0, 0.5, 1];
            return [
                { tag: "telegram", mark: "telegram", stops: ["#2AABEE", "#229ED9"], line: down },
                { tag: "instagram", mark: "instagram", line: [3.5 / 24, 20.5 / 24, 20.5 / 24, 3.5 / 24],
                  stops: ["#FEDA75", "#FA7E1E", "#D62976", "#962FBF", "#4F5BD5"] },
                { tag: "whatsapp", mark: "whatsapp", stops: ["#25D366", "#25D366"], line: down },
                { tag: "vk", mark: "vk", stops: ["#0077FF", "#0077FF"], line: down },
                { tag: "youtube", mark: "youtube", stops: ["#FF0033", "#E00000"], line: down },
            ];
        }

        function test_promoLogoAndMark(data) {
            const logo = createTemporaryObject(promoComponent, root, { mark: data.mark });
            const shown = findChild(logo, "logo");
            compare(String(shown.source), "qrc:/qt/qml/Tavrine/resources/promo/" + data.mark + ".svg");
            compare(shown.sourceSize, Qt.size(80, 80));
            compare(String(findChild(logo, "glyph").source), "");
            tryCompare(shown, "status", Image.Ready);
            verify(TestWaits.frame(logo));
            let image = grabImage(logo);
            // Round: the corners show the window.
            verify(isBackground(image.pixel(0, 0)) && isBackground(image.pixel(39, 39)));
            // The disc's colours along the top and bottom edges and the left and right.
            for (const [x, y] of [[20, 2], [20, 37], [2, 20], [37, 20], [8, 8], [31, 31]]) {
                const c = image.pixel(x, y);
                if (!isWhite(c)) {
                    const want = Qt.color(gradientAt(data.stops, data.line, x, y, 40));
                    verify(Math.abs(c.r - want.r) <= 8 / 255 && Math.abs(c.g - want.g) <= 8 / 255
                           && Math.abs(c.b - want.b) <= 8 / 255, x + "," + y + ": " + c + " against " + want);
                }
            }
            const glyph = whitePixels(image);
            verify(glyph.length > 40, "the white glyph: " + glyph.length + " pixels");

            // On the card's colour the same glyph stands at the same place.
            const card = createTemporaryObject(promoComponent, root, { mark: data.mark, colors: ["#336699"] });
            compare(String(findChild(card, "logo").source), "");
            tryCompare(findChild(card, "glyph"), "status", Image.Ready);
            verify(TestWaits.frame(card));
            image = grabImage(card);
            for (const [x, y] of glyph)
                verify(isWhite(image.pixel(x, y)), "the mark is white at " + x + "," + y);
            const marked = whitePixels(image).length;
            verify(marked <= glyph.length * 1.05, "no more white than the logo's glyph: " + marked + " against " + glyph.length);
            near(image.pixel(20, 2), "#336699", "the card's colour");
            near(image.pixel(20, 37), "#336699", "the card's colour");
            verify(isBackground(image.pixel(0, 0)));
        }

        // Without a service the badge is a disc with the globe: the accent
        // and its ink on their own, white on the card's colours.
        function test_promoGlobe_data() {
            return [
                { tag: "accent", colors: [], gradient: false },
                { tag: "accent gradient", colors: [], gradient: true },
                { tag: "card colours", colors: ["#000000", "#FFFFFF"], gradient: false },
            ];
        }

        function test_promoGlobe(data) {
            set("theme", "DARK");
            const colors = Palette.defaultColors();
            colors.dark = Palette.withMix(colors.dark, "#F97316", "#EC4899");
            colors.dark.gradientAccent = data.gradient;
            set("theme_colors", Palette.write(colors, false));
            compare(Theme.accentGradient, data.gradient);
            const badge = createTemporaryObject(promoComponent, root, { colors: data.colors });
            compare(String(findChild(badge, "logo").source), "");
            compare(String(findChild(badge, "glyph").source), "");
            verify(TestWaits.frame(badge));
            const image = grabImage(badge);
            const top = data.colors.length ? "#000000" : Theme.primary;
            const bottom = data.colors.length ? "#FFFFFF" : data.gradient ? Theme.tertiary : Theme.primary;
            const ink = data.colors.length ? "#FFFFFF" : Theme.inkOnPrimary;
            // Rows 1 and 38 lie 1 to 2 px in from the ends of the blend.
            near(image.pixel(20, 1), Palette.lerp(String(top), String(bottom), 1.5 / 40), "top of the disc", 5);
            near(image.pixel(20, 38), Palette.lerp(String(top), String(bottom), 38.5 / 40), "bottom of the disc", 5);
            // The globe covers the middle 14/24: the equator crosses its
            // left half at y 20, the circle meets it at x 8.3 + 1.2, and
            // nothing is drawn 2 px outside the circle.
            near(image.pixel(13, 19), ink, "the equator");
            near(image.pixel(10, 19), ink, "the circle");
            near(image.pixel(20, 9), ink, "the top of the circle");
            const clear = image.pixel(20, 5);
            verify(Math.abs(clear.r - image.pixel(19, 5).r) < 0.02, "nothing above the circle");
            near(clear, Palette.lerp(String(top), String(bottom), 5.5 / 40), "above the circle", 5);
        }

        function test_iconDrawsItsStrokes() {
            const icon = createTemporaryObject(iconComponent, root, { icon: "Globe", color: "#FF0000" });
            verify(TestWaits.frame(icon));
            let red = 0;
            let image = grabImage(icon);
            for (let y = 0; y < image.height; ++y) {
                for (let x = 0; x < image.width; ++x) {
                    const c = image.pixel(x, y);
                    if (c.r > 0.95 && c.g < 0.05 && c.b < 0.05)
                        ++red;
                }
            }
            verify(red > 50, "the globe has strokes: " + red);

            // A name the table lacks: the globe fades away as it morphs.
            icon.icon = "NoSuchIcon";
            tryVerify(() => {
                verify(TestWaits.frame(icon));
                const faded = grabImage(icon);
                for (let y = 0; y < faded.height; y += 4) {
                    for (let x = 0; x < faded.width; x += 4) {
                        if (!isBackground(faded.pixel(x, y)))
                            return false;
                    }
                }
                return true;
            }, 3000, "the globe fades out");
        }
    }
}
