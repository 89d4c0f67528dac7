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

static_assert(mask_note == 0x01 && mask_instrument == 0x02 && mask_volume == 0x04 && mask_command == 0x08 &&
                  mask_same_note == mask_note << 4 && mask_same_instrument == mask_instrument << 4 &&
                  mask_same_volume == mask_volume << 4 && mask_same_command == mask_command << 4,
              "bit k of the mask: column k new; bit k + 4: column k repeats the remembered value");

// A cell's bytes in one word, the columns in mask order: note (byte 0),
// instrument (1), volume (2), command and its value (3 and 4).
constexpr std::uint64_t word_of(const cell& entry) {
    return std::uint64_t{entry.note} | std::uint64_t{entry.instrument} << 8 |
           std::uint64_t{entry.volume} << 16 | std::uint64_t{entry.command} << 24 |
           std::uint64_t{entry.command_value} << 32;
}

// The bytes of the columns whose bits are set in `columns` (bit k: column k).
constexpr std::uint64_t column_bytes(unsigned columns) {
    constexpr std::array<std::uint64_t, 4> bytes_of_column = {0xFF, 0xFF00, 0xFF0000, 0xFFFF000000};
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < bytes_of_column.size(); ++k) {
        if (columns & (1u << k)) bytes |= bytes_of_column[k];
    }
    return bytes;
}

constexpr auto column_bytes_table = [] {
    std::array<std::uint64_t, 16> table{};
    for (unsigned columns = 0; columns < table.size(); ++columns) table[columns] = column_bytes(columns);
    return table;
}();

// Bit k set when column k of `word` (word_of's layout) is not all zero,
// worked out without a branch or a loop: bit 7 of each byte says whether the
// byte is non-zero, byte 4's joins byte 3's, and one multiplication gathers
// the four bits (bit 8k times 2^(24 - 7k) lands on bit 24 + k; every other
// product lands elsewhere and no two on one bit, so nothing carries).
constexpr unsigned columns_set(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F;
    std::uint64_t non_zero = (((word & low7) + low7) | word) & 0x8080808080;
    non_zero |= (non_zero >> 8) & 0x80000000;
    const std::uint64_t bits = (non_zero >> 7) & 0x01010101;
    return static_cast<unsigned>((bits * 0x01020408) >> 24) & 0xF;
}

// columns_set against the plain rule, for every single byte value in every
// column and for every choice of non-zero columns.
constexpr bool columns_set_holds() {
    for (unsigned byte = 0; byte < 5; ++byte) {
        for (std::uint64_t value = 1; value < 256; ++value) {
            if (columns_set(value << (8 * byte)) != 1u << std::min(byte, 3u)) return false;
        }
    }
    for (unsigned chosen = 0; chosen < 32; ++chosen) {
        std::uint64_t word = 0;
        for (unsigned byte = 0; byte < 5; ++byte) {
            if (chosen & (1u << byte)) word |= std::uint64_t{0x80 + byte} << (8 * byte);
        }
        const unsigned expected = (chosen & 7) | ((chosen & 0x18) != 0 ? 8u : 0u);
        if (columns_set(word) != expected) return false;
    }
    return true;
}
static_assert(columns_set_holds());

// A word that no cell gives (word_of fills the low 40 bits only).
constexpr std::uint64_t no_cell_word = ~std::uint64_t{0};

// What each channel carried last in this pattern, as a reader remembers it:
// its last mask, and per column the last value it carried (word_of's
// layout; a column the channel has not carried yet is 0). And the one cell,
// if any, whose entry on the channel is now its channel byte alone: a cell
// whose columns all repeat, and whose mask, then all "same" bits, repeats the
// last one. That is the cell last packed, exactly when its own mask was all
// "same" bits; packing it again changes no memory.
struct packer_memories {
    std::array<std::uint8_t, pattern_channels> last_mask{};
    std::array<std::uint64_t, pattern_channels> last_values{};
    std::array<std::uint64_t, pattern_channels> channel_byte_alone = none_alone();

    static constexpr std::array<std::uint64_t, pattern_channels> none_alone() {
        std::array<std::uint64_t, pattern_channels> words{};
        words.fill(no_cell_word);
        return words;
    }
};

// Writes the entry of the cell whose word is `value` at `out`, which has room
// for the longest entry (max_cell_bytes), and returns where the next byte
// goes. A column that the cell has sets its "new" bit, or its "same" bit when
// it repeats the value the channel carried last, and is remembered either
// way; the mask byte is left out when it repeats the channel's last one.
std::uint8_t* put_cell(std::uint8_t* out, std::uint64_t value, std::size_t channel, packer_memories& memory) {
    std::uint64_t& last = memory.last_values[channel];
    const unsigned present = columns_set(value);
    const unsigned repeated = present & ~columns_set(value ^ last);
    const auto mask = static_cast<std::uint8_t>((present & ~repeated) | repeated << 4);
    if (mask == 0) return out;
    const std::uint64_t kept = column_bytes_table[present];
    last = (value & kept) | (last & ~kept);
    memory.channel_byte_alone[channel] = repeated == present ? value : no_cell_word;

    const bool new_mask = mask != memory.last_mask[channel];
    memory.last_mask[channel] = mask;
    out[0] = static_cast<std::uint8_t>((channel + 1) | (new_mask ? channel_mask_follows : 0));
    out[1] = mask;
    out += 1 + int{new_mask};
    // Every value byte is stored, and `out` moves past those the mask
    // carries only: no branch per column, and no store beyond the longest
    // entry (channel byte, mask, then at most five value bytes). The bytes
    // come from `value`, as the cell read again after a store through `out`
    // (which might alias it) would wait on the store.
    out[0] = static_cast<std::uint8_t>(value);
    out += mask & mask_note;
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out += (mask & mask_instrument) >> 1;
    out[0] = static_cast<std::uint8_t>(value >> 16);
    out += (mask & mask_volume) >> 2;
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 32);
    out += (mask & mask_command) >> 2;
    return out;
}

static_assert(pattern_channels <= 64, "one bit of a 64-bit word per channel");

// A cell is five bytes with no padding, empty exactly when all five are zero.
static_assert(sizeof(cell) == 5 && std::has_unique_object_representations_v<cell>);

// The cells of one row: bit c of `filled` set when cell c holds anything,
// and of `alone` when its entry is its channel byte alone (packer_memories).
struct row_cells {
    std::uint64_t filled = 0;
    std::uint64_t alone = 0;
};

// The row's cells from `row_start`, worked out without a branch per cell so
// that the packing that follows visits only the filled cells. Each cell is
// read through an 8-byte load of its bytes and the 3 after, of which only its
// own count; the last cells of `cells` are read one by one, as no 8 bytes
// follow them. An empty cell is never alone: no_cell_word is never 0.
row_cells find_cells(std::span<const cell> cells, std::size_t row_start, std::size_t channels,
                     const packer_memories& memory) {
    const std::span<const std::byte> bytes = std::as_bytes(cells);
    constexpr std::uint64_t own_bytes = (std::uint64_t{1} << (8 * sizeof(cell))) - 1;
    constexpr std::size_t spare = sizeof(std::uint64_t) - sizeof(cell);
    const std::size_t loadable = (bytes.size() - std::min(bytes.size(), spare)) / sizeof(cell);
    const std::size_t end = row_start + channels;
    row_cells found;
    const auto note = [&](std::size_t index, std::uint64_t word) {
        const std::size_t c = index - row_start;
        found.filled |= std::uint64_t{word != 0} << c;
        found.alone |= std::uint64_t{word == memory.channel_byte_alone[c]} << c;
    };
    std::size_t index = row_start;
    for (; index < std::min(end, loadable); ++index) {
        if constexpr (std::endian::native == std::endian::little) {
            // The cell's bytes in memory order are word_of's layout.
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + index * sizeof(cell), sizeof word);
            note(index, word & own_bytes);
        } else {
            note(index, word_of(cells[index]));
        }
    }
    for (; index < end; ++index) note(index, word_of(cells[index]));
    return found;
}

bool fits_format(const pattern& source) {
    return source.channels >= 0 && source.channels <= pattern_channels && source.rows >= 0 &&
           source.rows <= largest_packed_length &&
           source.cells.size() >=
               static_cast<std::size_t>(source.rows) * static_cast<std::size_t>(source.channels);
}

// Packs the filled cells of a row one after another into `out`, and returns
// where the next byte goes.
std::uint8_t* pack_in_order(std::uint8_t* out, std::span<const cell> cells, std::size_t row_start,
                            std::uint64_t filled, packer_memories& memory) {
    for (; filled != 0; filled &= filled - 1) {
        const auto c = static_cast<std::size_t>(std::countr_zero(filled));
        out = put_cell(out, word_of(cells[row_start + c]), c, memory);
    }
    return out;
}

// The same entries as pack_in_order, for a row where many cells are alone:
// the other cells' entries are made first, each in a room of its own (a
// channel's memories are its own, so the order of the channels does not
// matter), and then all are copied in channel order, 8 bytes at a time. No
// step has a branch on whether a cell is alone, which follows the song and
// would be mispredicted. `out` has room for the row's longest form (7 bytes
// a cell and the row's end), so every entry starts at least 8 bytes before
// the room ends; the bytes copied past an entry are written over by the next
// one, or by the row's end, or lie in room that is not kept.
std::uint8_t* pack_alone_apart(std::uint8_t* out, std::span<const cell> cells, std::size_t row_start,
                               const row_cells& found, packer_memories& memory) {
    static_assert(max_cell_bytes < sizeof(std::uint64_t));
    std::array<std::array<std::uint8_t, sizeof(std::uint64_t)>, pattern_channels> entries;
    std::array<std::uint8_t, pattern_channels> lengths;
    for (std::uint64_t alone = found.alone; alone != 0; alone &= alone - 1) {
        const auto c = static_cast<std::size_t>(std::countr_zero(alone));
        entries[c][0] = static_cast<std::uint8_t>(c + 1);
        lengths[c] = 1;
    }
    for (std::uint64_t others = found.filled & ~found.alone; others != 0; others &= others - 1) {
        const auto c = static_cast<std::size_t>(std::countr_zero(others));
        std::uint8_t* const entry = entries[c].data();
        lengths[c] = static_cast<std::uint8_t>(put_cell(entry, word_of(cells[row_start + c]), c, memory) - entry);
    }
    for (std::uint64_t filled = found.filled; filled != 0; filled &= filled - 1) {
        const auto c = static_cast<std::size_t>(std::countr_zero(filled));
        std::memcpy(out, entries[c].data(), entries[c].size());
        out += lengths[c];
    }
    return out;
}

// Packs the row of `channels` cells from `row_start` into `room`, which holds
// the row's longest form, and returns the number of bytes written. Where
// fewer than a quarter of the filled cells are alone, copying the entries
// costs more than making them in place saves.
std::size_t pack_row(std::span<std::uint8_t> room, std::span<const cell> cells, std::size_t row_start,
                     std::size_t channels, packer_memories& memory) {
    const row_cells found = find_cells(cells, row_start, channels, memory);
    std::uint8_t* const start = room.data();
    std::uint8_t* out = std::popcount(found.alone) * 4 < std::popcount(found.filled)
                            ? pack_in_order(start, cells, row_start, found.filled, memory)
                            : pack_alone_apart(start, cells, row_start, found, memory);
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
