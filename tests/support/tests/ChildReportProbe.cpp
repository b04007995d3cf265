// A child that makes the sanitizers report on purpose, as a faulty core would.
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

int *volatile g_kept;

} // namespace

int main(int argc, char **argv)
{
    const char *kind = argc > 1 ? argv[1] : "none";
    if (std::strcmp(kind, "use-after-free") == 0) {
        int *value = new int(7);
        delete value;
        g_kept = value;
        return *g_kept;
    }
    if (std::strcmp(kind, "leak") == 0) {
        g_kept = new int[64];
        g_kept = nullptr;
        return 0;
    }
    if (std::strcmp(kind, "overflow") == 0) {
        volatile int big = INT_MAX;
        return big + argc > 0 ? 0 : 3;
    }
    std::puts("clean");
    return 0;
}
