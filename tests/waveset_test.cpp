/*
 * Builds small waveset files in memory, reads them back and compares every outcome with values
 * worked out by hand or with a second way of reading. A file is a first word and a wave count, a
 * 32-byte header for each wave, then the waves' bytes back to back in header order. Most tests lay
 * the file out with build_waveset, whose explicit count and length fields can contradict the data
 * to make damaged files. The outcome then goes through read_ok or read_fails, while the tests of
 * piecewise, failing and in-place reading inspect the result themselves.
 */
#include "input/waveset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/ddm_files.h"
#include "support/chopped_source.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

using bytes = std::vector<std::uint8_t>;

// A failed read is recorded with its reason but does not stop the calling test, which gets an
// empty waveset. Callers therefore assert the number of waves before they index into them.
waveset read_ok(const bytes& file) {
    auto loaded = read_waveset(file);
    EXPECT_TRUE(loaded.ok()) << loaded.reason();
    return loaded ? std::move(*loaded) : waveset{};
}

// An unexpected success gives an empty string, so the caller's comparison with the expected reason
// fails as well.
std::string read_fails(const bytes& file) {
    const auto loaded = read_waveset(file);
    EXPECT_FALSE(loaded.ok());
    return loaded ? std::string() : loaded.reason();
}

// A wave's sample bytes.
bytes bytes_of(const wave& w) {
    // Copies the bytes out of the wave's view of its storage, so that they compare by value with a
    // vector.
    return {w.data.begin(), w.data.end()};
}

// The byte at index i is 10 + i, so a byte copied from elsewhere in the wave shows where it came
// from.
bytes ten_bytes() {
    return {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
}

TEST(ReadWaveset, ReadsHeadersAndDataInWaveOrder) {
    // Hand-laid file: first word, W = 2, two 32-byte headers, then 3 + 2 data bytes.
    bytes file = {0xEF, 0xBE, 0xAD, 0xDE, 2, 0, 0, 0};
    const auto header = [&file](const std::string& name, std::int32_t length, std::int32_t loop_start,
                                std::int32_t loop_length, std::int32_t finetune) {
        // The buffer starts as zeros and copy adds no terminator: "bass" becomes its four letters
        // and twelve zeros, and a name of sixteen letters would fill the field with no zero at
        // all.
        std::uint8_t name_bytes[16] = {};
        name.copy(reinterpret_cast<char*>(name_bytes), 16);
        file.insert(file.end(), name_bytes, name_bytes + 16);
        for (const std::int32_t value : {length, loop_start, loop_length, finetune}) {
            // The unsigned form gives the two's complement bits, written low byte first: -7 is
            // 0xFFFFFFF9 and goes out as F9 FF FF FF.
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
    EXPECT_EQ(bytes_of(ws.waves[0]), (bytes{0x80, 0x00, 0xFF}));
    EXPECT_EQ(ws.waves[1].name, "lead");
    EXPECT_EQ(ws.waves[1].length, 2);
    EXPECT_EQ(ws.waves[1].loop_start, 1);
    // A loop length of 0 means no loop, yet the loop start of 1 is still reported as the file has
    // it.
    EXPECT_EQ(ws.waves[1].loop_length, 0);
    EXPECT_EQ(ws.waves[1].finetune, 300);
    EXPECT_EQ(bytes_of(ws.waves[1]), (bytes{0x01, 0x02}));
}

TEST(ReadWaveset, FirstWordIsIgnored) {
    waveset_to_write waveset_fields{.waves = {{.name = "a", .data = {1, 2, 3}, .finetune = 5}}};
    const bytes plain = build_waveset(waveset_fields);
    // Only the first word changes between the two files, so any difference in the waves would come
    // from it.
    waveset_fields.first_word = 0xFFFFFFFF;
    const waveset a = read_ok(plain);
    const waveset b = read_ok(build_waveset(waveset_fields));
    ASSERT_EQ(b.waves.size(), 1u);
    EXPECT_EQ(bytes_of(b.waves[0]), bytes_of(a.waves[0]));
    EXPECT_EQ(b.waves[0].finetune, 5);
}

TEST(ReadWaveset, ZeroLengthWaveHasNoDataAndTheNextFollowsDirectly) {
    // The empty wave has a header but takes nothing from the data area, which is 1, 2, 3: wave two
    // has to start at offset 1, right behind wave one.
    const waveset ws = read_ok(build_waveset(
        {.waves = {{.name = "one", .data = {1}}, {.name = "empty"}, {.name = "two", .data = {2, 3}}}}));
    ASSERT_EQ(ws.waves.size(), 3u);
    EXPECT_EQ(bytes_of(ws.waves[0]), bytes{1});
    EXPECT_TRUE(ws.waves[1].data.empty());
    EXPECT_EQ(ws.waves[1].length, 0);
    EXPECT_EQ(bytes_of(ws.waves[2]), (bytes{2, 3}));
}

TEST(ReadWaveset, NameEndsAtFirstZeroOrAfterSixteenBytes) {
    // The explicit length of 9 keeps the zero and the letters after it in the string; without it
    // the constructor would stop at "abcd" and nothing would follow the zero in the field.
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
        // The reported count is 0 and not the negative field, so it agrees with the number of
        // waves held.
        EXPECT_EQ(ws.wave_count, 0);
        EXPECT_TRUE(ws.waves.empty());
    }
}

TEST(ReadWaveset, BytesAfterTheDataAreIgnored) {
    bytes file = build_waveset({.waves = {{.name = "w", .data = {7, 8}}}});
    file.insert(file.end(), {1, 2, 3, 4, 5});
    const waveset ws = read_ok(file);
    ASSERT_EQ(ws.waves.size(), 1u);
    EXPECT_EQ(bytes_of(ws.waves[0]), (bytes{7, 8}));
}

// One loop as the header gives it and what reading must make of it; `what` labels a failure.
struct loop_case {
    const char* what;
    std::int32_t loop_start;
    std::int32_t loop_length;
    // Start plus length, held to the largest 32-bit value but not to the wave's size: 8 + 5 gives
    // 13 in a wave of ten bytes.
    std::int32_t loop_end;
    bytes data;  // after reading ten_bytes()
};

TEST(ReadWaveset, LoopEndAndTheCopiedByte) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    // A byte is copied only when there is a loop, its start is a byte of the wave and its end is
    // one too. Start 2 and length 5 end at 7, so byte 7 becomes byte 2's 12. An end of 10 is one
    // past the last byte, which leaves nothing to overwrite. Start -3 and length 5 end at 2,
    // inside the wave, but there is no byte -3 to copy. The last case adds up to 4,000,000,000 and
    // saturates at 2,147,483,647.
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
        // Start and length come back unchanged even when the loop lies outside the data.
        EXPECT_EQ(ws.waves[0].loop_start, c.loop_start);
        EXPECT_EQ(ws.waves[0].loop_length, c.loop_length);
        EXPECT_EQ(ws.waves[0].loop_end, c.loop_end);
        EXPECT_EQ(bytes_of(ws.waves[0]), c.data);
    }
}

TEST(ReadWaveset, TruncatedFilesAreRefused) {
    // The file has 8 + 2 x 32 + 5 = 77 bytes, so the prefixes run from 0 to 76 bytes.
    const bytes whole =
        build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}}, {.name = "b", .data = {4, 5}}}});
    // Every proper prefix: inside the count, inside a header, inside the data.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(read_fails(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))),
                  "file is truncated");
    }
    // With its last byte the same file reads well, so the refusals above come from the missing
    // bytes alone.
    EXPECT_EQ(read_ok(whole).waves.size(), 2u);
}

TEST(ReadWaveset, HugeCountsInASmallFileFailFast) {
    // Neither count may drive an allocation: a 100-byte file holds three headers at most.
    bytes many_waves = build_waveset({.waves = {{.name = "a"}}, .wave_count_field = 2'000'000'000});
    // Zeros extend the 40-byte file to 100 bytes, while its count still asks for 64,000,000,000
    // bytes of headers, a product that does not fit 32 bits.
    many_waves.resize(100);
    EXPECT_EQ(read_fails(many_waves), "file is truncated");

    const bytes long_wave =
        build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}, .length_field = 2'000'000'000}}});
    EXPECT_EQ(read_fails(long_wave), "file is truncated");

    // Several long waves whose lengths add up past 32 bits.
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    // The lengths add up to 2 x 2,147,483,647 + 2 = 2^32. A 32-bit sum would wrap to 0, match the
    // empty data area and let the file pass.
    const bytes sum_wraps = build_waveset({.waves = {{.name = "a", .length_field = max},
                                                     {.name = "b", .length_field = max},
                                                     {.name = "c", .length_field = 2}}});
    EXPECT_EQ(read_fails(sum_wraps), "file is truncated");
}

TEST(ReadWaveset, NegativeLengthsAreRefusedNamingTheWave) {
    // Waves are numbered from 0, so the second one is wave 1; the sound wave before it does not
    // hide the error.
    EXPECT_EQ(
        read_fails(build_waveset({.waves = {{.name = "a", .data = {1}}, {.name = "b", .length_field = -1}}})),
        "wave 1 has a negative length");
    // Only a negative loop length is refused; a negative loop start is accepted, as the loop cases
    // above show.
    EXPECT_EQ(read_fails(build_waveset({.waves = {{.name = "a", .data = {1, 2}, .loop_length = -4}}})),
              "wave 0 has a negative loop length");
}

TEST(ReadWaveset, ReadsExactlyWhatItsHeaderAsksForHoweverTheBytesArrive) {
    const bytes waveset_part =
        build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}, .loop_length = 2},
                                 {.name = "empty"},
                                 {.name = "b", .data = {4, 5, 6, 7, 8}, .finetune = -3}}});
    bytes file = waveset_part;
    // The bytes that follow let a reader that asks for too much get it, which the count of
    // delivered bytes then reveals.
    file.resize(file.size() + 100'000, 0xEE);
    const waveset whole = read_ok(waveset_part);
    // Pieces of 1 and 5 bytes split the four-byte fields, 33 is one more than a header, and 2^20
    // is more than the whole file. A source of unknown size must give the same waves.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{33}, std::size_t{1} << 20}) {
        for (const bool size_known : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "pieces of " << piece << (size_known ? ", size known" : ""));
            // The counter is shared with the source and made anew for each combination, so it
            // counts one read only.
            const auto reads = std::make_shared<chopped_reads>();
            byte_source source = chopped_source(file, piece, size_known, reads);
            const auto loaded = read_waveset(source);
            ASSERT_TRUE(loaded.ok()) << loaded.reason();
            ASSERT_EQ(loaded->waves.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(loaded->waves[i].name, whole.waves[i].name);
                EXPECT_EQ(bytes_of(loaded->waves[i]), bytes_of(whole.waves[i]));
                EXPECT_EQ(loaded->waves[i].finetune, whole.waves[i].finetune);
            }
            // Exactly the 8 + 3 x 32 + 8 = 112 bytes of the waveset may be taken; whatever follows
            // stays in the source.
            EXPECT_EQ(reads->delivered, waveset_part.size());
        }
    }
}

TEST(ReadWaveset, TheWavesShareOneCopyOfTheDataArea) {
    const waveset ws =
        read_ok(build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}}, {.name = "b", .data = {4, 5}}}}));
    ASSERT_EQ(ws.waves.size(), 2u);
    EXPECT_EQ(ws.waves[0].storage, ws.waves[1].storage);
    ASSERT_NE(ws.waves[0].storage, nullptr);
    // The storage holds the 3 + 2 data bytes without the headers, and wave b's view starts 3 bytes
    // into it.
    EXPECT_EQ(ws.waves[0].storage->size(), 5u);
    EXPECT_EQ(ws.waves[1].data.data(), ws.waves[0].data.data() + 3);
    // A copy of the waveset refers to the same bytes, and keeps them when the first goes.
    auto first = std::make_unique<waveset>(ws);
    const waveset copy = *first;
    first.reset();
    EXPECT_EQ(bytes_of(copy.waves[1]), (bytes{4, 5}));
}

// Read in place (as a mapped file is), a file gives what reading it gives, or
// fails as reading fails; the waves' bytes are then the file's own, kept by
// the waves' storage, and the byte past a loop is changed in the file itself.
TEST(ReadWavesetInPlace, GivesWhatReadingGivesWithTheBytesInTheFile) {
    const bytes looped = build_waveset(
        {.waves = {{.name = "a", .data = ten_bytes(), .loop_start = 2, .loop_length = 5, .finetune = -2},
                   {.name = "empty"},
                   {.name = "b", .data = {4, 5, 6}, .loop_start = 8, .loop_length = 5}}});
    bytes trailing = looped;
    trailing.insert(trailing.end(), {1, 2, 3});
    // The order matters: the checks on loop bytes at the end of the loop apply to the first two
    // files, the ones that hold waves. The negative count reads as no waves, and the last two are
    // refused.
    std::vector<bytes> files = {
        looped,
        trailing,
        build_waveset({.wave_count_field = -5}),
        build_waveset({.waves = {{.name = "a", .data = {1}}, {.name = "b", .length_field = -1}}}),
        build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}, .length_field = 2'000'000'000}}}),
    };
    // Data starts at 8 + 3 x 32 = 104, so these cut the file in its first two words, in or right
    // after the first header, in the second header, and at 110 six bytes into wave a's data.
    const std::size_t prefixes[] = {0, 3, 8, 20, 40, 45, 49, 50, 110};
    for (const std::size_t size : prefixes)
        files.emplace_back(looped.begin(), looped.begin() + static_cast<std::ptrdiff_t>(size));
    for (std::size_t index = 0; index < files.size(); ++index) {
        SCOPED_TRACE(index);
        const bytes& file = files[index];
        const auto read = read_waveset(file);
        // A separate copy, because reading in place writes the loop byte into the buffer it is
        // given; `file` stays as it was for the comparison.
        bytes held = file;
        // Stands for the owner of the file's bytes: its value is not used, only its use count,
        // which shows whether the waves hold it.
        const auto keeper = std::make_shared<int>(0);
        // The optional lets the test destroy the result at a chosen point and look at the use
        // count afterwards.
        auto in_place = std::make_optional(read_waveset_in_place(held, keeper));
        ASSERT_EQ(in_place->ok(), read.ok());
        if (!read) {
            EXPECT_EQ(in_place->reason(), read.reason());
            continue;
        }
        const std::vector<wave>& waves = (*in_place)->waves;
        EXPECT_EQ((*in_place)->wave_count, read->wave_count);
        ASSERT_EQ(waves.size(), read->waves.size());
        for (std::size_t i = 0; i < waves.size(); ++i) {
            SCOPED_TRACE(waves[i].name);
            EXPECT_EQ(waves[i].name, read->waves[i].name);
            EXPECT_EQ(waves[i].length, read->waves[i].length);
            EXPECT_EQ(waves[i].loop_start, read->waves[i].loop_start);
            EXPECT_EQ(waves[i].loop_end, read->waves[i].loop_end);
            EXPECT_EQ(waves[i].finetune, read->waves[i].finetune);
            EXPECT_EQ(bytes_of(waves[i]), bytes_of(read->waves[i]));
            // Each view has to lie within the held file, the empty wave's too.
            EXPECT_TRUE(waves[i].data.data() >= held.data() &&
                        waves[i].data.data() + waves[i].data.size() <= held.data() + held.size());
        }
        if (index < 2) {
            // Wave a's byte 7 (after its count, first word and three headers)
            // holds its byte 2, as reading gives; wave b's loop lies past its data.
            EXPECT_EQ(held[8 + 3 * 32 + 7], 12);
            EXPECT_EQ(bytes_of(waves[2]), (bytes{4, 5, 6}));
            EXPECT_GT(keeper.use_count(), 1) << "the waves keep the file's bytes";
        }
        // Destroying the result must drop every reference it took, leaving the test's own as the
        // only one.
        in_place.reset();
        EXPECT_EQ(keeper.use_count(), 1) << "and let them go with the waves";
    }
}

TEST(ReadWaveset, AFailedReadGivesTheSystemsReason) {
    const bytes file = build_waveset({.waves = {{.name = "a", .data = {1, 2, 3}}}});
    // The file has 8 + 32 + 3 = 43 bytes, so the failure moves from 0 to 40 in steps of 5, through
    // the first words, the header and the start of the data.
    for (std::size_t at = 0; at < file.size(); at += 5) {
        SCOPED_TRACE(at);
        byte_source source = chopped_source(file, 4, true, std::make_shared<chopped_reads>(), at);
        const auto loaded = read_waveset(source);
        ASSERT_FALSE(loaded.ok());
        // The system's error has to come through as it is, not turned into "file is truncated"
        // although the bytes end early here too.
        EXPECT_EQ(loaded.reason(), "Input/output error");
    }
}

}  // namespace
}  // namespace ddm2it::testing
