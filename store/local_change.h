// One change of the PC store as the undo history keeps it: what a user action did to each collection,
// small enough that a hundred steps of full tracks stay within a few megabytes. A change is taken by
// comparing the store before an action with the store after it, and can then be taken back and
// replayed byte for byte, free slots included.
#pragma once

#include "store/stores.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct CollectionChange {
    enum class Shape {
        Bytes,  // runs of bytes of the collection's array replaced (edit, tick, append)
        Remove, // one record taken out by moving the rest down, as a delete does
        Keys    // only treeItem of some slots changed (delete all of a kind)
    };
    struct Run {
        size_t offset; // where the run starts in the collection's array
        std::vector<unsigned char> before;
        std::vector<unsigned char> after;
    };
    struct KeyChange {
        int32_t slot;
        uint32_t before;
        uint32_t after;
    };

    ItemKind kind = ITEM_NONE;
    Shape shape = Shape::Bytes;
    int32_t countBefore = 0;
    int32_t countAfter = 0;
    std::vector<Run> runs;             // Bytes
    int32_t slot = 0;                  // Remove: the slot the record left
    std::vector<unsigned char> record; // Remove: the record taken out
    // Remove: the index fields of the records above it as they were. A lookup rewrites a moved
    // record's index in place, and undo must not keep that.
    std::vector<int32_t> tailIndex;
    std::vector<KeyChange> keys; // Keys
};

class LocalChange {
  public:
    // What turned before into after; empty when they are the same.
    static LocalChange Between(const LocalStore& before, const LocalStore& after);

    bool Empty() const { return m_parts.empty(); }
    const std::vector<CollectionChange>& Parts() const { return m_parts; }
    // The kind of the first collection changed, ITEM_NONE for none.
    ItemKind FirstKind() const { return m_parts.empty() ? ITEM_NONE : m_parts.front().kind; }
    // The memory the change holds, itself included.
    size_t ByteSize() const;

    // The store must be as the change left it (Undo) or found it (Redo).
    void Undo(LocalStore& store) const;
    void Redo(LocalStore& store) const;

    // Two changes of the same bytes and nothing else (ticks of one item) become one: this one's
    // before, next's after. False, and nothing changes, when they do not touch the same run.
    bool Absorb(const LocalChange& next);

  private:
    std::vector<CollectionChange> m_parts;
};
