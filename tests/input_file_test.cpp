/*
 * Checks how files are opened for the readers: that the bytes come in order or by offset, that an
 * open file can be recognised under another name, and that failures carry the system's words. Each
 * test writes its files into a scratch directory or takes one from the system, opens it with
 * open_input, and reads through the source the opened file hands out. That source takes its size
 * at opening but is read later, so some tests change the file in between. The order of opening,
 * changing and reading is therefore what they test.
 */
#include "cli/input_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fixtures/ddm_files.h"
#include "input/song.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using fixtures::write_file;

// The next `count` bytes of `file`, or the reason they could not be read.
result<bytes> next_bytes(input_file& file, std::size_t count) {
    // A new reader is made for each call, so successive calls continue through the file only if
    // the place reached is kept with the source. Bytes read before a failure are dropped.
    byte_reader reader(file.source());
    bytes read(count);
    if (checked got = reader.read_exactly(read); !got) return got.error();
    return read;
}

TEST(OpenInput, ReadsTheFileFromItsStartAndNamesIt) {
    scratch_directory dir;
    bytes big(300'000);
    // The pattern repeats every 256 bytes, and 70'000 is 112 past a multiple of 256. The second
    // read must thus begin with 112 * 7 mod 256 = 16, where a read that started over would give 0.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    write_file(dir / "in.mus", big);
    fs::create_hard_link(dir / "in.mus", dir / "hard.mus");
    // Windows lets only some users make symbolic links.
    std::error_code no_symbolic_links;
    // The target is relative to the link's own directory, so it resolves whatever the working
    // directory is.
    fs::create_symlink("in.mus", dir / "soft.mus", no_symbolic_links);

    auto file = open_input((dir / "in.mus").string());
    ASSERT_TRUE(file.ok()) << file.reason();
    EXPECT_EQ(file->source().size, big.size());
    const auto start = next_bytes(*file, 70'000);
    ASSERT_TRUE(start.ok()) << start.reason();
    EXPECT_EQ(*start, bytes(big.begin(), big.begin() + 70'000));
    const auto rest = next_bytes(*file, big.size() - 70'000);
    ASSERT_TRUE(rest.ok()) << rest.reason();
    EXPECT_EQ(*rest, bytes(big.begin() + 70'000, big.end()));
    EXPECT_EQ(next_bytes(*file, 1).reason(), "file is truncated");

    EXPECT_EQ(identity_of((dir / "hard.mus").string()), file->identity());
    if (!no_symbolic_links) {
        EXPECT_EQ(identity_of((dir / "soft.mus").string()), file->identity());
    }
    // Same bytes as in.mus but a separate file, so an identity drawn from size or content would
    // fail here.
    write_file(dir / "other.mus", big);
    EXPECT_NE(identity_of((dir / "other.mus").string()), file->identity());
    EXPECT_FALSE(identity_of((dir / "missing").string()).has_value());

    write_file(dir / "empty", {});
    auto empty = open_input((dir / "empty").string());
    ASSERT_TRUE(empty.ok()) << empty.reason();
    EXPECT_EQ(next_bytes(*empty, 4).reason(), "file is truncated");
}

TEST(OpenInput, ReadsARegularFileByOffsetAsItIsWhenRead) {
    scratch_directory dir;
    song_to_write song_fields{.tracks = {{}}};
    for (int i = 0; i < 20'000; ++i) {
        song_fields.events.push_back({.time = static_cast<std::uint32_t>(i % 977),
                                      .note = static_cast<std::uint8_t>(i % 128),
                                      .on = static_cast<std::uint8_t>(i % 2),
                                      .aux_b = static_cast<std::uint8_t>(i)});
    }
    const bytes whole = build_song(song_fields);
    const auto expected = read_song(whole);
    ASSERT_TRUE(expected.ok()) << expected.reason();

    write_file(dir / "song.ddm", whole);
    auto file = open_input((dir / "song.ddm").string());
    ASSERT_TRUE(file.ok()) << file.reason();
    ASSERT_TRUE(file->source().read_ahead);
    bytes some(7);
    // One track puts the events at byte 16. Ten bytes for each of the 20'000 events come before
    // the aux_b column, which makes the offset 200'019. Event i holds i mod 256 there, hence 3 to
    // 9.
    const auto got =
        file->source().read_ahead(some, 16 + 4 * 20'000 + 6 * 20'000 + 3);  // aux_b of event 3 on
    ASSERT_TRUE(got.ok()) << got.reason();
    EXPECT_EQ(*got, some.size());
    EXPECT_EQ(some, (bytes{3, 4, 5, 6, 7, 8, 9}));
    // An offset at the very end is a successful read of no bytes, not an error.
    EXPECT_EQ(*file->source().read_ahead(some, whole.size()), 0u);
    const auto loaded = read_song(file->source());
    ASSERT_TRUE(loaded.ok()) << loaded.reason();
    EXPECT_EQ(loaded->events, expected->events);

    // Shrunk after its size was taken: the events the counts ask for are not all there.
    auto shrinking = open_input((dir / "song.ddm").string());
    ASSERT_TRUE(shrinking.ok()) << shrinking.reason();
    // One missing byte is enough to refuse the song.
    fs::resize_file(dir / "song.ddm", whole.size() - 1);
    EXPECT_EQ(read_song(shrinking->source()).reason(), "file is truncated");

    // Grown after its size was taken: read as far as the counts reach all the same.
    write_file(dir / "song.ddm", std::span(whole).first(whole.size() / 2));
    auto growing = open_input((dir / "song.ddm").string());
    ASSERT_TRUE(growing.ok()) << growing.reason();
    // This has to rewrite the file that is already open. A new file put under the same name would
    // leave the open one at half its length.
    write_file(dir / "song.ddm", whole);
    const auto grown = read_song(growing->source());
    ASSERT_TRUE(grown.ok()) << grown.reason();
    EXPECT_EQ(grown->events, expected->events);
}

TEST(OpenInput, ReadsFilesWithoutAKnownSize) {
    auto file = open_input("/proc/self/status");  // reported size 0
    ASSERT_TRUE(file.ok()) << file.reason();
    // A reported size of 0 counts as unknown, since such a file can still hold bytes.
    EXPECT_FALSE(file->source().size.has_value());
    EXPECT_FALSE(file->source().read_ahead);  // read in order only
    const auto start = next_bytes(*file, 5);
    ASSERT_TRUE(start.ok()) << start.reason();
    EXPECT_EQ(*start, (bytes{'N', 'a', 'm', 'e', ':'}));
}

TEST(OpenInput, ReportsTheSystemsMessage) {
    scratch_directory dir;
    const auto missing = open_input((dir / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.reason(), "No such file or directory");
    auto directory = open_input(dir.path().string());  // opens, but cannot be read
    ASSERT_TRUE(directory.ok()) << directory.reason();
    // The system lets a directory be opened for reading and refuses only the read, so the message
    // arrives with the first bytes asked for.
    EXPECT_EQ(next_bytes(*directory, 4).reason(), "Is a directory");
}

}  // namespace
}  // namespace ddm2it::testing
