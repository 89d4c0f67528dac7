/*
 * Checks the bytes that write_module lays out for a module, first against files spelled out by
 * hand and later by parsing the written file and comparing it with the module. Most tests start
 * from bare_module, add samples, instruments or patterns, set the matching count beside each
 * vector, and pass the result to file_of. The layout they pin down is a 192-byte header, the
 * orders, the offset tables for instruments, samples and patterns, then each sample header with
 * its points, the instrument records and the packed patterns. Offsets count from the start of the
 * file, so a change in the size of one part moves the numbers expected for all that follows it.
 */
#include "writer/module_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "fixtures/ddm_files.h"
#include "input/song.h"
#include "input/waveset.h"
#include "support/it_file.h"

namespace ddm2it {
namespace {

using bytes = std::vector<std::uint8_t>;

// Expected file bytes, spelled out field by field.
struct expected_bytes {
    // Its size doubles as the current offset, which lets a test assert the position reached
    // partway through a record.
    bytes out;
    // Keeps the low byte of v, so -1 and 255 both append 0xFF. Returning the object lets calls
    // chain, also on a temporary.
    expected_bytes& u8(int v) {
        out.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Low byte first: 0x0214 becomes 14 02.
    expected_bytes& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    // Takes an unsigned value so that the shifts are well defined up to the top byte; a field of
    // -1 is passed as 0xFFFFFFFF.
    expected_bytes& u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) u8(static_cast<int>((v >> shift) & 0xFF));
        return *this;
    }
    // Appends the letters alone, with no terminator or padding; the caller adds the zeros that
    // fill the field.
    expected_bytes& text(const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    expected_bytes& fill(std::size_t n, int v) {
        out.insert(out.end(), n, static_cast<std::uint8_t>(v));
        return *this;
    }
    expected_bytes& zeros(std::size_t n) { return fill(n, 0); }
};

// Uses EXPECT and an early return because the ASSERT macros work only in functions that return
// void. A refused module therefore records a failure with its reason and gives an empty vector.
bytes file_of(const module& m) {
    const auto buffer = write_module(m);
    EXPECT_TRUE(buffer.ok()) << buffer.reason();
    if (!buffer) return {};
    return {buffer->bytes().begin(), buffer->bytes().end()};
}

// Reads a little-endian value. at() throws past the end of the file, and each byte is widened
// before its shift because a plain uint8_t would be promoted to a signed int and the top one
// shifted into the sign bit.
std::uint32_t u32_at(const bytes& file, std::size_t at) {
    return static_cast<std::uint32_t>(file.at(at)) | (static_cast<std::uint32_t>(file.at(at + 1)) << 8) |
           (static_cast<std::uint32_t>(file.at(at + 2)) << 16) |
           (static_cast<std::uint32_t>(file.at(at + 3)) << 24);
}

// Does no range check: from + n must not pass the end of the file.
bytes slice(const bytes& file, std::size_t from, std::size_t n) {
    return bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// A module as the conversion leaves it before anything is placed.
module bare_module() {
    module m;
    m.global_volume = 128;
    m.initial_speed = 6;
    m.initial_tempo = 160;
    m.channel_pan.fill(32);
    m.channel_volume.fill(64);
    // The count and the vector have to agree, since the writer refuses a module that claims more
    // orders than it holds. The single entry, order_end, is written as the byte 255.
    m.order_count = 1;
    m.orders = {order_end};
    return m;
}

// Cells are stored row after row, channels to a row. They keep their default values, which pack to
// nothing but a row end.
pattern empty_pattern(int channels) {
    pattern p;
    p.rows = 64;
    p.channels = channels;
    p.cells.resize(static_cast<std::size_t>(64 * channels));
    return p;
}

// The bytes that a module file holds for `sample`: its unsigned points made
// signed, the top bit of each point flipped (the second byte of a 16-bit one).
bytes signed_bytes(const module_sample& sample) {
    // In a 16-bit point, stored low byte first, the sign sits in the odd byte, so the walk starts
    // at 1 and steps by 2. The point 0x7FFF, bytes FF 7F, becomes FF FF, which is -1; the 8-bit
    // point 0x7F becomes 0xFF, also -1.
    const bool wide = (sample.flags & sample_flag_16bit) != 0;
    bytes out(sample.data.begin(), sample.data.end());
    for (std::size_t i = wide ? 1 : 0; i < out.size(); i += wide ? 2 : 1) out[i] ^= 0x80;
    return out;
}

// Unsigned points for the samples of these tests, held for the whole run: a
// sample refers to its points and does not own them. Signed, point i is
// i x 7 - 50, cut to 8 bits.
std::span<const std::uint8_t> test_points(std::size_t n) {
    // Built on the first call and never changed afterwards, so spans handed out earlier stay
    // valid. Point 0 is -50, or 0xCE as a byte, and is stored with its top bit flipped as 0x4E.
    static const bytes pool = [] {
        bytes points(1 << 12);
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = static_cast<std::uint8_t>((i * 7 - 50) ^ 0x80);
        return points;
    }();
    // The pool holds 4096 bytes and first() requires n to be within that; a longer test sample
    // needs a larger pool.
    return std::span(pool).first(n);
}

module_sample sample_of_length(std::int32_t length, std::int32_t flags) {
    module_sample s;
    s.global_volume = 64;
    s.default_volume = 64;
    s.flags = flags;
    s.length = length;
    s.c5_speed = 8363;
    // The length counts points while the data count bytes, so 100 points take 100 bytes, or 200
    // with the 16-bit flag. The writer refuses a sample with fewer bytes than its length and flag
    // call for.
    const std::size_t size = static_cast<std::size_t>(length) * ((flags & sample_flag_16bit) ? 2 : 1);
    s.data = test_points(size);
    return s;
}

module_instrument plain_instrument(std::int32_t sample_number) {
    module_instrument instrument;
    instrument.pitch_pan_center = 60;
    instrument.global_volume = 128;
    instrument.default_pan = 128;
    // Each key plays its own note on the one given sample. The number is copied into the record as
    // it stands: InstrumentRecordFields uses 2 in a module that has no samples.
    for (int key = 0; key < keyboard_keys; ++key) {
        instrument.keyboard_note[static_cast<std::size_t>(key)] = key;
        instrument.keyboard_sample[static_cast<std::size_t>(key)] = sample_number;
    }
    return instrument;
}

// Spells out the whole header, 192 bytes, plus one order byte. The other tests rely on this layout
// when they start their offsets at 192.
TEST(ModuleWriter, EmptyModuleIs193Bytes) {
    expected_bytes e;
    e.text("IMPM").zeros(26).u8(4).u8(16);
    e.u16(1).u16(0).u16(0).u16(0);                  // orders, instruments, samples, patterns
    e.u16(0x0214).u16(0x0214).u16(0x2D).u16(0x06);  // versions, flags, special
    e.u8(128).u8(45).u8(6).u8(160).u8(0).u8(0);     // global volume, mix, speed, tempo, separation, wheel
    e.u16(0).u32(0).u32(0);                         // message length and offset, reserved
    e.fill(64, 32).fill(64, 64);                    // channel pans and volumes
    e.u8(255);                                      // the order list
    // Checks the expected bytes themselves before the comparison, so a slip in the spelled-out
    // fields shows up as a wrong size here and not as a puzzling mismatch.
    ASSERT_EQ(e.out.size(), 193u);
    EXPECT_EQ(file_of(bare_module()), e.out);

    // Parses the hand-made bytes, not the written ones, which tests the parser on its own before
    // the read-back tests below depend on it.
    const auto parsed = testing::parse_it(e.out);
    EXPECT_EQ(parsed.header.order_count, 1);
    EXPECT_EQ(parsed.orders, bytes{255});
}

TEST(ModuleWriter, HeaderFieldsTakeTheModuleValuesAndTheFixedBytes) {
    module m = bare_module();
    set_text(m.song_name, "Ten chars!");
    m.global_volume = 100;
    m.initial_speed = 21;
    // 0x1A0 is 416; its low byte 0xA0, or 160, is what the file holds.
    m.initial_tempo = 0x1A0;  // only the low byte is kept
    m.separation = 7;
    m.channel_pan[0] = 0;
    m.channel_pan[63] = 64;
    m.channel_volume[5] = 10;
    const bytes file = file_of(m);
    ASSERT_EQ(file.size(), 193u);
    EXPECT_EQ(slice(file, 0x04, 26), expected_bytes{}.text("Ten chars!").zeros(16).out);
    EXPECT_EQ(slice(file, 0x1E, 2), (bytes{4, 16}));
    EXPECT_EQ(slice(file, 0x28, 8), (bytes{0x14, 0x02, 0x14, 0x02, 0x2D, 0x00, 0x06, 0x00}));
    EXPECT_EQ(slice(file, 0x30, 5), (bytes{100, 45, 21, 0xA0, 7}));
    // Eleven bytes follow the separation up to the channel pans at 0x40: the wheel byte, a 2-byte
    // message length, a 4-byte message offset and 4 reserved bytes.
    EXPECT_EQ(slice(file, 0x35, 11), bytes(11, 0));
    // The 64 pans start at 0x40 and the 64 volumes at 0x80. The first and last pans and the
    // neighbours of the changed entries are read to show that nothing is shifted.
    EXPECT_EQ(file[0x40], 0);
    EXPECT_EQ(file[0x40 + 1], 32);
    EXPECT_EQ(file[0x40 + 63], 64);
    EXPECT_EQ(file[0x80 + 5], 10);
    EXPECT_EQ(file[0x80 + 6], 64);
}

// The three lengths cover a padded name, one with a single zero left and one that fills the field.
// In the last case a writer that looked for a terminator would run on past the array, and one that
// added a terminator would overwrite the 4 at 0x1E.
TEST(ModuleWriter, SongNameFillsItsFieldAndLeavesTheHighlightBytes) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct name_case {
        std::size_t length;
        bytes field;
    };
    const name_case cases[] = {
        {10, expected_bytes{}.text(letters.substr(0, 10)).zeros(16).out},
        {25, expected_bytes{}.text(letters.substr(0, 25)).zeros(1).out},
        {26, expected_bytes{}.text(letters).out},
    };
    for (const auto& c : cases) {
        module m = bare_module();
        std::copy_n(letters.begin(), c.length, m.song_name.begin());  // 26 letters leave no terminator
        const bytes file = file_of(m);
        EXPECT_EQ(slice(file, 0x04, 26), c.field) << c.length;
        EXPECT_EQ(slice(file, 0x1E, 2), (bytes{4, 16})) << c.length;
        EXPECT_EQ(file.size(), 193u);
    }
}

// A text that fits its width is copied whole and padded with zeros, even when it leaves no room
// for a terminator; a longer one is cut to width - 1 letters and a zero. So in a width of 26, 26
// digits give 26 digits, but 30 digits give only 25 and a zero.
TEST(ModuleWriter, TextFieldRule) {
    const std::string digits = "012345678901234567890123456789";
    struct text_case {
        std::string text;
        std::int32_t width;
        bytes field;
    };
    // The string with a zero inside is built with an explicit length, because the constructor that
    // takes only a literal would stop at that zero and the case would test nothing.
    const text_case cases[] = {
        {"", 26, bytes(26, 0)},
        {digits.substr(0, 10), 26, expected_bytes{}.text(digits.substr(0, 10)).zeros(16).out},
        {digits.substr(0, 25), 26, expected_bytes{}.text(digits.substr(0, 25)).zeros(1).out},
        {digits.substr(0, 26), 26, expected_bytes{}.text(digits.substr(0, 26)).out},
        {digits.substr(0, 30), 26, expected_bytes{}.text(digits.substr(0, 25)).zeros(1).out},
        {digits.substr(0, 11), 12, expected_bytes{}.text(digits.substr(0, 11)).zeros(1).out},
        {digits.substr(0, 12), 12, expected_bytes{}.text(digits.substr(0, 12)).out},
        {digits.substr(0, 13), 12, expected_bytes{}.text(digits.substr(0, 11)).zeros(1).out},
        {std::string("ab\0cd", 5), 12, expected_bytes{}.text("ab").zeros(10).out},  // text ends at a zero
    };
    for (const auto& c : cases) {
        byte_buffer buffer = make_buffer();
        // The marker byte shows that the field is appended after what the buffer already holds,
        // and that its width counts from there and not from the start of the buffer.
        append_byte(buffer, 0xEE);
        append_text_field(buffer, c.text, c.width);
        bytes expected{0xEE};
        expected.insert(expected.end(), c.field.begin(), c.field.end());
        EXPECT_EQ(bytes(buffer.bytes().begin(), buffer.bytes().end()), expected)
            << c.text.size() << " in " << c.width;
    }
}

// Three orders, one 100-byte sample, one instrument and two patterns.
module worked_example() {
    module m = bare_module();
    m.order_count = 3;
    m.orders = {0, 1, order_end};
    // Counts and vectors are set in pairs here because the writer goes by the counts.
    m.sample_count = 1;
    m.samples = {sample_of_length(100, sample_flag_present | sample_flag_loop)};
    m.instrument_count = 1;
    m.instruments = {plain_instrument(1)};
    m.pattern_count = 2;
    m.patterns = {empty_pattern(2), empty_pattern(2)};
    return m;
}

TEST(ModuleWriter, WorkedExampleOffsets) {
    const module m = worked_example();
    // The tables run instruments, samples, patterns, but the records run samples, instruments,
    // patterns; that is why instrument 0 at 391 lies behind sample 0 at 211.
    const bytes file = file_of(m);
    // 192 header + 3 orders = 195; instrument table 195, sample table 199, pattern table 203.
    EXPECT_EQ(slice(file, 192, 3), (bytes{0, 1, 255}));
    // 211 + 80 bytes of sample header + 100 points = 391.
    EXPECT_EQ(u32_at(file, 195), 391u);         // instrument 0
    EXPECT_EQ(u32_at(file, 199), 211u);         // sample 0
    EXPECT_EQ(u32_at(file, 203), 948u);         // pattern 0: 391 + 557
    EXPECT_EQ(u32_at(file, 207), 948u + 72);    // pattern 1: 8-byte header + 64 row ends
    EXPECT_EQ(u32_at(file, 211 + 0x48), 291u);  // data offset = header offset + 80
    EXPECT_EQ(slice(file, 211, 4), expected_bytes{}.text("IMPS").out);
    EXPECT_EQ(slice(file, 391, 4), expected_bytes{}.text("IMPI").out);
    // The pattern header begins with the packed size and then the row count. Both are 64 here,
    // since each empty row packs to a single row-end byte.
    EXPECT_EQ(slice(file, 948, 4), (bytes{64, 0, 64, 0}));
    const bytes data = signed_bytes(m.samples[0]);
    EXPECT_EQ(slice(file, 291, 100), data);
    EXPECT_EQ(file.size(), 948u + 2 * 72);

    const auto parsed = testing::parse_it(file);
    ASSERT_EQ(parsed.samples.size(), 1u);
    EXPECT_EQ(parsed.samples[0].data, data);
    ASSERT_EQ(parsed.patterns.size(), 2u);
    // The channel count is passed in, as the decoder needs it to size the rows and it comes from
    // the module, not from the parsed pattern.
    for (const auto& p : parsed.patterns) EXPECT_EQ(testing::unpack_pattern(p, 2), m.patterns[0].cells);
}

TEST(ModuleWriter, SampleHeaderFields) {
    module_sample s;
    set_text(s.name, "Lead wave");
    s.global_volume = 64;
    s.flags = sample_flag_present | sample_flag_loop;
    s.default_volume = 48;
    // Only the low byte of the pan reaches the file, like the tempo in the header.
    s.default_pan = 0x1A0;  // low byte 0xA0
    s.length = 3;
    s.loop_begin = 1;
    s.loop_end = 3;
    s.c5_speed = 0x12345;
    s.sustain_begin = 0x0102;
    // A negative value is written as its 32-bit two's complement, FF FF FF FF.
    s.sustain_end = -1;
    s.vibrato_speed = 1;
    s.vibrato_depth = 2;
    s.vibrato_rate = 3;
    s.vibrato_type = 4;
    static const std::uint8_t points[] = {0x7F, 0x80, 0xFF};  // signed -1, 0 and 127
    s.data = points;
    module m = bare_module();
    m.sample_count = 1;
    m.samples = {s};

    // One order and one table entry follow the 192-byte header, so the sample header starts at 197
    // and its points at 277.
    const std::uint32_t header = 192 + 1 + 4;
    expected_bytes e;
    // 17 is the present and loop flags together.
    e.text("IMPS").zeros(12).u8(0).u8(64).u8(17).u8(48);
    e.text("Lead wave").zeros(17).u8(1).u8(0xA0);
    e.u32(3).u32(1).u32(3).u32(0x12345).u32(0x0102).u32(0xFFFFFFFF);
    e.u32(header + 80).u8(1).u8(2).u8(3).u8(4);
    ASSERT_EQ(e.out.size(), 80u);
    // The stored points 7F 80 FF after their top bits are flipped.
    e.u8(0xFF).u8(0x00).u8(0x7F);

    const bytes file = file_of(m);
    EXPECT_EQ(u32_at(file, 193), header);
    // The slice runs to the end of the file, so the comparison also fails if anything is written
    // after the last point.
    EXPECT_EQ(slice(file, header, file.size() - header), e.out);
}

TEST(ModuleWriter, SampleDataSizeFollowsThe16BitFlag) {
    // The second sample is there to expose the size given to the first. Its header lands at 201 +
    // 80 + 100 = 381 for 8-bit points and at 201 + 80 + 200 = 481 for 16-bit ones.
    for (const std::int32_t flags : {17, 17 | sample_flag_16bit}) {
        module m = bare_module();
        m.sample_count = 2;
        m.samples = {sample_of_length(100, flags), sample_of_length(5, sample_flag_present)};
        const bytes file = file_of(m);
        const std::size_t data_bytes = (flags & sample_flag_16bit) ? 200 : 100;
        const std::uint32_t first = u32_at(file, 193);
        const std::uint32_t second = u32_at(file, 197);
        // 192 + 1 order + two 4-byte table entries.
        EXPECT_EQ(first, 201u);
        EXPECT_EQ(second, first + 80 + data_bytes) << flags;
        EXPECT_EQ(u32_at(file, first + 0x48), first + 80);
        EXPECT_EQ(u32_at(file, second + 0x48), second + 80);
        EXPECT_EQ(file.size(), second + 80 + 5);
        const bytes data = signed_bytes(m.samples[0]);
        EXPECT_EQ(slice(file, first + 80, data_bytes), bytes(data.begin(), data.end()));
    }
}

TEST(ModuleWriter, UnsignedPointsAreWrittenSigned) {
    // Silence moves from the middle value to 0: 8-bit points 00 7F 80 FF are
    // -128, -1, 0 and 127; 16-bit points 0x1234, 0x8000, 0xFFFF, low byte
    // first, are -0x6DCC, 0 and 0x7FFF.
    static const std::uint8_t narrow[] = {0x00, 0x7F, 0x80, 0xFF};
    static const std::uint8_t wide[] = {0x34, 0x12, 0x00, 0x80, 0xFF, 0xFF};
    struct case_of_points {
        std::span<const std::uint8_t> points;
        std::int32_t length;
        std::int32_t flags;
        bytes written;
    };
    const case_of_points cases[] = {
        {narrow, 4, sample_flag_present, {0x80, 0xFF, 0x00, 0x7F}},
        {wide, 3, sample_flag_present | sample_flag_16bit, {0x34, 0x92, 0x00, 0x00, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        module m = bare_module();
        // Made with length 0 for its other fields; the length in points and the bytes are then set
        // by hand. The wide case has 3 points in 6 bytes.
        module_sample sample = sample_of_length(0, c.flags);
        sample.length = c.length;
        sample.data = c.points;
        m.sample_count = 1;
        m.samples = {sample};
        const bytes file = file_of(m);
        ASSERT_EQ(file.size(), 197u + 80 + c.written.size());
        EXPECT_EQ(slice(file, 197 + 80, c.written.size()), c.written) << c.flags;
    }
}

// The file with its points left out is the same file, however it is made a
// piece at a time: the points are made signed where the samples' headers say
// their data begin, and between them the laid-out bytes are copied.
TEST(ModuleWriter, PointsLeftOutAreMadeAsThePiecesOfTheFile) {
    module m = worked_example();
    // The lengths are chosen for their edges: an odd number of bytes, 16-bit points that start at
    // an odd distance from the first data, an empty sample and one longer than most of the pieces
    // used below.
    m.sample_count = 4;
    m.samples = {sample_of_length(101, sample_flag_present),
                 sample_of_length(37, sample_flag_present | sample_flag_16bit),
                 sample_of_length(0, sample_flag_present),
                 sample_of_length(500, sample_flag_present | sample_flag_loop)};
    const bytes whole = file_of(m);
    result<module_file> file = write_module_leaving_points(m);
    ASSERT_TRUE(file.ok()) << file.reason();
    // The buffer already has the full length of the file although its points are still to be made.
    ASSERT_EQ(static_cast<std::size_t>(file->buffer.length), whole.size());
    ASSERT_EQ(file->points.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The sample table comes after 192 header bytes, 3 orders and the one instrument entry,
        // hence 1 + i.
        const std::uint32_t header = u32_at(whole, 192 + 3 + 4 * (1 + i));
        EXPECT_EQ(file->points[i].at, u32_at(whole, header + 0x48)) << i;
        // The entries point into the module's own samples, so m must stay alive and its sample
        // vector unchanged for as long as the file is used.
        EXPECT_EQ(file->points[i].sample, &m.samples[i]);
        EXPECT_EQ(slice(whole, file->points[i].at, data_size(m.samples[i])), signed_bytes(m.samples[i])) << i;
    }
    // Pieces of 1 and 3 bytes cut 16-bit points in half, so the byte to flip has to be found from
    // the offset in the file and not from the start of the piece. 80 is the size of a sample
    // header. The file is 1919 bytes long, so 4096 asks for all of it in one short piece.
    const std::size_t pieces[] = {1, 3, 80, 81, 4096, whole.size()};
    for (const std::size_t piece : pieces) {
        SCOPED_TRACE(piece);
        // Filled with a marker so that a byte left unwritten shows up as a difference unless the
        // file happens to hold 0xEE there.
        bytes made(whole.size(), 0xEE);
        for (std::size_t offset = 0; offset < made.size(); offset += piece) {
            module_file_bytes(*file, offset,
                              std::span(made).subspan(offset, std::min(piece, made.size() - offset)));
        }
        EXPECT_TRUE(made == whole);
    }
    // Comes after the loop, so the pieces above were made before this call had touched the file.
    const std::span<const std::uint8_t> in_place = make_points_in_place(*file);
    EXPECT_TRUE(bytes(in_place.begin(), in_place.end()) == whole);
}

TEST(ModuleWriter, InstrumentRecordFields) {
    module_instrument instrument = plain_instrument(2);
    set_text(instrument.name, "Bell");
    instrument.new_note_action = new_note_action_continue;
    instrument.duplicate_check_type = 1;
    instrument.duplicate_check_action = 2;
    instrument.fadeout = 0x0304;
    instrument.pitch_pan_separation = -1;
    // A reference into the local instrument; the fields must be set before the instrument is
    // copied into the module further down.
    envelope& pitch = instrument.pitch_envelope;
    pitch.flags = envelope_flag_on;
    pitch.node_count = 2;
    pitch.node_value[0] = 0;
    pitch.node_tick[0] = 0;
    pitch.node_value[1] = -4;
    pitch.node_tick[1] = 15;
    instrument.volume_envelope.flags = envelope_flag_on;
    instrument.volume_envelope.node_count = 2;
    // Assigning a two-value list also clears the other 23 nodes, so node 24 has to be set after
    // this line or it would be lost.
    instrument.volume_envelope.node_value = {64, 0};
    instrument.volume_envelope.node_tick = {0, 0x0123};
    instrument.volume_envelope.node_value[24] = 9;  // beyond the count, still written
    instrument.volume_envelope.loop_begin = 3;
    instrument.volume_envelope.sustain_end = 5;

    module m = bare_module();
    m.instrument_count = 1;
    m.instruments = {instrument};

    expected_bytes e;
    // Signature, blank file name and its zero, then the three note actions, with continue written
    // as 1, and the fadeout with its low byte first.
    e.text("IMPI").zeros(12).u8(0).u8(1).u8(1).u8(2).u16(0x0304);
    e.u8(0xFF).u8(60).u8(128).u8(128).u8(0).u8(0).u16(0).u8(0).u8(0);
    e.text("Bell").zeros(22).zeros(6);
    // Two bytes a key, note then sample, 240 in all, which brings the record from 64 to 0x130.
    for (int key = 0; key < 120; ++key) e.u8(key).u8(2);
    ASSERT_EQ(e.out.size(), 0x130u);
    // Volume envelope: flags, count, loop 3..0, sustain 0..5, nodes (value, tick), reserved.
    e.u8(1).u8(2).u8(3).u8(0).u8(0).u8(5);
    // Nodes 0 and 1, 22 empty nodes, node 24 with its 9, and the reserved byte: 6 + 25 x 3 + 1 =
    // 82 bytes an envelope. All 25 nodes are written whatever the count says.
    e.u8(64).u16(0).u8(0).u16(0x0123).zeros(3 * 22).u8(9).u16(0).u8(0);
    e.zeros(82);  // panning envelope, off
    // The pitch value -4 is the byte 0xFC, and tick 15 is 0F 00.
    e.u8(1).u8(2).zeros(4).u8(0).u16(0).u8(0xFC).u8(0x0F).u8(0x00).zeros(3 * 23).u8(0);
    ASSERT_EQ(e.out.size(), 0x226u);
    // Three envelopes end at 0x130 + 3 x 82 = 0x226; seven zero bytes then pad the record to 557.
    e.zeros(7);
    ASSERT_EQ(e.out.size(), 557u);

    const bytes file = file_of(m);
    const std::uint32_t record = 192 + 1 + 4;
    EXPECT_EQ(u32_at(file, 193), record);
    EXPECT_EQ(slice(file, record, file.size() - record), e.out);
}

TEST(ModuleWriter, InstrumentsLie557BytesApartAfterTheSamples) {
    module m = bare_module();
    m.sample_count = 1;
    m.samples = {sample_of_length(10, sample_flag_present)};
    m.instrument_count = 3;
    m.instruments = {plain_instrument(1), plain_instrument(1), plain_instrument(1)};
    for (auto& instrument : m.instruments) {
        // With the last nodes all FF, a record that lost or gained a byte would put an FF where
        // the closing zeros are expected.
        instrument.pitch_envelope.node_value.fill(-1);  // no zero bytes of their own near the end
        instrument.pitch_envelope.node_tick.fill(0xFFFF);
    }
    m.pattern_count = 1;
    m.patterns = {empty_pattern(1)};
    const bytes file = file_of(m);

    const std::uint32_t tables = 192 + 1;
    // Three instruments, one sample and one pattern make five table entries, so the sample header
    // is at 213 and the instruments follow at 303, 860 and 1417.
    const std::uint32_t first_record = tables + 4 * 5;
    EXPECT_EQ(u32_at(file, tables + 12), first_record);  // the sample comes first
    const std::uint32_t first_instrument = first_record + 80 + 10;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t at = u32_at(file, tables + 4 * i);
        EXPECT_EQ(at, first_instrument + 557 * i);
        EXPECT_EQ(slice(file, at, 4), expected_bytes{}.text("IMPI").out);
        EXPECT_EQ(slice(file, at + 0x226, 7), bytes(7, 0)) << i;
        EXPECT_EQ(file[at + 0x225], 0) << "reserved envelope byte";
        EXPECT_EQ(file[at + 0x224], 0xFF) << "last node tick";
    }
    EXPECT_EQ(u32_at(file, tables + 16), first_instrument + 3 * 557);

    const auto parsed = testing::parse_it(file);
    ASSERT_EQ(parsed.instruments.size(), 3u);
    for (const auto& instrument : parsed.instruments) {
        EXPECT_EQ(instrument.trailing, bytes(7, 0));
        // Read back as a signed byte, so the 0xFF in the file compares equal to -1.
        EXPECT_EQ(instrument.pitch_envelope.nodes[24].value, -1);
        EXPECT_EQ(instrument.keyboard[119].note, 119);
        EXPECT_EQ(instrument.keyboard[119].sample, 1);
    }
}

TEST(ModuleWriter, InconsistentModulesAreRefused) {
    // Claims two orders while the vector holds one.
    module too_many_orders = bare_module();
    too_many_orders.order_count = 2;
    EXPECT_FALSE(write_module(too_many_orders).ok());

    // Claims a pattern while the vector is empty.
    module missing_pattern = bare_module();
    missing_pattern.pattern_count = 1;
    EXPECT_FALSE(write_module(missing_pattern).ok());

    module short_data = bare_module();
    short_data.sample_count = 1;
    short_data.samples = {sample_of_length(10, sample_flag_present)};
    // Set after the points were sized, so the sample still has 10 bytes where 10 points of 16 bits
    // need 20.
    short_data.samples[0].flags |= sample_flag_16bit;
    EXPECT_FALSE(write_module(short_data).ok());
}

TEST(ModuleWriter, APatternTooLongToPackIsRefusedByNumber) {
    // 171 rows of 64 channels, every cell new in every column, pack to 65899 bytes.
    pattern full = empty_pattern(64);
    // The first row costs a channel byte, a mask byte and five values for each of its 64 cells,
    // plus the row end: 449 bytes. Later rows repeat the mask and drop it, which leaves 385. 449 +
    // 170 x 385 = 65899, while one row fewer gives 65514 and would still fit.
    full.rows = 171;
    full.cells.resize(171u * 64);
    for (std::size_t i = 0; i < full.cells.size(); ++i) {
        // Rows alternate between 1 and 2, so no value matches the one before it in its channel and
        // none can be packed as a repeat.
        const auto v = static_cast<std::uint8_t>(1 + (i / 64) % 2);
        full.cells[i] = {v, v, v, v, v};
    }
    module m = bare_module();
    m.pattern_count = 2;
    m.order_count = 3;
    m.orders = {0, 1, order_end};
    // The first pattern is valid, which ties the number in the message to the second one, counted
    // from 0.
    m.patterns = {empty_pattern(64), full};
    const auto written = write_module(m);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.reason(), "pattern 1: a pattern packs to more than 65535 bytes");
}

TEST(ModuleWriter, AFileThatCouldPass2GiBIsRefusedBeforeWriting) {
    // A pattern of 65535 rows and no channels packs to one byte a row: 65543
    // bytes with its header, so 33000 of them pass 2^31 - 1 bytes.
    module m = bare_module();
    pattern long_empty;
    // Also the largest packed size a pattern may have, so each pattern is accepted by itself and
    // only their sum, 33000 x 65543 = 2162919000, is too much.
    long_empty.rows = 65535;
    m.patterns.assign(33000, long_empty);
    m.pattern_count = 33000;
    m.orders.assign(33001, 0);
    m.order_count = 33001;
    const auto refused = write_module(m);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.reason(), "the module file would pass 2 GiB");

    // Only the counts are lowered; the vectors stay long. The writer takes as many entries as the
    // counts say and does not ask for a closing order_end.
    m.pattern_count = 3;
    m.order_count = 4;
    const auto written = write_module(m);
    ASSERT_TRUE(written.ok());
    // Header, 4 orders, three table entries and three patterns: 196837 bytes.
    EXPECT_EQ(written->length, 192 + 4 + 3 * 4 + 3 * 65543);
}

// Reads back the written file and compares every field the writer takes from
// the module, and every pattern cell by cell through the test decoder.
void expect_file_holds_module(const module& m) {
    const bytes file = file_of(m);
    const testing::parsed_module parsed = testing::parse_it(file);
    const auto& h = parsed.header;
    EXPECT_EQ(testing::field_text(h.song_name), std::string(text_of(m.song_name)));
    EXPECT_EQ(h.order_count, m.order_count);
    EXPECT_EQ(h.instrument_count, m.instrument_count);
    EXPECT_EQ(h.sample_count, m.sample_count);
    EXPECT_EQ(h.pattern_count, m.pattern_count);
    EXPECT_EQ(h.global_volume, m.global_volume);
    EXPECT_EQ(h.initial_speed, m.initial_speed);
    // Compares the whole tempo, so this helper suits only modules whose tempo fits in the one byte
    // the file gives it.
    EXPECT_EQ(h.initial_tempo, m.initial_tempo);
    EXPECT_EQ(h.channel_pan, m.channel_pan);
    EXPECT_EQ(h.channel_volume, m.channel_volume);
    EXPECT_EQ(parsed.orders, m.orders);

    // Asserted before the loop indexes both vectors together. An ASSERT leaves only this function;
    // the calling test goes on.
    ASSERT_EQ(parsed.samples.size(), static_cast<std::size_t>(m.sample_count));
    for (std::size_t i = 0; i < parsed.samples.size(); ++i) {
        const auto& got = parsed.samples[i];
        const auto& want = m.samples[i];
        EXPECT_EQ(got.data_offset, got.offset + 80);
        EXPECT_EQ(testing::field_text(got.name), std::string(text_of(want.name)));
        EXPECT_EQ(got.flags, want.flags);
        EXPECT_EQ(got.length, static_cast<std::uint32_t>(want.length));
        EXPECT_EQ(got.loop_begin, static_cast<std::uint32_t>(want.loop_begin));
        EXPECT_EQ(got.loop_end, static_cast<std::uint32_t>(want.loop_end));
        EXPECT_EQ(got.c5_speed, static_cast<std::uint32_t>(want.c5_speed));
        EXPECT_EQ(got.data, signed_bytes(want));
    }

    ASSERT_EQ(parsed.instruments.size(), static_cast<std::size_t>(m.instrument_count));
    for (std::size_t i = 0; i < parsed.instruments.size(); ++i) {
        const auto& got = parsed.instruments[i];
        const auto& want = m.instruments[i];
        EXPECT_EQ(got.new_note_action, want.new_note_action);
        EXPECT_EQ(testing::field_text(got.name), std::string(text_of(want.name)));
        for (std::size_t key = 0; key < 120; ++key) {
            EXPECT_EQ(got.keyboard[key].note, want.keyboard_note[key]);
            EXPECT_EQ(got.keyboard[key].sample, want.keyboard_sample[key]);
        }
        const std::pair<const testing::it_envelope*, const envelope*> envelopes[] = {
            {&got.volume_envelope, &want.volume_envelope},
            {&got.panning_envelope, &want.panning_envelope},
            {&got.pitch_envelope, &want.pitch_envelope}};
        for (const auto& [read, source] : envelopes) {
            EXPECT_EQ(read->flags, source->flags);
            EXPECT_EQ(read->node_count, source->node_count);
            // Goes through all 25 nodes and not just node_count of them, as the writer stores the
            // unused ones too.
            for (std::size_t n = 0; n < 25; ++n) {
                // The casts narrow the module's values to the widths of the file, a signed byte
                // and an unsigned 16-bit tick.
                EXPECT_EQ(read->nodes[n].value, static_cast<std::int8_t>(source->node_value[n]));
                EXPECT_EQ(read->nodes[n].tick, static_cast<std::uint16_t>(source->node_tick[n]));
            }
        }
    }

    ASSERT_EQ(parsed.patterns.size(), static_cast<std::size_t>(m.pattern_count));
    for (std::size_t i = 0; i < parsed.patterns.size(); ++i) {
        const auto& want = m.patterns[i];
        EXPECT_EQ(parsed.patterns[i].rows, want.rows);
        EXPECT_EQ(testing::unpack_pattern(parsed.patterns[i], want.channels), want.cells) << "pattern " << i;
    }
}

// A waveset of looped, short and long unlooped waves.
fixtures::waveset_to_write test_waveset() {
    fixtures::waveset_to_write waveset_fields;
    auto wave_of = [](std::string name, std::size_t length, std::int32_t loop_start, std::int32_t loop_length,
                      std::int32_t finetune) {
        fixtures::wave_to_write w;
        w.name = std::move(name);
        // The step of 37 is odd, so the bytes run through all 256 values before they repeat: 128,
        // 165, 202, 239, 20 and on.
        for (std::size_t i = 0; i < length; ++i) w.data.push_back(static_cast<std::uint8_t>(i * 37 + 128));
        w.loop_start = loop_start;
        w.loop_length = loop_length;
        w.finetune = finetune;
        return w;
    };
    // A loop length of 0 means no loop. The loops that are set end inside their waves, at 1600 of
    // 2000 and 210 of 300, and the last name is 16 characters long.
    waveset_fields.waves = {wave_of("silence", 16, 0, 0, 0), wave_of("looped organ", 2000, 100, 1500, 3),
                            wave_of("pluck", 6000, 0, 0, -5), wave_of("click", 60, 0, 0, 0),
                            wave_of("sixteen chars ok", 300, 10, 200, 100)};
    return waveset_fields;
}

// A seeded song of several tracks, with note-offs on some tracks only and
// effect numbers across their whole range.
fixtures::song_to_write random_song(std::mt19937& random) {
    // Both bounds are included. The generator's sequence is fixed by the standard but the
    // distribution's is not, so one seed can give different songs with different standard
    // libraries.
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    fixtures::song_to_write song_fields;
    const int tracks = pick(1, 5);
    for (int t = 0; t < tracks; ++t) {
        // The elements of a braced list are evaluated from left to right, which keeps the order of
        // these draws fixed; as function arguments they could be drawn in another order.
        song_fields.tracks.push_back({static_cast<std::uint8_t>(pick(1, 4)),
                                      static_cast<std::uint8_t>(pick(0, 8)),
                                      static_cast<std::uint8_t>(pick(0, 255)),
                                      static_cast<std::uint8_t>(pick(0, 255))});
    }
    for (int t = 0; t < tracks; ++t) {
        // True for about three tracks in four.
        const bool note_offs = pick(0, 3) != 0;
        const int notes = pick(1, 40);
        for (int n = 0; n < notes; ++n) {
            fixtures::event_to_write on;
            // Times are drawn independently, so the events are pushed out of time order and
            // several can fall on one tick.
            on.time = static_cast<std::uint32_t>(pick(0, 6000));
            on.track = static_cast<std::uint8_t>(t);
            on.note = static_cast<std::uint8_t>(pick(24, 84));
            on.on = 1;
            on.pitch_fx = static_cast<std::uint8_t>(pick(0, 9));
            on.volume_fx = static_cast<std::uint8_t>(pick(0, 9));
            song_fields.events.push_back(on);
            if (note_offs) {
                // Copies the note and effects of its note-on and comes 1 to 400 ticks later, never
                // at the same time.
                fixtures::event_to_write off = on;
                off.on = 0;
                off.time = on.time + static_cast<std::uint32_t>(pick(1, 400));
                song_fields.events.push_back(off);
            }
        }
    }
    return song_fields;
}

// A pattern of `rows` rows whose cells are filled at random, about one in
// `one_in`, from few values so that repeats and changes both occur.
pattern random_cells(std::mt19937& random, int rows, int channels, int one_in) {
    pattern p;
    p.rows = rows;
    p.channels = channels;
    p.cells.resize(static_cast<std::size_t>(rows * channels));
    auto pick = [&](int high) { return std::uniform_int_distribution<int>(0, high)(random); };
    for (auto& c : p.cells) {
        // With one_in at 1 the draw is always 0 and no cell is skipped.
        if (pick(one_in - 1) != 0) continue;
        // Half of the filled cells get a note from 48 to 50; the rest get 0 or note_cut. The
        // narrow range makes a repeat of the last note in a channel common.
        c.note = static_cast<std::uint8_t>(pick(1) != 0 ? 48 + pick(2) : pick(1) * note_cut);
        c.instrument = static_cast<std::uint8_t>(pick(2));
        // 1 in about a quarter of the filled cells, otherwise 0.
        c.volume = static_cast<std::uint8_t>(pick(3) == 0);
        c.command = static_cast<std::uint8_t>(pick(1) * command_vibrato);
        c.command_value = static_cast<std::uint8_t>(pick(2) * 0x11);
    }
    return p;
}

TEST(ModuleWriter, PatternsOfAnyRowCountFrom1To200ReadBack) {
    std::mt19937 random(200);
    module m = bare_module();
    // Covers the extremes of rows and channels as well as densities from full to one cell in 1000,
    // where most of the 200 rows are empty.
    m.patterns = {random_cells(random, 200, 64, 4), random_cells(random, 1, 64, 1),
                  random_cells(random, 200, 3, 2),  random_cells(random, 1, 1, 1),
                  random_cells(random, 137, 17, 3), random_cells(random, 200, 64, 1000)};
    m.pattern_count = static_cast<std::int32_t>(m.patterns.size());
    m.orders = {0, 1, 2, 3, 4, 5, order_end};
    m.order_count = 7;
    expect_file_holds_module(m);

    // The records follow each other: each is its 8-byte header and its packed rows.
    const bytes file = file_of(m);
    // The module has no instruments or samples, so the pattern table follows the seven orders
    // directly.
    const std::size_t table = 192 + 7;
    // Stops before the last pattern, which has no next offset to compare with.
    for (std::size_t i = 0; i + 1 < m.patterns.size(); ++i) {
        const std::uint32_t at = u32_at(file, table + 4 * i);
        const auto packed = static_cast<std::uint32_t>(file.at(at) | (file.at(at + 1) << 8));
        EXPECT_EQ(file.at(at + 2) | (file.at(at + 3) << 8), m.patterns[i].rows) << i;
        EXPECT_EQ(u32_at(file, table + 4 * (i + 1)), at + 8 + packed) << i;
    }
}

TEST(ModuleWriter, ConvertedSongsReadBackIntoTheirModules) {
    const auto waves = read_waveset(fixtures::build_waveset(test_waveset()));
    ASSERT_TRUE(waves) << waves.reason();

    // One generator serves all the rounds, so each song depends on the draws of those before it; a
    // failing round cannot be repeated by itself from the seed.
    std::mt19937 random(4242);
    int converted = 0;
    for (int round = 0; round < 30; ++round) {
        const auto song_file = fixtures::build_song(random_song(random));
        const auto loaded = read_song(song_file);
        ASSERT_TRUE(loaded) << loaded.reason();
        const result<module> outcome =
            convert_song("round trip song", *loaded, *waves, {}, [](std::string_view) {});
        if (!outcome) continue;  // more channels than a module holds
        ++converted;
        // The checks run inside a shared helper, so the round number is what tells one failure
        // from another.
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_GT(outcome->pattern_count, 0);
        expect_file_holds_module(*outcome);
    }
    // Skipped rounds would otherwise let the test pass with little or nothing compared.
    EXPECT_GE(converted, 20);
}

}  // namespace
}  // namespace ddm2it
