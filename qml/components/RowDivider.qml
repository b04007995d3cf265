import QtQuick
import Tavrine

// The line between two rows of a card, inset from both edges; the ends
// show the card colour.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: Theme.tile

    Rectangle {
        x: 16
        width: Math.max(0, parent.width - 32)
        height: 1
        color: Theme.alpha(Theme.outlineVariant, 0.6)
    }
}
