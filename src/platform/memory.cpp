#include "platform/memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>
#endif

namespace velk::memory {

void preferReturnablePages()
{
#ifndef _WIN32
    // Pictures are decoded, scaled and dropped again all session long. Past this size each buffer
    // gets pages of its own that go back to the system when it is freed; glibc's moving threshold
    // would otherwise keep the largest freed ones in the heap for good.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void giveBackFreed()
{
#ifdef _WIN32
    HeapCompact(GetProcessHeap(), 0);
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
#else
    malloc_trim(0);
#endif
}

} // namespace velk::memory
