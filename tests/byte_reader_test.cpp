/*
 * Checks a reader that pulls bytes from a source and hands them on as words, whole records,
 * appended bytes or columns. The sources serve a vector in pieces of a chosen size, either
 * strictly in order or at any offset, so the tests can put piece boundaries in the middle of a
 * value. A shared chopped_reads counts what was delivered and shows that the reader takes nothing
 * beyond what was asked for. Reads return a checked result, whose reason tells a file that ends
 * early from an error of the source.
 */
#include "input/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/chopped_source.h"

namespace ddm2it::testing {
namespace {

using bytes = std::vector<std::uint8_t>;

TEST(ByteReader, ReadsLittleEndianWordsUntilTheEnd) {
    const bytes file = {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    // Pieces of three bytes make both four-byte words straddle a boundary: the first takes bytes 0
    // to 2 from one piece and byte 3 from the next.
    byte_source source = chopped_source(file, 3, false);
    byte_reader reader(source);
    const auto first = reader.read_u32();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 0x12345678u);
    const auto second = reader.read_i32();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, -2);
    const auto third = reader.read_u32();  // two bytes left
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.reason(), "file is truncated");
}

TEST(ByteReader, HandsOnWholeRecordsHoweverTheBytesArrive) {
    bytes file;
    for (int i = 0; i < 3000; ++i) file.push_back(static_cast<std::uint8_t>(i * 13));
    // Pieces of 1 and 5 bytes do not line up with three-byte records, so the reader has to join
    // them; 70'000 offers the whole file at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{70'000}}) {
        SCOPED_TRACE(piece);
        const auto reads = std::make_shared<chopped_reads>();
        byte_source source = chopped_source(file, piece, false, reads);
        byte_reader reader(source);
        bytes seen;
        bool whole_records = true;
        const checked read = reader.read_records(999, 3, [&](std::span<const std::uint8_t> records) {
            // The callback may run several times, so the flag gathers the result of all calls: one
            // call that ends inside a record is enough to clear it.
            whole_records = whole_records && records.size() % 3 == 0;
            seen.insert(seen.end(), records.begin(), records.end());
        });
        ASSERT_TRUE(read.ok()) << read.reason();
        EXPECT_TRUE(whole_records);
        EXPECT_EQ(seen, bytes(file.begin(), file.begin() + 2997));
        // 999 records of 3 bytes are 2997, which leaves 3 bytes in the file. The next request
        // needs 6 and therefore reports truncation.
        EXPECT_EQ(reads->delivered, 2997u);  // not a byte further
        EXPECT_EQ(reader.read_records(2, 3, [](std::span<const std::uint8_t>) {}).reason(),
                  "file is truncated");
    }
}

TEST(ByteReader, MakesRoomOnlyAsTheBytesArrive) {
    const bytes file(100'000, 7);
    for (const bool size_known : {true, false}) {
        SCOPED_TRACE(size_known ? "size known" : "size unknown");
        byte_source source = chopped_source(file, 4096, size_known);
        byte_reader reader(source);
        bytes into = {1, 2};
        const checked read = reader.append(into, std::uint64_t{1} << 40);  // a terabyte claimed
        EXPECT_EQ(read.reason(), "file is truncated");
        // Memory must follow the bytes that arrived, not the claimed count. The bound here is 2 *
        // 100'000 + 65'536 = 265'536 bytes, against 2^40 claimed.
        EXPECT_LE(into.capacity(), 2 * file.size() + (1 << 16));
    }
    byte_source source = chopped_source(file, 4096, true);
    byte_reader reader(source);
    bytes into = {1, 2};
    ASSERT_TRUE(reader.append(into, 50'000).ok());
    // append adds behind what the vector already holds: 2 + 50'000 bytes, with the first two
    // untouched.
    EXPECT_EQ(into.size(), 50'002u);
    EXPECT_EQ(into[1], 2);
    EXPECT_EQ(into[2], 7);
    EXPECT_EQ(into.back(), 7);
}

TEST(ByteReader, ReadsColumnsByOffsetAsTheRecordsTheyHold) {
    // Two bytes of something else, 20'000 records of three columns (4, 1
    // and 3 bytes), then a word: three blocks of the reader's 8192 records.
    constexpr std::size_t count = 20'000;
    const std::array<std::size_t, 3> widths{4, 1, 3};
    bytes file = {0xA1, 0xA2};
    // i / 977 shifts the otherwise repeating pattern at intervals that do not match a block or a
    // column, so reading from a wrong offset shows up as different bytes.
    for (std::size_t i = 0; i < (4 + 1 + 3) * count; ++i)
        file.push_back(static_cast<std::uint8_t>(i * 31 + i / 977));
    for (const int tail : {0x44, 0x33, 0x22, 0x11}) file.push_back(static_cast<std::uint8_t>(tail));
    // Record r's bytes of a column, taken straight from where the column lies.
    const auto expected = [&](std::size_t column_start, std::size_t width, std::size_t r) {
        // The 2 skips the leading bytes. With 20'000 records the columns start 0, 80'000 and
        // 100'000 bytes after them.
        const auto column = std::span(file).subspan(2 + column_start + r * width, width);
        return bytes(column.begin(), column.end());
    };
    const auto record_of = [](std::span<const std::uint8_t> column, std::size_t width, std::size_t i) {
        const auto record = column.subspan(i * width, width);
        return bytes(record.begin(), record.end());
    };
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        const auto reads = std::make_shared<chopped_reads>();
        byte_source source = offset_source(file, piece, reads);
        byte_reader reader(source);
        bytes before(2);
        // Moving past two bytes first shows that column offsets count from the reader's position,
        // not from the start of the file.
        ASSERT_TRUE(reader.read_exactly(before).ok());
        ASSERT_TRUE(reader.can_read_columns(count, widths));
        // One more record needs 160'008 bytes, but only 160'004 remain: the columns and the
        // four-byte word after them.
        EXPECT_FALSE(reader.can_read_columns(count + 1, widths));  // the file does not hold one more
        std::size_t next = 0;
        bool all_match = true;
        // next runs on across calls while i starts again at each block, so the comparison also
        // covers the order of the blocks and their joins.
        const auto take = [&](std::size_t records, const std::array<std::span<const std::uint8_t>, 3>& in) {
            for (std::size_t i = 0; i < records; ++i, ++next) {
                all_match = all_match && record_of(in[0], 4, i) == expected(0, 4, next) &&
                            record_of(in[1], 1, i) == expected(4 * count, 1, next) &&
                            record_of(in[2], 3, i) == expected(5 * count, 3, next);
            }
        };
        const checked read = reader.read_columns(count, widths, take);
        ASSERT_TRUE(read.ok()) << read.reason();
        EXPECT_EQ(next, count);
        EXPECT_TRUE(all_match);
        EXPECT_EQ(reads->delivered, file.size() - 4);  // not a byte further
        const auto after = reader.read_u32();          // the reader goes on after the columns
        ASSERT_TRUE(after.ok()) << after.reason();
        EXPECT_EQ(*after, 0x11223344u);
    }
}

TEST(ByteReader, ReadsColumnsOnlyFromAFileThatHoldsThem) {
    const bytes file(8 * 100, 5);
    const std::array<std::size_t, 2> widths{7, 1};
    byte_source in_order = chopped_source(file, 64, true);
    // Knowing the size is not enough: columns lie apart in the file, so the source must also serve
    // reads at an offset.
    EXPECT_FALSE(byte_reader(in_order).can_read_columns(100, widths));  // cannot read at an offset
    byte_source unsized = offset_source(file, 64);
    unsized.size.reset();
    // Without a size even a single record of 8 bytes is refused, because nothing shows that the
    // file holds it.
    EXPECT_FALSE(byte_reader(unsized).can_read_columns(1, widths));
    // A file that says it is longer than it is ends early all the same.
    for (const std::size_t kept : {std::size_t{0}, std::size_t{350}, std::size_t{799}}) {
        SCOPED_TRACE(kept);
        byte_source shrunk = offset_source(std::span(file).first(kept), 64, std::make_shared<chopped_reads>(),
                                           std::nullopt, file.size());
        byte_reader reader(shrunk);
        ASSERT_TRUE(reader.can_read_columns(100, widths));
        const auto ignore = [](std::size_t, const std::array<std::span<const std::uint8_t>, 2>&) {};
        EXPECT_EQ(reader.read_columns(100, widths, ignore).reason(), "file is truncated");
    }
    byte_source failing = offset_source(file, 64, std::make_shared<chopped_reads>(), 700);
    byte_reader reader(failing);
    const auto ignore = [](std::size_t, const std::array<std::span<const std::uint8_t>, 2>&) {};
    // An error of the source keeps its own reason and is not turned into a truncation message.
    EXPECT_EQ(reader.read_columns(100, widths, ignore).reason(), "Input/output error");
}

}  // namespace
}  // namespace ddm2it::testing
