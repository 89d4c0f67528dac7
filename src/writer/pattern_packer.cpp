#include "writer/pattern_packer.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

bool fits_format(const pattern& source) {
    return source.channels >= 0 && source.channels <= pattern_channels && source.rows >= 0 &&
           source.rows <= largest_packed_length &&
           source.cells.size() >=
               static_cast<std::size_t>(source.rows) * static_cast<std::size_t>(source.channels);
}

// Packs one row into `room`, which holds the row's longest form, and returns
// the number of bytes written.
std::size_t pack_row(std::span<std::uint8_t> room, std::span<const cell> row_cells, packer_memories& memory) {
    std::uint8_t* const start = room.data();
    std::uint8_t* out = start;
    for (std::size_t channel = 0; channel < row_cells.size(); ++channel) {
        if (!empty(row_cells[channel])) out = put_cell(out, row_cells[channel], channel, memory);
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
    const std::span<const cell> cells(source.cells);
    for (std::size_t row = 0; row < static_cast<std::size_t>(source.rows); ++row) {
        const auto used = pack_row(reserve_room(buffer, longest_row), cells.subspan(row * channels, channels), memory);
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
