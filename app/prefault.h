// Maps fresh memory that is about to be filled in one call instead of a page fault per 4 KB.
#pragma once

#include <cstddef>

// Advice only: where the kernel does not know it, the pages fault in one by one as before.
void PrefaultForWriting(void* start, size_t size);
