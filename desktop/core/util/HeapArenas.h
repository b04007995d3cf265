// How the program's heap is laid out: one allocator arena for every thread.
#pragma once

#include <malloc.h>

namespace tavrine {

// glibc gives each thread that allocates an arena of its own, and gives the
// free memory at the top of those back only now and then: after the worker
// threads of a long subscription update had built and freed a list, hundreds
// of megabytes stayed resident however often the heap was trimmed. With one
// arena a trim hands it back. Call before any thread is started.
inline void keepOneHeapArena()
{
    mallopt(M_ARENA_MAX, 1);
}

} // namespace tavrine
