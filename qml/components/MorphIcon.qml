import QtQuick
import Tavrine

// A stroke icon whose texture follows the interface zoom, so it stays
// sharp at every scale; give it a width and a height.
PaintedMorphIcon {
    textureSize.width: Math.ceil(width * Theme.uiScale)
    textureSize.height: Math.ceil(height * Theme.uiScale)
}
