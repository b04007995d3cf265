// Linked into every program of the sanitizer build. GCC's undefined-behaviour
// checks run from a library of their own beside the address sanitizer's,
// which takes log_path from the options but leaves the undefined-behaviour
// reports on standard error. Hand that library the same path, so that a
// program whose output nobody reads still leaves its report where the
// options say.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

std::string logPath(const char *options)
{
    std::string path;
    // The last one counts, as for the sanitizers' own reading.
    for (const char *at = options; at && (at = std::strstr(at, "log_path=")); at += 9) {
        if (at != options && at[-1] != ':')
            continue;
        const char *end = std::strchr(at + 9, ':');
        path.assign(at + 9, end ? end : at + std::strlen(at));
    }
    return path;
}

__attribute__((constructor)) void passLogPath()
{
    const std::string path = logPath(std::getenv("UBSAN_OPTIONS"));
    if (path.empty() || path == "stderr")
        return;
    void *library = dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (!library)
        return;
    using SetPath = void (*)(const char *);
    if (auto set = reinterpret_cast<SetPath>(dlsym(library, "__sanitizer_set_report_path")))
        set(path.c_str());
}

} // namespace
