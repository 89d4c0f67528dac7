#include "listing/listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>

namespace ddm2it {

namespace {

// Appends `value` right-aligned in `width` columns, as printf's "%*d" does.
char* put_number(char* out, std::int32_t value, int width) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<int>(end - digits);
    for (int pad = width - length; pad > 0; --pad) *out++ = ' ';
    return std::copy(digits, end, out);
}

// A byte field of the listing, " %4d": a space and the value right-aligned in
// four columns, five characters for any byte value.
constexpr std::size_t byte_column_width = 5;
using byte_column = std::array<char, byte_column_width>;

// The column of every byte value, worked out once.
const std::array<byte_column, 256>& byte_columns() {
    static const std::array<byte_column, 256> columns = [] {
        std::array<byte_column, 256> table{};
        for (std::size_t value = 0; value < table.size(); ++value) {
            table[value].fill(' ');
            put_number(table[value].data() + 1, static_cast<std::int32_t>(value), 4);
        }
        return table;
    }();
    return columns;
}

}  // namespace

void list_events(const song& source, std::FILE* out) {
    list_events(source, [out](std::string_view block) { std::fwrite(block.data(), 1, block.size(), out); });
}

void list_events(const song& source, const std::function<void(std::string_view block)>& write) {
    // Formatted into one large block and written in few calls: long songs list fast.
    constexpr std::size_t block_size = 1 << 20;
    constexpr std::size_t longest_line = 11 + 7 * byte_column_width + 1;
    const std::array<byte_column, 256>& columns = byte_columns();
    // Not cleared first: only the bytes written are ever read.
    const std::unique_ptr<char[]> block(new char[block_size]);
    char* end = block.get();
    for (std::int32_t i = 0; i < source.event_count; ++i) {
        const note_event& e = source.events[static_cast<std::size_t>(i)];
        end = put_number(end, static_cast<std::int32_t>(e.time), 8);
        for (const std::uint8_t field : {e.note, e.track, e.on, e.aux_a, e.pitch_fx, e.volume_fx, e.aux_b}) {
            end = std::copy_n(columns[field].data(), byte_column_width, end);
        }
        *end++ = '\n';
        if (static_cast<std::size_t>(end - block.get()) > block_size - longest_line) {
            write({block.get(), static_cast<std::size_t>(end - block.get())});
            end = block.get();
        }
    }
    write({block.get(), static_cast<std::size_t>(end - block.get())});
}

}  // namespace ddm2it
