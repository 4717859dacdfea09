// Allocation of a pass's large tables on 2 MB pages where the system
// offers them.
//
// A pass reads the class terms at random (32 bytes per class: 40 MB at a
// million classes), and in 4 KB pages such a table spans far more than the
// address translation caches cover (a few MB), so that many of those reads
// also wait for a page-table walk.  On Linux with
// transparent huge pages (policy "madvise" or "always") an allocation of at
// least kLargePageMin bytes is aligned to 2 MB and advised as such before
// it is touched, so that its pages are faulted in as 2 MB ones; elsewhere,
// or when the system declines, it is an ordinary allocation.  Either way the
// contents and the results are the same.
#ifndef QUORVELNET_LARGE_PAGES_H
#define QUORVELNET_LARGE_PAGES_H

#include <cstddef>
#include <new>

#include "uninitialised.h"

namespace quorvelnet {

constexpr std::size_t kLargePage = std::size_t(1) << 21;
constexpr std::size_t kLargePageMin = 2 * kLargePage;

// The most that a large allocation takes beyond its size: its rounding up
// to a whole large page, which the kernel backs in full once any of that
// page is touched.
constexpr double kLargePageSlack = static_cast<double>(kLargePage);

// At least `bytes` bytes, aligned for any object; throws std::bad_alloc.
// Free with release_large().
void *allocate_large(std::size_t bytes);
void release_large(void *p) noexcept;

// A std::allocator for such storage.  Elements made without a value are
// left uninitialised rather than zeroed (uninitialised.h): the tables are
// written in full by parallel loops before they are read.
template <class T>
struct large_page_allocator : uninitialised_allocator<T> {
    typedef T value_type;
    template <class U>
    struct rebind {
        typedef large_page_allocator<U> other;
    };
    large_page_allocator() = default;
    template <class U>
    large_page_allocator(const large_page_allocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept { release_large(p); }
};
template <class T, class U>
bool operator==(const large_page_allocator<T> &, const large_page_allocator<U> &)
{
    return true;
}
template <class T, class U>
bool operator!=(const large_page_allocator<T> &, const large_page_allocator<U> &)
{
    return false;
}

}  // namespace quorvelnet

#endif
