// Asking the system for large pages (2 MiB) under a large array, so that
// filling it costs one page fault per 2 MiB instead of one per 4 KiB page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory.h"

namespace ddm2it {

inline constexpr std::uintptr_t large_page_size = std::uintptr_t{1} << 21;

// The whole large pages that lie within `bytes` bytes from address `start`:
// where the first begins, and how many bytes they span (0 when none does).
struct large_page_range {
    std::uintptr_t first = 0;
    std::uintptr_t length = 0;
};

inline large_page_range whole_large_pages(std::uintptr_t start, std::size_t bytes) {
    const std::uintptr_t first = (start + large_page_size - 1) & ~(large_page_size - 1);
    const std::uintptr_t end = (start + bytes) & ~(large_page_size - 1);
    return end > first ? large_page_range{first, end - first} : large_page_range{};
}

// Asks the system to back the whole large pages within the `bytes` bytes at
// `start` (memory just allocated, not yet touched) with large pages where it
// can. Only a hint: what the memory holds and how much of it there is stay
// the same, and a system without large pages ignores it. The pages at either
// end, which the allocation may share, are left as they are.
inline void prefer_large_pages(void* start, std::size_t bytes) {
    const large_page_range pages = whole_large_pages(reinterpret_cast<std::uintptr_t>(start), bytes);
    if (pages.length > 0) hint_large_pages(reinterpret_cast<void*>(pages.first), pages.length);
}

}  // namespace ddm2it
