import Tavrine

// Hosted once by the main window; opens on its own signal once built.
Dialog {
}
