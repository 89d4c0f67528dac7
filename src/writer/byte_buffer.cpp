/*
 * Appends and patches bytes in one growing memory block. The append functions first claim their
 * range through reserve_bytes, which grows the block when needed and advances the length, and then
 * fill it. Patches go through a bounds check and the same little-endian store, leaving the length
 * alone. Growth may move the block, so positions are kept as indexes, and a pointer or span into
 * the data lasts only until the next growth.
 */
#include "writer/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/memory.h"

namespace ddm2it {

namespace {

// A broken precondition of the buffer: a writer that works out its sizes
// first never gets here.
void require(bool holds) {
    if (!holds) std::abort();
}

// Makes room for `n` more bytes and returns where they go.
std::size_t reserve_bytes(byte_buffer& buffer, std::int64_t n) {
    // The sum is made in 64 bits, so a total past the 32-bit range reaches the size check in
    // grow_buffer instead of overflowing.
    grow_buffer(buffer, std::int64_t{buffer.length} + n);
    const auto position = static_cast<std::size_t>(buffer.length);
    // The length already counts bytes that are still unset here, so the caller must fill all `n`
    // of them.
    buffer.length = static_cast<std::int32_t>(buffer.length + n);
    return position;
}

std::int64_t size_of(std::size_t n) {
    require(n <= static_cast<std::size_t>(largest_buffer_size));
    return static_cast<std::int64_t>(n);
}

// Where a patch of `width` bytes at `position` writes; it must lie within the
// bytes already appended.
std::size_t patch_position(const byte_buffer& buffer, std::int32_t position, std::int32_t width) {
    // With 10 bytes written, a 4-byte patch may start at 6 but not at 7.
    require(position >= 0 && std::int64_t{position} + width <= buffer.length);
    return static_cast<std::size_t>(position);
}

// Lowest byte first, the same on any host: 0x1234 in two bytes is stored as 34 12. Bits above
// `width` bytes are dropped.
void store_le(byte_buffer& buffer, std::size_t position, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        buffer.data[position + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

void* obtain_block(std::size_t bytes) {
    if (bytes < large_page_size) return std::allocator<std::uint8_t>{}.allocate(bytes);
    // Rounded up to whole pages: one byte more than a page takes two pages.
    const std::size_t whole_pages = (bytes + large_page_size - 1) / large_page_size * large_page_size;
    void* const block = allocate_aligned(large_page_size, whole_pages);
    if (block == nullptr) throw std::bad_alloc();
    prefer_large_pages(block, whole_pages);
    return block;
}

// `bytes` must be the size that obtain_block was given, since it alone decides which of the two
// ways of freeing matches the allocation.
void release_block(void* block, std::size_t bytes) noexcept {
    if (bytes < large_page_size) {
        std::allocator<std::uint8_t>{}.deallocate(static_cast<std::uint8_t*>(block), bytes);
    } else {
        release_aligned(block);
    }
}

// From 2048 with 3000 needed, the steps are 2560 and then 3200. The starting capacity must be at
// least 4: a quarter of anything smaller rounds to zero and the loop would not advance.
std::int32_t grown_capacity(std::int32_t capacity, std::int64_t needed) {
    std::int64_t grown = capacity;
    while (grown < needed) {
        grown += grown >> 2;
        if (grown >= largest_buffer_size) return static_cast<std::int32_t>(largest_buffer_size);
    }
    return static_cast<std::int32_t>(grown);
}

byte_buffer make_buffer() {
    byte_buffer buffer;
    buffer.capacity = initial_buffer_capacity;
    buffer.data.resize(static_cast<std::size_t>(initial_buffer_capacity));
    return buffer;
}

// `needed` is the total size, not the number of bytes to add.
void grow_buffer(byte_buffer& buffer, std::int64_t needed) {
    if (needed <= buffer.capacity) return;
    require(needed <= largest_buffer_size);
    buffer.capacity = grown_capacity(buffer.capacity, needed);
    buffer.data.resize(static_cast<std::size_t>(buffer.capacity));
}

// Applies to the present block only: a later growth obtains a new one, for which large pages may
// be preferred again.
void use_small_pages(byte_buffer& buffer) {
    const std::size_t size = buffer.data.size();
    // Only a block of huge pages is aligned to them; the hint is only a hint.
    if (size >= large_page_size) hint_small_pages(buffer.data.data(), (size + 4095) / 4096 * 4096);
}

void append_byte(byte_buffer& buffer, std::int32_t value) {
    const auto position = reserve_bytes(buffer, 1);
    buffer.data[position] = static_cast<std::uint8_t>(value);
}

// Negative values keep their low 16 bits: -32768 is stored as 00 80.
void append_u16(byte_buffer& buffer, std::int32_t value) {
    store_le(buffer, reserve_bytes(buffer, 2), static_cast<std::uint32_t>(value), 2);
}

void append_u32(byte_buffer& buffer, std::uint32_t value) {
    store_le(buffer, reserve_bytes(buffer, 4), value, 4);
}

// `source` must not lie in this buffer, because reserving may move the block before the copy.
void append_block(byte_buffer& buffer, std::span<const std::uint8_t> source) {
    if (source.empty()) return;
    const auto position = reserve_bytes(buffer, size_of(source.size()));
    std::memcpy(buffer.data.data() + position, source.data(), source.size());
}

void append_block(byte_buffer& buffer, std::span<const std::int8_t> source) {
    if (source.empty()) return;
    const auto position = reserve_bytes(buffer, size_of(source.size()));
    std::memcpy(buffer.data.data() + position, source.data(), source.size());
}

void append_zeros(byte_buffer& buffer, std::int32_t n) {
    if (n <= 0) return;
    const auto position = reserve_bytes(buffer, n);
    std::memset(buffer.data.data() + position, 0, static_cast<std::size_t>(n));
}

std::span<std::uint8_t> reserve_room(byte_buffer& buffer, std::int32_t n) {
    require(n >= 0);
    grow_buffer(buffer, std::int64_t{buffer.length} + n);
    return std::span(buffer.data).subspan(static_cast<std::size_t>(buffer.length), static_cast<std::size_t>(n));
}

// The room must be filled first, as its bytes hold whatever the memory held.
void commit_room(byte_buffer& buffer, std::int32_t n) {
    require(n >= 0 && n <= buffer.capacity - buffer.length);
    buffer.length += n;
}

void patch_u16(byte_buffer& buffer, std::int32_t position, std::int32_t value) {
    store_le(buffer, patch_position(buffer, position, 2), static_cast<std::uint32_t>(value), 2);
}

void patch_u32(byte_buffer& buffer, std::int32_t position, std::uint32_t value) {
    store_le(buffer, patch_position(buffer, position, 4), value, 4);
}

}  // namespace ddm2it
