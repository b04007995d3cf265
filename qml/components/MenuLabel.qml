import QtQuick
import Tavrine

// A small muted caption above a group of menu rows.
TText {
    width: parent ? parent.width : 0
    leftPadding: 10
    topPadding: 6
    bottomPadding: 2
    font.pixelSize: 11
    color: Theme.inkMuted
}
