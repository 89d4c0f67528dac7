/*
 * Exercises a growable byte buffer through its free functions: appending, growing, patching in
 * place and reserving room to be filled by hand. Apart from the tests of the bare growth rule, a
 * test starts from make_buffer, changes the buffer and compares the written bytes, the length or
 * the capacity with values worked out beforehand. Length counts the bytes written, while capacity
 * matches the size of the storage and rises in steps of a quarter. Calls that break a rule, such
 * as patching past the length, must end the program, so they run as death tests.
 */
#include "writer/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace ddm2it {
namespace {

using bytes = std::vector<std::uint8_t>;

// The copy stops at the buffer's length, so spare capacity does not take part in comparisons:
// 10240 bytes written into 12206 compare equal to a 10240-byte vector.
bytes written(const byte_buffer& buffer) {
    return {buffer.bytes().begin(), buffer.bytes().end()};
}

TEST(ByteBuffer, StartsEmptyWith2048Bytes) {
    const byte_buffer buffer = make_buffer();
    EXPECT_EQ(buffer.length, 0);
    EXPECT_EQ(buffer.capacity, 2048);
    EXPECT_EQ(buffer.data.size(), 2048u);
}

TEST(ByteBuffer, FillingTheCapacityDoesNotGrowAndTheNextByteAddsAQuarter) {
    byte_buffer buffer = make_buffer();
    // append_byte keeps the low eight bits, so the counter writes 0 to 255 eight times over. The
    // last of these bytes fills the capacity exactly and must not yet trigger growth.
    for (int i = 0; i < 2048; ++i) append_byte(buffer, i);
    EXPECT_EQ(buffer.length, 2048);
    EXPECT_EQ(buffer.capacity, 2048);

    append_byte(buffer, 0xAB);
    EXPECT_EQ(buffer.length, 2049);
    EXPECT_EQ(buffer.capacity, 2560);
    EXPECT_EQ(buffer.data.size(), 2560u);
    EXPECT_EQ(buffer.data[2047], 0xFF);  // 2047 & 0xFF
    EXPECT_EQ(buffer.data[2048], 0xAB);
}

TEST(ByteBuffer, GrowingToTheExactCapacityKeepsIt) {
    byte_buffer buffer = make_buffer();
    grow_buffer(buffer, 2048);
    EXPECT_EQ(buffer.capacity, 2048);
    // A need below the current capacity does not shrink the buffer.
    grow_buffer(buffer, 0);
    EXPECT_EQ(buffer.capacity, 2048);
}

TEST(ByteBuffer, ABlockOfFiveTimesTheCapacityTakesEightQuarterSteps) {
    // 2048 -> 2560 -> 3200 -> 4000 -> 5000 -> 6250 -> 7812 -> 9765 -> 12206, each step
    // adding a quarter of the step before with the remainder dropped; 9765 < 10240.
    const bytes block(5 * 2048, 0x5A);
    byte_buffer buffer = make_buffer();
    append_block(buffer, block);
    EXPECT_EQ(buffer.length, 10240);
    EXPECT_EQ(buffer.capacity, 12206);
    EXPECT_EQ(buffer.data.size(), 12206u);
    EXPECT_EQ(written(buffer), block);
}

TEST(ByteBuffer, GrownCapacityFollowsTheQuarterSeries) {
    struct growth {
        std::int32_t capacity;
        std::int64_t needed;
        std::int32_t expected;
    };
    // A need that equals a step is met by that step: 9765 is reached after seven quarters, while
    // 9766 takes one more. The last case shows the dropped remainder: 2051 / 4 is 512, which gives
    // 2563.
    const growth cases[] = {
        {2048, 2048, 2048}, {2048, 2049, 2560},  {2048, 2560, 2560}, {2048, 2561, 3200},
        {2048, 9765, 9765}, {2048, 9766, 12206}, {2560, 2561, 3200}, {2051, 2052, 2563},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grown_capacity(c.capacity, c.needed), c.expected) << c.capacity << " for " << c.needed;
    }
}

TEST(ByteBuffer, GrowthStopsAtTheLargest32BitSize) {
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    // 1 800 000 000 + 450 000 000 would pass 2^31 - 1.
    EXPECT_EQ(grown_capacity(1'800'000'000, 1'800'000'001), largest);
    // From a small start the quarter steps repeat until the next one would pass the limit, and the
    // result is then held at the limit itself.
    EXPECT_EQ(grown_capacity(2048, largest), largest);
    EXPECT_EQ(grown_capacity(1'000'000'000, 1'100'000'000), 1'250'000'000);
}

TEST(ByteBufferDeathTest, NeedBeyond32BitsStopsTheProgram) {
    byte_buffer buffer = make_buffer();
    // The limit is widened to 64 bits before adding 1, since the sum does not fit 32. EXPECT_DEATH
    // runs its statement in a child process, so the parent's buffer stays as make_buffer left it.
    EXPECT_DEATH(grow_buffer(buffer, std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1), "");
    EXPECT_EQ(buffer.capacity, 2048);
    EXPECT_EQ(buffer.length, 0);
}

TEST(ByteBuffer, LargeBlocksKeepTheirBytesThroughGrowth) {
    // 3 MiB lies past the huge page size, so the block is a huge-page one;
    // growing again moves the bytes to another such block.
    bytes large(3 << 20);
    // i * 13 alone repeats every 256 bytes. Adding i >> 16 shifts the values by one for each 64
    // KiB, so a chunk copied from the wrong place would not compare equal.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + (i >> 16));
    byte_buffer buffer = make_buffer();
    append_block(buffer, large);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data.data()) % large_page_size, 0u);
    // Asking for one byte more than the capacity forces another growth while the length stays, so
    // the byte appended next must land straight after the large block.
    grow_buffer(buffer, std::int64_t{buffer.capacity} + 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data.data()) % large_page_size, 0u);
    append_byte(buffer, 0x5C);
    bytes expected = large;
    expected.push_back(0x5C);
    EXPECT_EQ(written(buffer), expected);
}

TEST(ByteBuffer, LittleEndianEncodings) {
    byte_buffer buffer = make_buffer();
    append_u16(buffer, 0x0214);
    append_u16(buffer, 0x12345);  // only the low 16 bits
    append_u16(buffer, -2);
    append_u32(buffer, 1);
    append_u32(buffer, 0xDEADBEEF);
    append_byte(buffer, -4);
    append_byte(buffer, 0x1FF);
    append_zeros(buffer, 3);
    // Signed input is stored as its two's complement byte: -1 becomes 0xFF and -128 becomes 0x80.
    append_block(buffer, std::vector<std::int8_t>{-1, 2, -128});
    EXPECT_EQ(written(buffer), (bytes{0x14, 0x02, 0x45, 0x23, 0xFE, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xEF,
                                      0xBE, 0xAD, 0xDE, 0xFC, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x02, 0x80}));
}

TEST(ByteBuffer, PatchesOverwriteWithoutChangingTheLength) {
    byte_buffer buffer = make_buffer();
    append_zeros(buffer, 8);
    // Only the low 16 bits are written, so 0xA1 is dropped and byte 3 stays zero.
    patch_u16(buffer, 1, 0xA1B2C3);
    patch_u32(buffer, 4, 0x01020304);
    EXPECT_EQ(buffer.length, 8);
    EXPECT_EQ(written(buffer), (bytes{0x00, 0xC3, 0xB2, 0x00, 0x04, 0x03, 0x02, 0x01}));
}

TEST(ByteBuffer, PatchAfterTheBlockMovedChangesTheRememberedPosition) {
    byte_buffer buffer = make_buffer();
    append_byte(buffer, 0x11);
    // The place is remembered as an index, which stays valid when growth moves the storage; a
    // pointer taken here would not.
    const std::int32_t position = buffer.length;
    append_u32(buffer, 0);
    const std::uint8_t* before = buffer.data.data();
    append_block(buffer, bytes(100'000, 0x77));
    ASSERT_GT(buffer.capacity, 2048);
    ASSERT_NE(buffer.data.data(), before);  // the block moved

    patch_u32(buffer, position, 0x0A0B0C0D);
    EXPECT_EQ(buffer.data[0], 0x11);
    EXPECT_EQ(buffer.data[1], 0x0D);
    EXPECT_EQ(buffer.data[2], 0x0C);
    EXPECT_EQ(buffer.data[3], 0x0B);
    EXPECT_EQ(buffer.data[4], 0x0A);
    EXPECT_EQ(buffer.data[5], 0x77);
    EXPECT_EQ(buffer.length, 100'005);
}

TEST(ByteBufferDeathTest, PatchBeyondTheWrittenBytesStopsTheProgram) {
    byte_buffer buffer = make_buffer();
    append_zeros(buffer, 4);
    // The bound is the length of 4, not the capacity of 2048: 1 + 4 and 3 + 2 both end at 5. The
    // patch at 0 further down ends exactly at 4 and is accepted.
    EXPECT_DEATH(patch_u32(buffer, 1, 0), "");
    EXPECT_DEATH(patch_u16(buffer, 3, 0), "");
    EXPECT_DEATH(patch_u16(buffer, -1, 0), "");
    patch_u32(buffer, 0, 0x01020304);
    EXPECT_EQ(written(buffer), (bytes{0x04, 0x03, 0x02, 0x01}));
}

TEST(ByteBuffer, ReservedRoomCountsOnlyWhatIsKept) {
    byte_buffer buffer = make_buffer();
    append_zeros(buffer, 2040);
    // 2040 + 20 = 2060 passes 2048, so the buffer grows before the room is handed out. Fill and
    // commit the room before anything else can grow the buffer, because a move would leave the
    // span pointing at the old storage.
    const std::span<std::uint8_t> room = reserve_room(buffer, 20);
    EXPECT_EQ(room.size(), 20u);
    EXPECT_EQ(buffer.length, 2040);
    EXPECT_EQ(buffer.capacity, 2560);  // grown by one quarter step to hold the room
    EXPECT_EQ(room.data(), buffer.data.data() + 2040);
    room[0] = 0xA1;
    room[1] = 0xB2;
    room[2] = 0xC3;
    commit_room(buffer, 3);
    EXPECT_EQ(buffer.length, 2043);
    append_byte(buffer, 0xD4);  // the next append follows the kept bytes
    EXPECT_EQ(bytes(buffer.bytes().begin() + 2040, buffer.bytes().end()), (bytes{0xA1, 0xB2, 0xC3, 0xD4}));

    EXPECT_TRUE(reserve_room(buffer, 0).empty());
    commit_room(buffer, 0);
    EXPECT_EQ(buffer.length, 2044);
}

TEST(ByteBufferDeathTest, KeepingMoreThanTheRoomStopsTheProgram) {
    byte_buffer buffer = make_buffer();
    (void)reserve_room(buffer, 10);
    // With nothing written yet, 2049 is one more than the whole capacity, not merely more than the
    // 10 bytes asked for.
    EXPECT_DEATH(commit_room(buffer, 2049), "");
    EXPECT_DEATH(commit_room(buffer, -1), "");
    EXPECT_EQ(buffer.length, 0);
}

}  // namespace
}  // namespace ddm2it
