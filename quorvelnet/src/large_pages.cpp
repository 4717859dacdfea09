#include "large_pages.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvelnet {

void *allocate_large(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kLargePageMin) {
        const std::size_t rounded = (bytes + (kLargePage - 1)) & ~(kLargePage - 1);
        void *p = nullptr;
        if (rounded < bytes || posix_memalign(&p, kLargePage, rounded) != 0)
            throw std::bad_alloc();
        // Advice only: a kernel without transparent huge pages, or with the
        // policy "never", refuses it and the pages stay small.
        (void)madvise(p, rounded, MADV_HUGEPAGE);
        return p;
    }
#endif
    void *p = std::malloc(bytes > 0 ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release_large(void *p) noexcept
{
    std::free(p);
}

}  // namespace quorvelnet
