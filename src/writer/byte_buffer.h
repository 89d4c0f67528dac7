// The output file held in memory: grows by quarters, appends little-endian
// values, and patches bytes at positions remembered earlier.
//
// Nothing here fails except for memory (std::bad_alloc). A size past what a
// 32-bit length holds, a patch outside the written bytes or keeping more room
// than was reserved is the caller's error and stops the program (std::abort):
// write_module works out the file's largest size before it appends anything.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/large_pages.h"

namespace ddm2it {

inline constexpr std::int32_t initial_buffer_capacity = 2048;

// A block of `bytes` bytes for the buffer; one of at least large_page_size
// bytes is made of whole large pages, aligned to them, so that the system maps
// a large output in few steps. Freed with release_block.
void* obtain_block(std::size_t bytes);
void release_block(void* block, std::size_t bytes) noexcept;

// Gives out memory without clearing it: every byte of the buffer below its
// length is written by an append before anything reads it, so clearing the
// block first would only cost a pass over it.
template <typename T>
struct uncleared_allocator : std::allocator<T> {
    using std::allocator<T>::allocator;

    template <typename U>
    struct rebind {
        using other = uncleared_allocator<U>;
    };

    T* allocate(std::size_t n) { return static_cast<T*>(obtain_block(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { release_block(block, n * sizeof(T)); }

    // Made without a value: left as the memory holds it.
    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

struct byte_buffer {
    std::int32_t length = 0;    // bytes written; where the next append writes
    std::int32_t capacity = 0;  // size of the block
    std::vector<std::uint8_t, uncleared_allocator<std::uint8_t>> data;  // the block; data.size() == capacity

    // The written bytes.
    std::span<const std::uint8_t> bytes() const { return {data.data(), static_cast<std::size_t>(length)}; }
};

// The largest size the buffer holds, 2 GiB less one byte.
inline constexpr std::int64_t largest_buffer_size = std::numeric_limits<std::int32_t>::max();

// The capacity that growing from `capacity` by quarter steps reaches first at
// or above `needed`, stopping at the largest 32-bit size. `needed` must not
// exceed that size.
std::int32_t grown_capacity(std::int32_t capacity, std::int64_t needed);

byte_buffer make_buffer();

// Makes the capacity at least `needed` (at most largest_buffer_size), with one
// reallocation.
void grow_buffer(byte_buffer& buffer, std::int64_t needed);

// Has the system give the buffer's block ordinary pages rather than huge ones:
// for a buffer whose room is mostly kept but never written, which then takes
// no memory (a huge page would be taken whole for any byte written in it).
void use_small_pages(byte_buffer& buffer);

void append_byte(byte_buffer& buffer, std::int32_t value);
void append_u16(byte_buffer& buffer, std::int32_t value);
void append_u32(byte_buffer& buffer, std::uint32_t value);
void append_block(byte_buffer& buffer, std::span<const std::uint8_t> source);
void append_block(byte_buffer& buffer, std::span<const std::int8_t> source);
void append_zeros(byte_buffer& buffer, std::int32_t n);

// Room for `n` more bytes behind the written ones, for the caller to fill:
// none of it counts as written until commit_room keeps it, and the room lasts
// until the next append, reservation or growth.
std::span<std::uint8_t> reserve_room(byte_buffer& buffer, std::int32_t n);

// Keeps the first `n` bytes of the room last reserved as written.
void commit_room(byte_buffer& buffer, std::int32_t n);

// Patches overwrite bytes already appended; `length` is unchanged.
void patch_u16(byte_buffer& buffer, std::int32_t position, std::int32_t value);
void patch_u32(byte_buffer& buffer, std::int32_t position, std::uint32_t value);

}  // namespace ddm2it
