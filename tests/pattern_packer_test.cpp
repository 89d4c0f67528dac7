/*
 * Checks pack_pattern byte by byte: the 8-byte header, the run of row entries that follows it, and
 * the cases in which it refuses a pattern. Tests build a pattern from a few placed cells or a
 * seeded generator, pack it into a byte_buffer, and compare the result with hand-written bytes,
 * with a second simple packer, or with the cells that testing::unpack_pattern reads back.
 * Hand-written bytes go through the decoder too, so a mistake shared by packer and decoder cannot
 * cancel itself out. The helpers keep no state between calls; the generators only advance the
 * random engine passed to them.
 */
#include "writer/pattern_packer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/it_file.h"

namespace ddm2it {
namespace {

using bytes = std::vector<std::uint8_t>;

// Position and content of one non-empty cell; row and channel count from 0.
struct placed_cell {
    int row;
    int channel;
    cell value;
};

// Cells lie row by row, so row 1, channel 2 of a 3-channel pattern is index 1 * 3 + 2 = 5.
// Positions are not range-checked and must lie inside the pattern; if one is given twice, the
// later cell wins.
pattern make_pattern(int rows, int channels, const std::vector<placed_cell>& placed = {}) {
    pattern p;
    p.rows = rows;
    p.channels = channels;
    p.cells.resize(static_cast<std::size_t>(rows * channels));
    for (const auto& c : placed) p.cells[static_cast<std::size_t>(c.row * channels + c.channel)] = c.value;
    return p;
}

// Returns header and rows together. EXPECT is used because ASSERT only works in functions
// returning void, so after a failed pack this goes on and returns whatever the buffer holds.
bytes packed_record(const pattern& p) {
    byte_buffer buffer = make_buffer();
    const checked packed = pack_pattern(buffer, p);
    EXPECT_TRUE(packed.ok()) << packed.reason();
    return {buffer.bytes().begin(), buffer.bytes().end()};
}

// The packed rows of a record, after checking its 8-byte header.
bytes packed_rows(const pattern& p) {
    const bytes record = packed_record(p);
    EXPECT_GE(record.size(), 8u);
    const bytes rows(record.begin() + 8, record.end());
    // Both header fields are 16-bit with the low byte first: 300 packed bytes would read 0x2C,
    // 0x01, which is 44 + 256. The length counts the rows only, without the 8 header bytes.
    EXPECT_EQ(record[0] | (record[1] << 8), static_cast<int>(rows.size())) << "packed length";
    EXPECT_EQ(record[2] | (record[3] << 8), p.rows) << "rows";
    EXPECT_EQ(bytes(record.begin() + 4, record.begin() + 8), bytes(4, 0)) << "reserved";
    return rows;
}

TEST(PatternPacker, EmptyPatternOf64RowsIs64RowEnds) {
    const bytes record = packed_record(make_pattern(64, 4));
    bytes expected{0x40, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
    // 8 header bytes plus one zero byte for each of the 64 rows make 72.
    expected.resize(72, 0x00);
    EXPECT_EQ(record, expected);
}

TEST(PatternPacker, ZeroRowsGiveTheBareHeaderAndZeroChannelsOneByteARow) {
    EXPECT_EQ(packed_record(make_pattern(0, 4)), (bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(packed_record(make_pattern(3, 0)), (bytes{3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// In the second case row 0 has mask 0x0B, which is 1 + 2 + 8 for a new note, instrument and
// command, followed by their four value bytes. Row 1 holds only the same command, so its mask is
// 0x80 with no values. Row 2 would have mask 0x80 again, so the mask is dropped and the channel
// byte loses its high bit: 0x01.
TEST(PatternPacker, PackedSequences) {
    const cell note_instrument{60, 1, 0, 0, 0};
    const cell with_vibrato{60, 1, 0, 8, 0x56};
    const cell vibrato_only{0, 0, 0, 8, 0x56};
    struct sequence {
        const char* what;
        pattern source;
        bytes expected;
    };
    const sequence cases[] = {
        {"note and instrument, then repeats flagged, then the mask repeated, then an empty row",
         make_pattern(4, 1, {{0, 0, note_instrument}, {1, 0, note_instrument}, {2, 0, note_instrument}}),
         {0x81, 0x03, 0x3C, 0x01, 0x00, 0x81, 0x30, 0x00, 0x01, 0x00, 0x00}},
        {"command column new, then repeated",
         make_pattern(3, 1, {{0, 0, with_vibrato}, {1, 0, vibrato_only}, {2, 0, vibrato_only}}),
         {0x81, 0x0B, 0x3C, 0x01, 0x08, 0x56, 0x00, 0x81, 0x80, 0x00, 0x01, 0x00}},
        {"command 0 with a value is a present command column",
         make_pattern(2, 1, {{0, 0, {0, 0, 0, 0, 5}}, {1, 0, {0, 0, 0, 0, 5}}}),
         {0x81, 0x08, 0x00, 0x05, 0x00, 0x81, 0x80, 0x00}},
        {"same command, other value is new",
         make_pattern(2, 1, {{0, 0, {0, 0, 0, 4, 1}}, {1, 0, {0, 0, 0, 4, 2}}}),
         {0x81, 0x08, 0x04, 0x01, 0x00, 0x01, 0x04, 0x02, 0x00}},
        {"note cut is written as FE",
         make_pattern(1, 1, {{0, 0, {note_cut, 0, 0, 0, 0}}}),
         {0x81, 0x01, 0xFE, 0x00}},
        {"channel 5: byte 134 with a mask, 6 without",
         make_pattern(3, 6, {{0, 5, {60, 0, 0, 0, 0}}, {1, 5, {61, 0, 0, 0, 0}}, {2, 5, {61, 0, 0, 0, 0}}}),
         {0x86, 0x01, 0x3C, 0x00, 0x06, 0x3D, 0x00, 0x86, 0x10, 0x00}},
        {"same note with another instrument gives mask 18",
         make_pattern(2, 1, {{0, 0, note_instrument}, {1, 0, {60, 2, 0, 0, 0}}}),
         {0x81, 0x03, 0x3C, 0x01, 0x00, 0x81, 0x12, 0x02, 0x00}},
        {"volume column new, then repeated",
         make_pattern(2, 1, {{0, 0, {60, 1, 1, 0, 0}}, {1, 0, {60, 1, 1, 0, 0}}}),
         {0x81, 0x07, 0x3C, 0x01, 0x01, 0x00, 0x81, 0x70, 0x00}},
        {"a full cell: every column new, then every column repeated",
         make_pattern(2, 1, {{0, 0, {48, 3, 1, 3, 0}}, {1, 0, {48, 3, 1, 3, 0}}}),
         {0x81, 0x0F, 0x30, 0x03, 0x01, 0x03, 0x00, 0x00, 0x81, 0xF0, 0x00}},
        {"each channel has its own memories; entries in channel order",
         make_pattern(2, 3,
                      {{0, 2, {60, 1, 0, 0, 0}},
                       {0, 0, {60, 1, 0, 0, 0}},
                       {1, 0, {60, 1, 0, 0, 0}},
                       {1, 2, {62, 1, 0, 0, 0}}}),
         {0x81, 0x03, 0x3C, 0x01, 0x83, 0x03, 0x3C, 0x01, 0x00, 0x81, 0x30, 0x83, 0x21, 0x3E, 0x00}},
        {"a note after an empty row still compares with the channel's last note",
         make_pattern(3, 1, {{0, 0, {60, 0, 0, 0, 0}}, {2, 0, {60, 0, 0, 0, 0}}}),
         {0x81, 0x01, 0x3C, 0x00, 0x00, 0x81, 0x10, 0x00}},
        {"last channel of 64", make_pattern(1, 64, {{0, 63, {60, 0, 0, 0, 0}}}), {0xC0, 0x01, 0x3C, 0x00}},
    };
    for (const auto& c : cases) {
        // Rows are compared without the header, which packed_rows has already checked; the case
        // text in the message tells which entry of the table failed.
        EXPECT_EQ(packed_rows(c.source), c.expected) << c.what;
        // The test decoder reads the hand-packed rows back into the cells.
        EXPECT_EQ(testing::unpack_pattern(c.expected, c.source.rows, c.source.channels), c.source.cells)
            << c.what;
    }
}

// Each input breaks one rule of otherwise plausible rows. The decoder has to be strict, because
// the round-trip tests would miss stray or absent bytes if it let them pass.
TEST(PatternPacker, TestDecoderRefusesMalformedRows) {
    using testing::it_format_error;
    using testing::unpack_pattern;
    EXPECT_THROW(unpack_pattern(bytes{0x81, 0x01}, 1, 1), it_format_error);              // truncated value
    EXPECT_THROW(unpack_pattern(bytes{0x00}, 2, 1), it_format_error);                    // a row missing
    EXPECT_THROW(unpack_pattern(bytes{0x00, 0x00}, 1, 1), it_format_error);              // bytes left over
    EXPECT_THROW(unpack_pattern(bytes{0x82, 0x01, 0x3C, 0x00}, 1, 1), it_format_error);  // channel 1 of 1
    EXPECT_THROW(unpack_pattern(bytes{0x81, 0x01, 0x3C, 0x01, 0x3D, 0x00}, 1, 1), it_format_error);  // twice
}

// The same pattern is packed twice into one buffer and both records must be identical. Had the
// channel memories survived the first call, the second record would start its row with 0x81, 0xB0
// (note, instrument and command all repeated) and come out shorter.
TEST(PatternPacker, EveryPatternStartsWithFreshMemories) {
    const pattern p = make_pattern(1, 2, {{0, 0, {60, 1, 0, 8, 0x56}}, {0, 1, {72, 2, 1, 0, 0}}});
    byte_buffer buffer = make_buffer();
    ASSERT_TRUE(pack_pattern(buffer, p).ok());
    // With nothing before it in the buffer, the length after the first call is the size of one
    // record: 8 header bytes + 12 packed bytes = 20.
    const std::int32_t second = buffer.length;
    ASSERT_TRUE(pack_pattern(buffer, p).ok());
    const bytes one_pattern{0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x0B,
                            0x3C, 0x01, 0x08, 0x56, 0x82, 0x07, 0x48, 0x02, 0x01, 0x00};
    ASSERT_EQ(second, static_cast<std::int32_t>(one_pattern.size()));
    bytes both = one_pattern;
    both.insert(both.end(), one_pattern.begin(), one_pattern.end());
    EXPECT_EQ(bytes(buffer.bytes().begin(), buffer.bytes().end()), both);
}

// The length is known only once the rows are packed, and it belongs at the start of this record,
// here offsets 2047 and 2048, not at the start of the buffer. The 6 packed bytes are one entry of
// four bytes and two row ends.
TEST(PatternPacker, PacksAfterEarlierBytesAndPatchesItsOwnLength) {
    byte_buffer buffer = make_buffer();
    append_zeros(buffer, 2047);  // the record straddles the first growth
    ASSERT_TRUE(pack_pattern(buffer, make_pattern(2, 1, {{0, 0, {60, 1, 0, 0, 0}}})).ok());
    const auto all = buffer.bytes();
    ASSERT_EQ(all.size(), 2047u + 8 + 6);
    EXPECT_EQ(bytes(all.begin() + 2047, all.end()),
              (bytes{0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x03, 0x3C, 0x01, 0x00, 0x00}));
}

TEST(PatternPacker, RefusesPatternsOutsideTheFormat) {
    byte_buffer buffer = make_buffer();
    // 64 channels is the limit, so 65 is the smallest count that must be refused.
    EXPECT_FALSE(pack_pattern(buffer, make_pattern(1, 65)).ok());
    pattern short_cells = make_pattern(4, 4);
    // Leaves 15 cells where 4 rows of 4 channels need 16.
    short_cells.cells.pop_back();
    EXPECT_FALSE(pack_pattern(buffer, short_cells).ok());
    // A refusal must not leave a header or part of a row behind.
    EXPECT_EQ(buffer.length, 0);
}

// Cells drawn from few values, so that repeats and changes both occur often.
pattern random_pattern(std::mt19937& random, int rows, int channels) {
    pattern p = make_pattern(rows, channels);
    std::uniform_int_distribution<int> pick(0, 9);
    // Gives 0 in 5 of 10 draws, a in 2, b in 2 and c in 1. Because command and command_value are
    // drawn separately, command 0 with a nonzero value turns up as well.
    auto column = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c) -> std::uint8_t {
        const int k = pick(random);
        return k < 5 ? 0 : k < 7 ? a : k < 9 ? b : c;
    };
    for (auto& c : p.cells) {
        if (pick(random) < 3) continue;  // leave some cells empty
        // The third choice is one of 1, 13, 25 up to 109. Its draw happens even when column
        // returns another value, so adding or removing a draw changes every cell after it.
        c.note = column(60, note_cut, static_cast<std::uint8_t>(1 + pick(random) * 12));
        c.instrument = column(1, 2, static_cast<std::uint8_t>(3 + pick(random)));
        c.volume = column(1, 64, 32);
        c.command = column(8, 18, 3);
        c.command_value = column(0x56, 0x01, 0xFF);
    }
    return p;
}

TEST(PatternPacker, RandomPatternsUnpackToTheirCells) {
    std::mt19937 random(20240611);
    // The shapes take turns by round number, covering one row, one channel and the full 64
    // channels.
    const int shapes[][2] = {{64, 64}, {64, 1}, {64, 7}, {1, 64}, {13, 20}, {64, 33}};
    for (std::size_t round = 0; round < 40; ++round) {
        const auto& shape = shapes[round % std::size(shapes)];
        const pattern p = random_pattern(random, shape[0], shape[1]);
        const bytes rows = packed_rows(p);
        ASSERT_LE(rows.size(), 0xFFFFu);
        EXPECT_EQ(testing::unpack_pattern(rows, p.rows, p.channels), p.cells) << "round " << round;
    }
}

// The packed rows by the plain rule, one cell and one column at a time: a
// column the cell has is new, or the same when it repeats the channel's last
// value of that column; the mask is left out when it repeats the channel's
// last mask.
bytes packed_by_the_plain_rule(const pattern& p) {
    struct memory {
        // No real mask is negative, so a channel's first entry always writes its mask. The zeros
        // below work the same way: a column is compared only when the cell has it, and a present
        // column is never all zero.
        int mask = -1;
        std::uint8_t note = 0, instrument = 0, volume = 0, command = 0, command_value = 0;
    };
    std::vector<memory> memories(static_cast<std::size_t>(p.channels));
    bytes out;
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < p.channels; ++c) {
            const cell& entry = p.cells[static_cast<std::size_t>(r * p.channels + c)];
            memory& m = memories[static_cast<std::size_t>(c)];
            // The low four bits mark new columns and the high four mark repeated ones, each 4 bits
            // above its partner: note 0x01 or 0x10, up to command 0x08 or 0x80.
            int mask = 0;
            if (entry.note != 0) mask |= entry.note == m.note ? 0x10 : 0x01;
            if (entry.instrument != 0) mask |= entry.instrument == m.instrument ? 0x20 : 0x02;
            if (entry.volume != 0) mask |= entry.volume == m.volume ? 0x40 : 0x04;
            const bool has_command = entry.command != 0 || entry.command_value != 0;
            if (has_command) {
                // Command and value count as one column: both must match to be a repeat, and a
                // change in either writes both again.
                mask |= entry.command == m.command && entry.command_value == m.command_value ? 0x80 : 0x08;
            }
            // An empty cell writes nothing and leaves the memories alone, so a later note still
            // compares with the last one before the gap.
            if (mask == 0) continue;
            if (mask == m.mask) {
                // Channels are written from 1, since a zero byte ends the row. Index 5 becomes 6,
                // or 6 + 128 = 134 when a mask follows.
                out.push_back(static_cast<std::uint8_t>(c + 1));
            } else {
                out.push_back(static_cast<std::uint8_t>((c + 1) | 0x80));
                out.push_back(static_cast<std::uint8_t>(mask));
                m.mask = mask;
            }
            // Values follow in fixed order and only for new columns; a repeated column costs no
            // byte beyond its mask bit.
            if (mask & 0x01) out.push_back(entry.note);
            if (mask & 0x02) out.push_back(entry.instrument);
            if (mask & 0x04) out.push_back(entry.volume);
            if (mask & 0x08) {
                out.push_back(entry.command);
                out.push_back(entry.command_value);
            }
            // Memories change only after the comparisons above, and only for columns the cell has.
            if (entry.note != 0) m.note = entry.note;
            if (entry.instrument != 0) m.instrument = entry.instrument;
            if (entry.volume != 0) m.volume = entry.volume;
            if (has_command) {
                m.command = entry.command;
                m.command_value = entry.command_value;
            }
        }
        // Written for empty rows too, as rows are told apart only by these end bytes.
        out.push_back(0);
    }
    return out;
}

// A random pattern in which most cells repeat the cell above them, as the
// cells of a sounding effect do, or are empty where the cell above is.
pattern repeating_pattern(std::mt19937& random, int rows, int channels) {
    pattern p = random_pattern(random, rows, channels);
    std::uniform_int_distribution<int> pick(0, 9);
    const auto width = static_cast<std::size_t>(channels);
    // Starts at the second row, as the first has nothing above it. Going downwards lets a copied
    // cell be copied again, which gives runs several rows long.
    for (std::size_t at = width; at < p.cells.size(); ++at) {
        if (pick(random) < 7) p.cells[at] = p.cells[at - width];
    }
    return p;
}

TEST(PatternPacker, RandomPatternsPackAsByThePlainRule) {
    std::mt19937 random(977);
    const int shapes[][2] = {{64, 64}, {64, 1}, {64, 7}, {1, 64}, {13, 20}, {64, 33}, {200, 3}};
    for (std::size_t round = 0; round < 140; ++round) {
        const auto& shape = shapes[round % std::size(shapes)];
        // With seven shapes, an odd number, alternating by round gives each shape both kinds: 140
        // rounds make 10 random and 10 repeating patterns per shape. An even number of shapes
        // would tie each shape to one kind.
        const bool repeating = round % 2 == 1;
        const pattern p = repeating ? repeating_pattern(random, shape[0], shape[1])
                                    : random_pattern(random, shape[0], shape[1]);
        EXPECT_EQ(packed_rows(p), packed_by_the_plain_rule(p)) << "round " << round;
    }
}

// Every cell new in every column, alternating two values per column: 7 bytes
// a cell on the first row, 6 from then on (the mask repeats).
pattern fullest_pattern(int rows, int channels) {
    pattern p = make_pattern(rows, channels);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < channels; ++c) {
            // Alternates 1 and 2, so a value is never zero and never equals the one in the row
            // above; every mask is therefore 0x0F.
            const auto v = static_cast<std::uint8_t>(1 + (r % 2));
            p.cells[static_cast<std::size_t>(r * channels + c)] = {v, v, v, v, v};
        }
    }
    return p;
}

TEST(PatternPacker, ALoneCellIsFoundWhereverItLiesAndWhicheverColumnItFills) {
    // Every cell position of a 3 x 13 pattern, the last cells included (no 8
    // bytes follow them), each time with a single column set, the last
    // column included.
    for (int at = 0; at < 3 * 13; ++at) {
        for (int column = 0; column < 5; ++column) {
            cell lone;
            // Lets the loop set one column by number. Column 4 sets the value with command 0,
            // which must still be packed as a command column.
            std::uint8_t* const fields[] = {&lone.note, &lone.instrument, &lone.volume, &lone.command,
                                            &lone.command_value};
            *fields[column] = 9;
            // Position 17 is row 17 / 13 = 1, channel 17 % 13 = 4.
            const pattern p = make_pattern(3, 13, {{at / 13, at % 13, lone}});
            const bytes rows = packed_rows(p);
            // Three row ends, the channel byte and the mask, then one value
            // byte, or two for the command column.
            EXPECT_EQ(rows.size(), 3u + 2 + (column >= 3 ? 2 : 1)) << at << " " << column;
            EXPECT_EQ(testing::unpack_pattern(rows, 3, 13), p.cells) << at << " " << column;
        }
    }
}

TEST(PatternPacker, FullestPatternFitsTheLengthField) {
    const pattern p = fullest_pattern(64, 64);
    const bytes rows = packed_rows(p);
    // Row 0 carries every mask byte; from row 1 on the mask repeats and is left out.
    EXPECT_EQ(rows.size(), (64u * 7 + 1) + 63u * (64 * 6 + 1));
    EXPECT_EQ(testing::unpack_pattern(rows, 64, 64), p.cells);
}

TEST(PatternPacker, LongPatternsPackUpToTheLengthField) {
    // 449 + 169 x 385 = 65514 bytes fit the 16-bit length; one row more, 65899, does not.
    const pattern fits = fullest_pattern(170, 64);
    const bytes rows = packed_rows(fits);
    EXPECT_EQ(rows.size(), 65514u);
    EXPECT_EQ(testing::unpack_pattern(rows, 170, 64), fits.cells);

    byte_buffer buffer = make_buffer();
    // The earlier bytes show that a refusal goes back to the length before the call, not to zero.
    append_zeros(buffer, 5);
    const checked too_long = pack_pattern(buffer, fullest_pattern(171, 64));
    EXPECT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.reason(), "a pattern packs to more than 65535 bytes");
    EXPECT_EQ(buffer.length, 5) << "nothing of the refused pattern is kept";
    // A second refusal on the same buffer, far past the limit at 449 + 199 x 385 = 77064 bytes,
    // must leave it unchanged as well.
    EXPECT_FALSE(pack_pattern(buffer, fullest_pattern(200, 64)).ok());
    EXPECT_EQ(buffer.length, 5);
}

}  // namespace
}  // namespace ddm2it
