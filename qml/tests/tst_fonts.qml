import QtQuick
import QtTest
import Tavrine

// Run with a font configuration that has no folders: the interface's font
// and the emoji fallback must both come from the program's resources.
Rectangle {
    id: root
    width: 400
    height: 120
    color: "#000000"

    TText {
        id: latin
        text: "Tavrine"
        color: "#FFFFFF"
        font.pixelSize: 28
    }

    TText {
        id: emoji
        y: 50
        text: "🇳🇱🇩🇪"
        font.pixelSize: 40
    }

    TestCase {
        name: "Fonts"
        when: windowShown

        function test_onlyTheProgramsFontsExist() {
            const families = Qt.fontFamilies();
            let names = [];
            // Qt always lists its generic family names.
            for (let i = 0; i < families.length; ++i) {
                if (["Monospace", "Sans Serif", "Serif"].indexOf(families[i]) < 0)
                    names.push(families[i]);
            }
            names.sort();
            compare(names, ["Inter", "Noto Color Emoji"]);
        }

        function test_interIsTheInterfaceFont() {
            compare(Theme.font, "Inter");
            compare(latin.font.family, "Inter");
            verify(latin.implicitWidth > 50, "the text is laid out");
        }

        function test_emojiDrawInColour() {
            verify(TestWaits.frame(emoji));
            const image = grabImage(emoji);
            let colourful = 0;
            for (let y = 0; y < image.height; ++y) {
                for (let x = 0; x < image.width; ++x) {
                    const c = image.pixel(x, y);
                    const spread = Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b);
                    if (spread > 0.4)
                        ++colourful;
                }
            }
            verify(colourful > 100, "coloured flags, not empty boxes: " + colourful);
        }
    }
}
