import QtQuick
import Tavrine

// The interface's one text element: the theme's ink and font at 13 px,
// plain text (markup shows literally), elided at the right.
Text {
    color: Theme.ink
    font.family: Theme.font
    font.pixelSize: 13
    textFormat: Text.PlainText
    elide: Text.ElideRight
}
