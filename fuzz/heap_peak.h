// Measures the most heap memory live at once while a reader or writer runs,
// through the sanitizer allocator's hooks, so a target can hold the readers to
// memory in proportion to the file they were given, and the writers to memory
// in proportion to the file they write from.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>

namespace ddm2it::fuzzing {

struct heap_meter {
    std::size_t live = 0;
    std::size_t peak = 0;
    bool on = false;
};

inline heap_meter meter;

inline void count_allocation(const volatile void*, std::size_t size) {
    if (!meter.on) return;
    meter.live += size;
    if (meter.live > meter.peak) meter.peak = meter.live;
}

inline void count_release(const volatile void* block) {
    if (!meter.on) return;
    const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(block));
    meter.live = size < meter.live ? meter.live - size : 0;
}

inline void install_heap_meter() {
    __sanitizer_install_malloc_and_free_hooks(count_allocation, count_release);
}

// What a reader or writer may hold at once: a small multiple of the input
// file, beyond fixed tables. A count that drives memory beyond what the file
// holds breaks this.
inline constexpr std::size_t heap_per_file_byte = 16;
inline constexpr std::size_t heap_allowance = 256 * 1024;

inline bool within_heap_limit(std::size_t peak, std::size_t file_size) {
    return peak <= heap_per_file_byte * file_size + heap_allowance;
}

// The peak of heap memory live during `work`, counting only what it allocates.
template <typename Work>
std::size_t heap_peak_of(Work&& work) {
    meter = {0, 0, true};
    work();
    meter.on = false;
    return meter.peak;
}

}  // namespace ddm2it::fuzzing
