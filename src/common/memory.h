// What the conversion's large arrays ask of the system's memory: blocks
// aligned to large pages, and hints about the pages under them. Declared here,
// where the core uses them, and defined by the system side the build compiles:
// system/posix/memory.cpp or system/windows/memory.cpp.
#pragma once

#include <cstddef>

namespace ddm2it {

// `bytes` (a multiple of `alignment`) at an address that is a multiple of
// `alignment`, or null when there is no memory for them.
void* allocate_aligned(std::size_t alignment, std::size_t bytes);

// Gives back a block from allocate_aligned.
void release_aligned(void* block) noexcept;

// Asks the system to back the `bytes` bytes at `start` (whole large pages,
// not yet touched) with large pages where it can. Only a hint: what the
// memory holds stays the same, and a system without large pages ignores it.
void hint_large_pages(void* start, std::size_t bytes);

// Asks the system to keep the `bytes` bytes at `start` (a multiple of 4096
// from a page boundary) in small pages. Only a hint.
void hint_small_pages(void* start, std::size_t bytes);

}  // namespace ddm2it
