// Linked only into Qt Quick processes of the sanitizer build. Qt Quick's
// process-wide caches (pixmaps, textures, the scene graph's atlas) and the
// D-Bus library are still alive when LeakSanitizer looks at exit, which it
// reports as leaks we cannot free; address and undefined-behaviour checks
// stay on. The environment's ASAN_OPTIONS still override this.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
