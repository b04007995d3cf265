import QtQuick
import Tavrine

// A muted note under a card.
TText {
    width: parent ? parent.width : 0
    topPadding: 8
    leftPadding: 2
    font.pixelSize: 13
    lineHeight: 1.3
    wrapMode: Text.Wrap
    elide: Text.ElideNone
    color: Theme.inkMuted
}
