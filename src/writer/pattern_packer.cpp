#include "writer/pattern_packer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "writer/it_format.h"

namespace ddm2it {

namespace {

using namespace it_format;

using channel_memory = std::array<std::uint8_t, pattern_channels>;

// What each channel carried last in this pattern, as a reader remembers it.
struct packer_memories {
    channel_memory last_mask{};
    channel_memory last_note{};
    channel_memory last_instrument{};
    channel_memory last_volume{};
    channel_memory last_command{};
    channel_memory last_command_value{};
};

// One column: a new value sets `new_bit`, a repeat of the remembered value
// sets `same_bit`; the value is remembered either way.
std::uint8_t column_bits(std::uint8_t value, std::uint8_t& last, std::uint8_t new_bit,
                         std::uint8_t same_bit) {
    if (value == 0) return 0;
    const std::uint8_t bit = value == last ? same_bit : new_bit;
    last = value;
    return bit;
}

std::uint8_t cell_mask(const cell& entry, std::size_t channel, packer_memories& memory) {
    std::uint8_t mask = 0;
    mask |= column_bits(entry.note, memory.last_note[channel], mask_note, mask_same_note);
    mask |=
        column_bits(entry.instrument, memory.last_instrument[channel], mask_instrument, mask_same_instrument);
    mask |= column_bits(entry.volume, memory.last_volume[channel], mask_volume, mask_same_volume);
    if (entry.command != 0 || entry.command_value != 0) {
        const bool same = entry.command == memory.last_command[channel] &&
                          entry.command_value == memory.last_command_value[channel];
        mask |= same ? mask_same_command : mask_command;
        memory.last_command[channel] = entry.command;
        memory.last_command_value[channel] = entry.command_value;
    }
    return mask;
}

// Writes one cell's entry at `out` and returns where the next byte goes.
std::uint8_t* put_cell(std::uint8_t* out, const cell& entry, std::size_t channel, packer_memories& memory) {
    const std::uint8_t mask = cell_mask(entry, channel, memory);
    if (mask == 0) return out;
    const auto channel_byte = static_cast<std::uint8_t>(channel + 1);
    if (mask == memory.last_mask[channel]) {
        *out++ = channel_byte;
    } else {
        *out++ = static_cast<std::uint8_t>(channel_byte | channel_mask_follows);
        *out++ = mask;
        memory.last_mask[channel] = mask;
    }
    if (mask & mask_note) *out++ = entry.note;
    if (mask & mask_instrument) *out++ = entry.instrument;
    if (mask & mask_volume) *out++ = entry.volume;
    if (mask & mask_command) {
        *out++ = entry.command;
        *out++ = entry.command_value;
    }
    return out;
}

bool empty(const cell& entry) {
    return (entry.note | entry.instrument | entry.volume | entry.command | entry.command_value) == 0;
}

static_assert(pattern_channels <= 64, "one bit of a 64-bit word per channel");

// A cell is five bytes with no padding, empty exactly when all five are zero.
static_assert(sizeof(cell) == 5 && std::has_unique_object_representations_v<cell>);

// Bit c set when cell c of `row` holds anything, worked out without a branch
// per cell so that the packing that follows visits only the filled cells.
// Each cell is tested through an 8-byte load of its bytes and the 3 after,
// of which only its own count; the last cells of `cells` are tested byte by
// byte, as no 8 bytes follow them.
std::uint64_t filled_cells(std::span<const cell> cells, std::size_t row_start, std::size_t channels) {
    const std::span<const std::byte> bytes = std::as_bytes(cells);
    constexpr std::uint64_t own_bytes = (std::uint64_t{1} << (8 * sizeof(cell))) - 1;
    constexpr std::size_t spare = sizeof(std::uint64_t) - sizeof(cell);
    const std::size_t loadable = (bytes.size() - std::min(bytes.size(), spare)) / sizeof(cell);
    const std::size_t end = row_start + channels;
    std::uint64_t bits = 0;
    std::size_t index = row_start;
    for (; index < std::min(end, loadable); ++index) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + index * sizeof(cell), sizeof word);
        const std::uint64_t own = std::endian::native == std::endian::little ? word & own_bytes : word >> 24;
        bits |= std::uint64_t{own != 0} << (index - row_start);
    }
    for (; index < end; ++index) bits |= std::uint64_t{!empty(cells[index])} << (index - row_start);
    return bits;
}

bool fits_format(const pattern& source) {
    return source.channels >= 0 && source.channels <= pattern_channels && source.rows >= 0 &&
           source.rows <= largest_packed_length &&
           source.cells.size() >=
               static_cast<std::size_t>(source.rows) * static_cast<std::size_t>(source.channels);
}

// Packs the row of `channels` cells from `row_start` into `room`, which holds
// the row's longest form, and returns the number of bytes written.
std::size_t pack_row(std::span<std::uint8_t> room, std::span<const cell> cells, std::size_t row_start,
                     std::size_t channels, packer_memories& memory) {
    std::uint8_t* const start = room.data();
    std::uint8_t* out = start;
    for (std::uint64_t filled = filled_cells(cells, row_start, channels); filled != 0; filled &= filled - 1) {
        const auto channel = static_cast<std::size_t>(std::countr_zero(filled));
        out = put_cell(out, cells[row_start + channel], channel, memory);
    }
    *out++ = row_end;
    return static_cast<std::size_t>(out - start);
}

}  // namespace

checked pack_pattern(byte_buffer& buffer, const pattern& source) {
    if (!fits_format(source)) return fail("a pattern does not fit the packed format");
    const auto channels = static_cast<std::size_t>(source.channels);

    const std::int32_t record = buffer.length;
    append_u16(buffer, 0);  // packed length, patched below
    append_u16(buffer, source.rows);
    append_u32(buffer, 0);
    const std::int32_t packed_start = buffer.length;
    assert(packed_start - record == pattern_header_size);

    // Each row is packed straight into room reserved for its longest form;
    // reserving row by row grows the buffer no further than the rows need.
    const std::int32_t longest_row = longest_packed_row(source.channels);
    packer_memories memory;
    const auto rows = static_cast<std::size_t>(source.rows);
    const auto cells = std::span(source.cells).first(rows * channels);
    for (std::size_t row = 0; row < rows; ++row) {
        const auto used = pack_row(reserve_room(buffer, longest_row), cells, row * channels, channels, memory);
        commit_room(buffer, static_cast<std::int32_t>(used));
        if (buffer.length - packed_start > largest_packed_length) {
            buffer.length = record;
            return fail("a pattern packs to more than " + std::to_string(largest_packed_length) + " bytes");
        }
    }
    patch_u16(buffer, record, buffer.length - packed_start);
    return {};
}

}  // namespace ddm2it
