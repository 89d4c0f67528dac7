#include "common/memory.h"

#include <malloc.h>

namespace ddm2it {

// The Windows C runtime has no aligned_alloc; its own aligned blocks go back
// through _aligned_free.
void* allocate_aligned(std::size_t alignment, std::size_t bytes) {
    return _aligned_malloc(bytes, alignment);
}

void release_aligned(void* block) noexcept {
    _aligned_free(block);
}

// Large pages on Windows need a privilege that a user's program does not
// hold; the hints are left out.
void hint_large_pages(void*, std::size_t) {}

void hint_small_pages(void*, std::size_t) {}

}  // namespace ddm2it
