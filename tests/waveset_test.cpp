#include "input/waveset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/ddm_files.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

using bytes = std::vector<std::uint8_t>;

waveset read_ok(const bytes& file) {
    auto loaded = read_waveset(file);
    EXPECT_TRUE(loaded.ok()) << loaded.reason();
    return loaded ? std::move(*loaded) : waveset{};
}

std::string read_fails(const bytes& file) {
    const auto loaded = read_waveset(file);
    EXPECT_FALSE(loaded.ok());
    return loaded ? std::string() : loaded.reason();
}

bytes ten_bytes() {
    return {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
}

TEST(ReadWaveset, ReadsHeadersAndDataInWaveOrder) {
    // Hand-laid file: first word, W = 2, two 32-byte headers, then 3 + 2 data bytes.
    bytes file = {0xEF, 0xBE, 0xAD, 0xDE, 2, 0, 0, 0};
    const auto header = [&file](const std::string& name, std::int32_t length, std::int32_t loop_start,
                                std::int32_t loop_length, std::int32_t finetune) {
        std::uint8_t name_bytes[16] = {};
        name.copy(reinterpret_cast<char*>(name_bytes), 16);
        file.insert(file.end(), name_bytes, name_bytes + 16);
        for (const std::int32_t value : {length, loop_start, loop_length, finetune}) {
            const auto word = static_cast<std::uint32_t>(value);
            for (int shift = 0; shift < 32; shift += 8)
                file.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    };
    header("bass", 3, 0, 0, -7);
    header("lead", 2, 1, 0, 300);
    file.insert(file.end(), {0x80, 0x00, 0xFF, 0x01, 0x02});

    const waveset ws = read_ok(file);
    ASSERT_EQ(ws.wave_count, 2);
    ASSERT_EQ(ws.waves.size(), 2u);
    EXPECT_EQ(ws.waves[0].name, "bass");
    EXPECT_EQ(ws.waves[0].length, 3);
    EXPECT_EQ(ws.waves[0].finetune, -7);
    EXPECT_EQ(ws.waves[0].data, (bytes{0x80, 0x00, 0xFF}));
    EXPECT_EQ(ws.waves[1].name, "lead");
    EXPECT_EQ(ws.waves[1].length, 2);
    EXPECT_EQ(ws.waves[1].loop_start, 1);
    EXPECT_EQ(ws.waves[1].loop_length, 0);
    EXPECT_EQ(ws.waves[1].finetune, 300);
    EXPECT_EQ(ws.waves[1].data, (bytes{0x01, 0x02}));
}

TEST(ReadWaveset, FirstWordIsIgnored) {
    waveset_to_write spec{.waves = {{.name = "a", .data = {1, 2, 3}, .finetune = 5}}};
    const bytes plain = build_waveset(spec);
    spec.first_word = 0xFFFFFFFF;
    const waveset a = read_ok(plain);
    const waveset b = read_ok(build_waveset(spec));
    ASSERT_EQ(b.waves.size(), 1u);
    EXPECT_EQ(b.waves[0].data, a.waves[0].data);
    EXPECT_EQ(b.waves[0].finetune, 5);
}

TEST(ReadWaveset, ZeroLengthWaveHasNoDataAndTheNextFollowsDirectly) {
    const waveset ws = read_ok(build_waveset(
        {.waves = {{.name = "one", .data = {1}}, {.name = "empty"}, {.name = "two", .data = {2, 3}}}}));
    ASSERT_EQ(ws.waves.size(), 3u);
    EXPECT_EQ(ws.waves[0].data, bytes{1});
    EXPECT_TRUE(ws.waves[1].data.empty());
    EXPECT_EQ(ws.waves[1].length, 0);
    EXPECT_EQ(ws.waves[2].data, (bytes{2, 3}));
}

TEST(ReadWaveset, NameEndsAtFirstZeroOrAfterSixteenBytes) {
    const waveset ws = read_ok(build_waveset(
        {.waves = {{.name = std::string("abcd\0xyzw", 9)}, {.name = "ABCDEFGHIJKLMNOPQRST"}, {.name = ""}}}));
    ASSERT_EQ(ws.waves.size(), 3u);
    EXPECT_EQ(ws.waves[0].name, "abcd");
    EXPECT_EQ(ws.waves[1].name, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(ws.waves[2].name, "");
}

TEST(ReadWaveset, NoWavesWhenCountIsZeroOrNegative) {
    for (const std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(count);
        const waveset ws = read_ok(build_waveset({.wave_count_field = count}));
        EXPECT_EQ(ws.wave_count, 0);
        EXPECT_TRUE(ws.waves.empty());
    }
}

TEST(ReadWaveset, BytesAfterTheDataAreIgnored) {
    bytes file = build_waveset({.waves = {{.name = "w", .data = {7, 8}}}});
    file.insert(file.end(), {1, 2, 3, 4, 5});
    const waveset ws = read_ok(file);
    ASSERT_EQ(ws.waves.size(), 1u);
    EXPECT_EQ(ws.waves[0].data, (bytes{7, 8}));
}

struct loop_case {
    const char* what;
    std::int32_t loop_start;
    std::int32_t loop_length;
    std::int32_t loop_end;
    bytes data;  // after reading ten_bytes()
};

TEST(ReadWaveset, LoopEndAndTheCopiedByte) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const loop_case cases[] = {
        {"the byte after the loop copies the loop's first byte",
         2,
         5,
         7,
         {10, 11, 12, 13, 14, 15, 16, 12, 18, 19}},
        {"loop ending at the last byte", 2, 8, 10, ten_bytes()},
        {"loop of one byte at the start", 0, 1, 1, {10, 10, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"no loop, whatever the start", 3, 0, 3, ten_bytes()},
        {"loop running past the data", 8, 5, 13, ten_bytes()},
        {"loop starting past the data", 20, 3, 23, ten_bytes()},
        {"negative loop start, end inside", -3, 5, 2, ten_bytes()},
        {"sum saturates", 2'000'000'000, 2'000'000'000, max, ten_bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const waveset ws = read_ok(build_waveset({.waves = {{.name = "w",
                                                             .data = ten_bytes(),
                                                             .loop_start = c.loop_start,
                                                             .loop_length = c.loop_length}}}));
        ASSERT_EQ(ws.waves.size(), 1u);
        EXPECT_EQ(ws.waves[0].loop_start, c.loop_start);
        EXPECT_EQ(ws.waves[0].loop_length, c.loop_length);
        EXPECT_EQ(ws.waves[0].loop_end, c.loop_end);
        EXPECT_EQ(ws.waves[0].data, c.data);
    }
}

TEST(ReadWaveset, TruncatedFilesAreRefused) {
    const bytes whole =
        build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}}, {.name = "b", .data = {4, 5}}}});
    // Every proper prefix: inside the count, inside a header, inside the data.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(read_fails(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))),
                  "file is truncated");
    }
    EXPECT_EQ(read_ok(whole).waves.size(), 2u);
}

TEST(ReadWaveset, HugeCountsInASmallFileFailFast) {
    // Neither count may drive an allocation: a 100-byte file holds three headers at most.
    bytes many_waves = build_waveset({.waves = {{.name = "a"}}, .wave_count_field = 2'000'000'000});
    many_waves.resize(100);
    EXPECT_EQ(read_fails(many_waves), "file is truncated");

    const bytes long_wave =
        build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}, .length_field = 2'000'000'000}}});
    EXPECT_EQ(read_fails(long_wave), "file is truncated");

    // Several long waves whose lengths add up past 32 bits.
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const bytes sum_wraps = build_waveset({.waves = {{.name = "a", .length_field = max},
                                                     {.name = "b", .length_field = max},
                                                     {.name = "c", .length_field = 2}}});
    EXPECT_EQ(read_fails(sum_wraps), "file is truncated");
}

TEST(ReadWaveset, NegativeLengthsAreRefusedNamingTheWave) {
    EXPECT_EQ(
        read_fails(build_waveset({.waves = {{.name = "a", .data = {1}}, {.name = "b", .length_field = -1}}})),
        "wave 1 has a negative length");
    EXPECT_EQ(read_fails(build_waveset({.waves = {{.name = "a", .data = {1, 2}, .loop_length = -4}}})),
              "wave 0 has a negative loop length");
}

}  // namespace
}  // namespace ddm2it::testing
