/*
 * Hands out aligned blocks from the C heap and passes page-size hints to the kernel, whose refusal
 * is ignored because a hint changes no contents.
 */
#include "common/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace ddm2it {

// Gives null on failure; the block must go back through release_aligned.
void* allocate_aligned(std::size_t alignment, std::size_t bytes) {
    return std::aligned_alloc(alignment, bytes);
}

void release_aligned(void* block) noexcept {
    std::free(block);
}

void hint_large_pages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    ::madvise(start, bytes, MADV_HUGEPAGE);
#else
    static_cast<void>(start);
    static_cast<void>(bytes);
#endif
}

void hint_small_pages(void* start, std::size_t bytes) {
#ifdef MADV_NOHUGEPAGE
    ::madvise(start, bytes, MADV_NOHUGEPAGE);
#else
    static_cast<void>(start);
    static_cast<void>(bytes);
#endif
}

}  // namespace ddm2it
