#include "input/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/chopped_source.h"

namespace ddm2it::testing {
namespace {

using bytes = std::vector<std::uint8_t>;

TEST(ByteReader, ReadsLittleEndianWordsUntilTheEnd) {
    const bytes file = {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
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
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{70'000}}) {
        SCOPED_TRACE(piece);
        const auto reads = std::make_shared<chopped_reads>();
        byte_source source = chopped_source(file, piece, false, reads);
        byte_reader reader(source);
        bytes seen;
        bool whole_records = true;
        const checked read = reader.read_records(999, 3, [&](std::span<const std::uint8_t> records) {
            whole_records = whole_records && records.size() % 3 == 0;
            seen.insert(seen.end(), records.begin(), records.end());
        });
        ASSERT_TRUE(read.ok()) << read.reason();
        EXPECT_TRUE(whole_records);
        EXPECT_EQ(seen, bytes(file.begin(), file.begin() + 2997));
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
        EXPECT_LE(into.capacity(), 2 * file.size() + (1 << 16));
    }
    byte_source source = chopped_source(file, 4096, true);
    byte_reader reader(source);
    bytes into = {1, 2};
    ASSERT_TRUE(reader.append(into, 50'000).ok());
    EXPECT_EQ(into.size(), 50'002u);
    EXPECT_EQ(into[1], 2);
    EXPECT_EQ(into[2], 7);
    EXPECT_EQ(into.back(), 7);
}

}  // namespace
}  // namespace ddm2it::testing
