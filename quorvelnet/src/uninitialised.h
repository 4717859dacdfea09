// An allocator whose elements made without a value are left uninitialised
// rather than zeroed, for vectors that a parallel loop writes in full once
// sized: their first touch (the page faults, which can cost as much as the
// writing) is then spread over the team instead of taken by one thread at
// the resize.  On ordinary pages, for a result written once in order, which
// gains nothing from large ones (their faults can wait for the kernel to
// compact memory); large_page_allocator (large_pages.h) builds on it.
#ifndef QUORVELNET_UNINITIALISED_H
#define QUORVELNET_UNINITIALISED_H

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quorvelnet {

template <class T>
struct uninitialised_allocator : std::allocator<T> {
    typedef T value_type;
    template <class U>
    struct rebind {
        typedef uninitialised_allocator<U> other;
    };
    uninitialised_allocator() = default;
    template <class U>
    uninitialised_allocator(const uninitialised_allocator<U> &) noexcept
    {
    }
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using uninitialised_vector = std::vector<T, uninitialised_allocator<T>>;

}  // namespace quorvelnet

#endif
