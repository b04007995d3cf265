// How many allocator arenas the program's threads share.
#pragma once

#include <malloc.h>

namespace tavrine {

// glibc gives threads that allocate at once arenas of their own, up to eight
// per core, and gives the free memory at the top of those back only now and
// then: after the worker threads of a long subscription update had built and
// freed a list, hundreds of megabytes stayed resident however often the heap
// was trimmed. One arena gives it all back but makes those workers queue for
// it, which doubled the update; four keep most of the speed and leave about
// as much resident as a single worker thread did. Call before any thread is
// started.
inline void limitHeapArenas()
{
    mallopt(M_ARENA_MAX, 4);
}

} // namespace tavrine
