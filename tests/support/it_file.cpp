/*
 * Parses a module file held in memory into plain structs, and expands packed pattern rows into a
 * grid of cells. One bounds-checked cursor walks the header, the order list and the three offset
 * tables in sequence; each record is then read through a cursor of its own at the absolute offset
 * its table gives. Fields are consumed strictly in file order, so the order of the assignments is
 * the format, and size checks after the fixed parts catch a field added, dropped or read at the
 * wrong width. Failures in the format surface as it_format_error.
 */
#include "support/it_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ddm2it::testing {

namespace {

// Sizes from the published format.
constexpr std::size_t header_bytes = 192;
constexpr std::size_t sample_header_bytes = 80;
constexpr std::size_t instrument_header_bytes = 554;
// Where the envelopes end: 64 bytes of leading fields, 240 of keyboard and 3 * 82 of envelopes
// make 550, which is 0x226.
constexpr std::size_t instrument_trailing_from = 0x226;
constexpr std::size_t instrument_extra_bytes = 3;  // what this system's records add to the 554
constexpr std::size_t pattern_header_bytes = 8;
constexpr int envelope_node_slots = 25;
constexpr int keyboard_entries = 120;
constexpr std::uint8_t sample_present = 0x01;
constexpr std::uint8_t sample_16bit = 0x02;
constexpr int empty_pattern_rows = 64;

// Reads little-endian values from a span, refusing to run past its end.
class reader {
  public:
    // Establishes position_ <= bytes_.size(), which take() relies on. Starting exactly at the end
    // is allowed; the first read of a byte then fails. The text behind `what` is not copied and
    // must outlive the reader.
    reader(std::span<const std::uint8_t> bytes, std::size_t position, std::string_view what)
        : bytes_(bytes), position_(position), what_(what) {
        if (position > bytes.size()) fail("starts past the end of the file");
    }

    std::size_t position() const { return position_; }

    std::span<const std::uint8_t> take(std::size_t n) {
        // Compares with what is left rather than adding n to the position, so a huge n cannot wrap
        // around and pass.
        if (n > bytes_.size() - position_) fail("is truncated");
        auto part = bytes_.subspan(position_, n);
        position_ += n;
        return part;
    }

    std::uint8_t u8() { return take(1)[0]; }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16() {
        auto b = take(2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t u32() {
        auto b = take(4);
        // Widened to unsigned before shifting, as a top byte of 0x80 or more would not fit a
        // signed int after << 24.
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    template <std::size_t N>
    std::array<char, N> chars() {
        std::array<char, N> out{};
        auto b = take(N);
        std::memcpy(out.data(), b.data(), N);
        return out;
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> bytes() {
        std::array<std::uint8_t, N> out{};
        auto b = take(N);
        std::copy(b.begin(), b.end(), out.begin());
        return out;
    }

    // The offset given is the cursor's, after the last successful read: a bad magic in a record at
    // 192 is reported at 196, while a truncated field is reported where it begins.
    [[noreturn]] void fail(std::string_view problem) const {
        throw it_format_error(std::string(what_) + " at offset " + std::to_string(position_) + " " +
                              std::string(problem));
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_;
    std::string_view what_;
};

void expect_magic(const reader& in, const std::array<char, 4>& magic, std::string_view expected) {
    if (std::string_view(magic.data(), magic.size()) != expected) in.fail("has a bad magic");
}

it_header read_header(reader& in) {
    it_header h;
    h.magic = in.chars<4>();
    expect_magic(in, h.magic, "IMPM");
    h.song_name = in.chars<26>();
    h.highlight_minor = in.u8();
    h.highlight_major = in.u8();
    h.order_count = in.u16();
    h.instrument_count = in.u16();
    h.sample_count = in.u16();
    h.pattern_count = in.u16();
    h.created_with = in.u16();
    h.compatible_with = in.u16();
    h.flags = in.u16();
    h.special = in.u16();
    h.global_volume = in.u8();
    h.mix_volume = in.u8();
    h.initial_speed = in.u8();
    h.initial_tempo = in.u8();
    h.separation = in.u8();
    h.pitch_wheel_depth = in.u8();
    h.message_length = in.u16();
    h.message_offset = in.u32();
    h.reserved = in.u32();
    h.channel_pan = in.bytes<64>();
    h.channel_volume = in.bytes<64>();
    return h;
}

// The counts come from 16-bit header fields, so a table has at most 65535 entries and allocating
// it before reading stays small.
std::vector<std::uint32_t> read_offsets(reader& in, std::size_t count) {
    std::vector<std::uint32_t> offsets(count);
    for (auto& offset : offsets) offset = in.u32();
    return offsets;
}

// Reads the 80-byte header at `offset`, then follows data_offset, which counts from the start of
// the file and not from the header.
it_sample read_sample(std::span<const std::uint8_t> file, std::uint32_t offset) {
    reader in(file, offset, "sample header");
    it_sample s;
    s.offset = offset;
    s.magic = in.chars<4>();
    expect_magic(in, s.magic, "IMPS");
    s.file_name = in.chars<12>();
    s.reserved = in.u8();
    s.global_volume = in.u8();
    s.flags = in.u8();
    s.default_volume = in.u8();
    s.name = in.chars<26>();
    s.convert = in.u8();
    s.default_pan = in.u8();
    s.length = in.u32();
    s.loop_begin = in.u32();
    s.loop_end = in.u32();
    s.c5_speed = in.u32();
    s.sustain_begin = in.u32();
    s.sustain_end = in.u32();
    s.data_offset = in.u32();
    s.vibrato_speed = in.u8();
    s.vibrato_depth = in.u8();
    s.vibrato_rate = in.u8();
    s.vibrato_type = in.u8();
    if (in.position() - offset != sample_header_bytes) in.fail("has the wrong size");
    if ((s.flags & sample_present) != 0) {
        // The length counts sample points, not bytes: 100 points take 100 bytes at 8 bits and 200
        // at 16. Without the sample-present flag, data_offset is not followed and the data stays
        // empty.
        const std::size_t size = std::size_t{s.length} * ((s.flags & sample_16bit) != 0 ? 2 : 1);
        reader data(file, s.data_offset, "sample data");
        auto bytes = data.take(size);
        s.data.assign(bytes.begin(), bytes.end());
    }
    return s;
}

// Takes 82 bytes: 6 of settings, 25 nodes of 3 bytes and 1 reserved. All 25 slots are read
// whatever node_count says, because the slots have a fixed place in the record and the next
// envelope starts after them.
it_envelope read_envelope(reader& in) {
    it_envelope e;
    e.flags = in.u8();
    e.node_count = in.u8();
    e.loop_begin = in.u8();
    e.loop_end = in.u8();
    e.sustain_begin = in.u8();
    e.sustain_end = in.u8();
    for (int i = 0; i < envelope_node_slots; ++i) {
        e.nodes[static_cast<std::size_t>(i)].value = in.i8();
        e.nodes[static_cast<std::size_t>(i)].tick = in.u16();
    }
    e.reserved = in.u8();
    return e;
}

it_instrument read_instrument(std::span<const std::uint8_t> file, std::uint32_t offset) {
    reader in(file, offset, "instrument");
    it_instrument r;
    r.offset = offset;
    r.magic = in.chars<4>();
    expect_magic(in, r.magic, "IMPI");
    r.file_name = in.chars<12>();
    r.reserved = in.u8();
    r.new_note_action = in.u8();
    r.duplicate_check_type = in.u8();
    r.duplicate_check_action = in.u8();
    r.fadeout = in.u16();
    r.pitch_pan_separation = in.u8();
    r.pitch_pan_center = in.u8();
    r.global_volume = in.u8();
    r.default_pan = in.u8();
    r.random_volume = in.u8();
    r.random_pan = in.u8();
    r.tracker_version = in.u16();
    r.sample_count = in.u8();
    r.reserved_2 = in.u8();
    r.name = in.chars<26>();
    r.filter_cutoff = in.u8();
    r.filter_resonance = in.u8();
    r.midi_channel = in.u8();
    r.midi_program = in.u8();
    r.midi_bank = in.u16();
    for (int key = 0; key < keyboard_entries; ++key) {
        r.keyboard[static_cast<std::size_t>(key)].note = in.u8();
        r.keyboard[static_cast<std::size_t>(key)].sample = in.u8();
    }
    r.volume_envelope = read_envelope(in);
    r.panning_envelope = read_envelope(in);
    r.pitch_envelope = read_envelope(in);
    // Checked before the tail is taken, so that a slip in the fields above cannot shift bytes into
    // `trailing` unnoticed.
    if (in.position() - offset != instrument_trailing_from) in.fail("has the wrong size");
    auto header_tail = in.take(instrument_header_bytes - instrument_trailing_from);
    r.trailing.assign(header_tail.begin(), header_tail.end());
    // The extra bytes are optional: a record ending at byte 554 of the file gives 0 here, and one
    // with 2 bytes after it gives 2. When other data follows directly, its first bytes are what
    // gets taken.
    const std::size_t extra = std::min(instrument_extra_bytes, file.size() - in.position());
    auto extra_bytes = in.take(extra);
    r.trailing.insert(r.trailing.end(), extra_bytes.begin(), extra_bytes.end());
    return r;
}

it_pattern read_pattern(std::span<const std::uint8_t> file, std::uint32_t offset) {
    it_pattern p;
    p.offset = offset;
    // Offset 0 stands for an absent pattern; reading there would take the file header for a
    // pattern record.
    if (offset == 0) {
        p.rows = empty_pattern_rows;
        return p;
    }
    reader in(file, offset, "pattern");
    p.packed_length = in.u16();
    p.rows = in.u16();
    p.reserved = in.u32();
    if (in.position() - offset != pattern_header_bytes) in.fail("has the wrong size");
    auto packed = in.take(p.packed_length);
    p.packed.assign(packed.begin(), packed.end());
    return p;
}

}  // namespace

// The tables lie back to back after the orders, so they must be read in this order before any
// record. The record readers start from absolute offsets and do not move this cursor, so records
// may lie anywhere in the file.
parsed_module parse_it(std::span<const std::uint8_t> file) {
    parsed_module m;
    reader in(file, 0, "header");
    m.header = read_header(in);
    if (in.position() != header_bytes) in.fail("has the wrong size");
    auto orders = in.take(m.header.order_count);
    m.orders.assign(orders.begin(), orders.end());
    m.instrument_offsets = read_offsets(in, m.header.instrument_count);
    m.sample_offsets = read_offsets(in, m.header.sample_count);
    m.pattern_offsets = read_offsets(in, m.header.pattern_count);
    for (auto offset : m.instrument_offsets) m.instruments.push_back(read_instrument(file, offset));
    for (auto offset : m.sample_offsets) m.samples.push_back(read_sample(file, offset));
    for (auto offset : m.pattern_offsets) m.patterns.push_back(read_pattern(file, offset));
    return m;
}

std::vector<cell> unpack_pattern(std::span<const std::uint8_t> packed, int rows, int channels) {
    // 64 is the size of the per-channel arrays below, so this bound also keeps their indexing in
    // range.
    if (rows < 0 || channels < 0 || channels > 64) throw it_format_error("pattern size out of range");
    const auto width = static_cast<std::size_t>(channels);
    std::vector<cell> cells(static_cast<std::size_t>(rows) * width);

    // What a player remembers per channel within one pattern.
    std::array<std::uint8_t, 64> mask_memory{};
    // Both memories live outside the row loop because an entry may rely on values from earlier
    // rows; `seen` is renewed for each row.
    std::array<cell, 64> value_memory{};

    reader in(packed, 0, "packed rows");
    for (int row = 0; row < rows; ++row) {
        std::array<bool, 64> seen{};
        for (;;) {
            const std::uint8_t channel_byte = in.u8();
            if (channel_byte == 0) break;
            // The channel is stored counting from 1, with the top bit set when a mask byte
            // follows: 0x83 gives (0x83 - 1) & 63 = 2, the third channel, and a new mask.
            const std::size_t channel = static_cast<std::size_t>((channel_byte - 1) & 63);
            if (channel >= width) in.fail("names a channel outside the pattern");
            if (seen[channel]) in.fail("names a channel twice in one row");
            seen[channel] = true;

            // Without the top bit the channel's previous mask applies again, including its demand
            // for new value bytes. After 83 03 3C 01, an entry of just 03 must be followed by
            // another note and instrument.
            if ((channel_byte & 0x80) != 0) mask_memory[channel] = in.u8();
            const std::uint8_t mask = mask_memory[channel];
            cell& last = value_memory[channel];
            cell out;
            // The low four mask bits say which values are present in the stream, and reading them
            // updates the channel's memory.
            if ((mask & 0x01) != 0) last.note = in.u8();
            if ((mask & 0x02) != 0) last.instrument = in.u8();
            if ((mask & 0x04) != 0) last.volume = in.u8();
            if ((mask & 0x08) != 0) {
                last.command = in.u8();
                last.command_value = in.u8();
            }
            // The high four bits reuse the remembered value without reading a byte: after note 60,
            // mask 0x10 yields 60 again. What neither bit names keeps the default of a fresh cell,
            // even if the memory holds a value.
            if ((mask & (0x01 | 0x10)) != 0) out.note = last.note;
            if ((mask & (0x02 | 0x20)) != 0) out.instrument = last.instrument;
            if ((mask & (0x04 | 0x40)) != 0) out.volume = last.volume;
            if ((mask & (0x08 | 0x80)) != 0) {
                out.command = last.command;
                out.command_value = last.command_value;
            }
            cells[static_cast<std::size_t>(row) * width + channel] = out;
        }
    }
    // Too few rows already fail as truncated in u8(), so with this check the row count must match
    // exactly.
    if (in.position() != packed.size()) in.fail("has bytes after the last row");
    return cells;
}

std::vector<cell> unpack_pattern(const it_pattern& source, int channels) {
    if (source.offset == 0) {
        // No record: every row is empty.
        const std::vector<std::uint8_t> row_ends(source.rows, 0);
        // A zero byte ends a row, so one zero per row passes through the normal path and gives
        // rows * channels default cells.
        return unpack_pattern(row_ends, source.rows, channels);
    }
    return unpack_pattern(source.packed, source.rows, channels);
}

}  // namespace ddm2it::testing
