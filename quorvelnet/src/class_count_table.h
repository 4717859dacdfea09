// Signed counts of a few classes out of many, in a table of fixed capacity
// that a thread owns: open addressing with linear probing, and an entry
// removed as soon as its count returns to zero (by backward-shift deletion,
// so that no tombstones build up).  The table then holds exactly the
// classes whose count is not zero, which for the running class counts of a
// growing network are a few thousand at any step out of millions of
// classes: a thread's table stays in its cache where a dense array of
// counts per class would not, and costs memory by the classes held, not by
// the classes.
//
// The caller owns the slots (a power of two of them, all empty before the
// first use) and keeps the table at most half full; nothing allocates, so
// the table can live inside a parallel region.
#ifndef QUORVELNET_CLASS_COUNT_TABLE_H
#define QUORVELNET_CLASS_COUNT_TABLE_H

#include <cstddef>
#include <cstdint>

namespace quorvelnet {

struct class_count {
    std::int32_t key;    // the class (from 0), or kEmpty
    std::int64_t count;  // never zero while the slot is taken
};

class class_count_table {
public:
    static constexpr std::int32_t kEmpty = -1;

    // slots: 2^bits entries, every key kEmpty.
    class_count_table(class_count *slots, int bits)
        : slot_(slots), mask_((std::size_t(1) << bits) - 1)
    {
    }

    // Adds d to the count of class j: +1 when the class enters the table
    // (its count was zero), -1 when it leaves (its count is now zero), else
    // 0.  The caller keeps size() below half the capacity.
    int add(std::int32_t j, std::int64_t d)
    {
        std::size_t i = home(j);
        while (slot_[i].key != kEmpty && slot_[i].key != j) i = (i + 1) & mask_;
        if (slot_[i].key == kEmpty) {
            slot_[i].key = j;
            slot_[i].count = d;
            ++size_;
            return 1;
        }
        slot_[i].count += d;
        if (slot_[i].count != 0) return 0;
        erase(i);
        --size_;
        return -1;
    }

    std::int64_t size() const { return size_; }
    std::size_t capacity() const { return mask_ + 1; }
    const class_count &at(std::size_t i) const { return slot_[i]; }

private:
    // A class's home is its number modulo the capacity: a hub climbs the
    // in-degree classes one after another, and so through neighbouring
    // slots, where its next class's slot is likely in a cache line it has
    // just used.
    std::size_t home(std::int32_t j) const { return static_cast<std::size_t>(j) & mask_; }

    // Empties slot i, moving back each later entry of its run that may no
    // longer be found past the hole: one whose home is not cyclically in
    // (i, k].
    void erase(std::size_t i)
    {
        std::size_t k = i;
        for (;;) {
            k = (k + 1) & mask_;
            if (slot_[k].key == kEmpty) break;
            const std::size_t h = home(slot_[k].key);
            const bool stays = i <= k ? (i < h && h <= k) : (i < h || h <= k);
            if (stays) continue;
            slot_[i] = slot_[k];
            i = k;
        }
        slot_[i].key = kEmpty;
    }

    class_count *slot_;
    std::size_t mask_;
    std::int64_t size_ = 0;
};

}  // namespace quorvelnet

#endif
