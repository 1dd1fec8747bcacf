// Slot operations shared by every collection of both stores: dense arrays searched by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Linear search from slot 0: the first record whose treeItem is the key, or -1.
template <typename T> int FindSlot(const T* records, int32_t count, uint32_t key)
{
    for (int i = 0; i < count; ++i)
        if (records[i].treeItem == key)
            return i;
    return -1;
}

// Removes slot i by moving the tail down; the vacated last slot keeps its bytes but loses its key.
template <typename T> void RemoveSlot(T* records, int32_t& count, int i)
{
    --count;
    std::memmove(&records[i], &records[i + 1], sizeof(T) * static_cast<size_t>(count - i));
    records[count].treeItem = 0;
}
