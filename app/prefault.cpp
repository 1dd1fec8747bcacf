#include "app/prefault.h"

#include <cstdint>
#include <sys/mman.h>

void PrefaultForWriting(void* start, size_t size)
{
#ifdef MADV_POPULATE_WRITE
    // Only whole pages inside the range: the advice must not reach memory the caller does not own.
    constexpr uintptr_t kPage = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)size;
#endif
}
