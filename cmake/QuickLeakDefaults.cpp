// Linked only into Qt Quick processes of the sanitizer build. Qt Quick's
// process-wide caches (pixmaps, textures, the scene graph's atlas) and the
// D-Bus library's connection are still alive when LeakSanitizer looks at
// exit, which it reports as leaks we cannot free. A suppression cannot name
// them: their allocation stacks end one frame into Qt's libraries, built
// without frame pointers, and the slow unwinder that would reach the cache's
// frames makes these suites several times slower. Others were made by
// plugins and drivers unloaded before the check (the report says "unknown
// module"), which no rule can name at all. None of the reports of a run of
// every Qt Quick suite had a frame of ours. Address and
// undefined-behaviour checks stay on; the environment's ASAN_OPTIONS still
// override this.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
