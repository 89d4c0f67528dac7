// The readers under memory limits, through the real program: a file is read
// only as far as its counts and lengths reach, and no record costs more
// memory than the bytes it holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ddm_files.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace ddm2it::testing {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
// What the program needs to start and convert a small song, with room to spare.
constexpr std::uint64_t small_memory = 32 * mib;


// Writes `start` and makes the file `size` bytes long: the rest reads as
// zero bytes and takes no room on the disk.
void write_sparse(const fs::path& path, const bytes& start, std::uint64_t size) {
    fixtures::write_file(path, start);
    fs::resize_file(path, size);
}

// The header of a song of `tracks` tracks and no events, without the tracks'
// settings.
bytes empty_song_header(std::int32_t tracks) {
    return fixtures::build_song({.track_count_field = tracks});
}

// A waveset of `count` waves of `length` bytes each, without the data area
// (for write_sparse to add).
bytes waveset_headers(std::size_t count, std::int32_t length) {
    fixtures::waveset_to_write waves;
    for (std::size_t i = 0; i < count; ++i)
        waves.waves.push_back({.name = "w" + std::to_string(i), .length_field = length});
    return fixtures::build_waveset(waves);
}

// Writes `feed` into the named pipe at `path` once a reader has opened it;
// gives up after ten seconds without one.
void feed_pipe(const fs::path& path, const bytes& feed) {
    int fd = -1;
    for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // fails while no reader has it open
        if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    const ssize_t written = ::write(fd, feed.data(), feed.size());
    static_cast<void>(written);  // the reader may stop early
    ::close(fd);
}

class InputLimits : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef DDM2IT_TEST_ADDRESS_SANITIZER
        GTEST_SKIP() << "the address sanitizer reserves more address space than the limits";
#endif
        // One wave, and a song of one track with no events.
        fixtures::write_file(dir_ / "waves.wst", waveset_headers(1, 0));
        fixtures::write_file(dir_ / "empty.mus", fixtures::build_song({.tracks = {{}}}));
    }

    struct timed_run {
        run_result run;
        std::chrono::steady_clock::duration took;
    };

    timed_run run(const std::vector<std::string>& args, std::uint64_t address_space_limit,
                  unsigned timeout_seconds = 20) {
        const auto start = std::chrono::steady_clock::now();
        run_result result = run_program(ddm2it_path(), args,
                                        {.working_directory = dir_.path(),
                                         .timeout_seconds = timeout_seconds,
                                         .address_space_limit = address_space_limit});
        return {std::move(result), std::chrono::steady_clock::now() - start};
    }

    scratch_directory dir_;
};

// Files that never end, or go on far past what their header asks for: each is
// read no further than its header's counts, in small memory and at once.
TEST_F(InputLimits, FilesThatGoOnPastTheirDataAreReadNoFurther) {
    // An 8 GiB file of zero bytes: a song and a waveset with no events and no waves.
    write_sparse(dir_ / "sparse", {}, std::uint64_t{8} << 30);
    // A one-track song, then gigabytes that no count asks for.
    write_sparse(dir_ / "long.mus", empty_song_header(1), std::uint64_t{8} << 30);
    struct limit_case {
        const char* what;
        std::vector<std::string> args;
    };
    const limit_case cases[] = {
        {"/dev/zero as the song", {"-w", "waves.wst", "/dev/zero", "out.it"}},
        {"/dev/zero as the waveset", {"-w", "/dev/zero", "empty.mus", "out.it"}},
        {"an 8 GiB sparse file as the song", {"-w", "waves.wst", "sparse", "out.it"}},
        {"an 8 GiB sparse file as the waveset", {"-w", "sparse", "empty.mus", "out.it"}},
        {"a song followed by 8 GiB", {"-w", "waves.wst", "long.mus", "out.it"}},
        {"/dev/zero as both, listed", {"-s", "-w", "/dev/zero", "/dev/zero"}},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir_ / "out.it");
        const timed_run r = run(c.args, small_memory);
        EXPECT_EQ(r.run.signal, 0);
        EXPECT_EQ(r.run.exit_status, 0) << r.run.output;
        EXPECT_EQ(r.run.errors, "");
        EXPECT_LT(r.took, 1s);
        if (c.args.back() == "out.it") {
            EXPECT_TRUE(fs::exists(dir_ / "out.it"));
        }
    }
}

// A header that claims more than the file holds makes room only for what
// arrives, also where the file's size is not known beforehand (a pipe).
TEST_F(InputLimits, CountsTheFileDoesNotBackCostNoMemory) {
    bytes huge_song = fixtures::build_song({.tracks = {{}}, .event_count_field = 0x7FFFFFFF});
    huge_song.resize(20);
    bytes huge_waveset = waveset_headers(1, 0x7FFFFFFF);  // one wave of 2 GiB
    huge_waveset.resize(60);
    fixtures::write_file(dir_ / "huge.mus", huge_song);
    fixtures::write_file(dir_ / "huge.wst", huge_waveset);
    ASSERT_EQ(::mkfifo((dir_ / "song.pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ / "waves.pipe").c_str(), 0600), 0);

    struct pipe_case {
        const char* what;
        std::vector<std::string> args;
        const char* pipe;  // fed with `feed` while the program runs, or none
        bytes feed;
        std::string output;
        int status;
    };
    const pipe_case cases[] = {
        {"the song",
         {"-s", "-w", "waves.wst", "huge.mus"},
         nullptr,
         {},
         "Could not open huge.mus: file is truncated\n",
         status_song_failed},
        {"the song through a pipe",
         {"-s", "-w", "waves.wst", "song.pipe"},
         "song.pipe",
         huge_song,
         "Could not open song.pipe: file is truncated\n",
         status_song_failed},
        {"the waveset",
         {"-s", "-w", "huge.wst", "empty.mus"},
         nullptr,
         {},
         "Could not open huge.wst: file is truncated\n",
         status_waveset_failed},
        {"the waveset through a pipe",
         {"-s", "-w", "waves.pipe", "empty.mus"},
         "waves.pipe",
         huge_waveset,
         "Could not open waves.pipe: file is truncated\n",
         status_waveset_failed},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread feeder;
        if (c.pipe != nullptr) feeder = std::thread(feed_pipe, dir_ / c.pipe, c.feed);
        const timed_run r = run(c.args, small_memory);
        if (feeder.joinable()) feeder.join();
        EXPECT_EQ(r.run.signal, 0);
        EXPECT_EQ(r.run.output, c.output);
        EXPECT_EQ(r.run.exit_status, c.status);
        EXPECT_EQ(r.run.errors, "");
    }
}

// A song of 100 million empty tracks: its track tables are read straight
// into the song, so that the file's bytes and the tables are never both held.
TEST_F(InputLimits, ManyEmptyTracksCostTheirTablesAlone) {
    constexpr std::int32_t tracks = 100'000'000;
    const std::uint64_t size = 12 + 4 * std::uint64_t{tracks};
    write_sparse(dir_ / "tracks.mus", empty_song_header(tracks), size);
    const timed_run r = run({"-s", "-w", "waves.wst", "tracks.mus"}, size + 64 * mib);
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_EQ(r.run.exit_status, 0) << r.run.output;
    EXPECT_EQ(r.run.output, "");
    EXPECT_EQ(r.run.errors, "");
}

// A waveset of `waves` waves of `length` bytes each, their data zero bytes;
// gives the file's size.
std::uint64_t write_big_waveset(const fs::path& path, std::size_t waves, std::int32_t length) {
    const bytes headers = waveset_headers(waves, length);
    const std::uint64_t size = headers.size() + waves * static_cast<std::uint64_t>(length);
    write_sparse(path, headers, size);
    return size;
}

// A waveset of 400 MB read alone costs its size: its waves refer into the
// bytes read instead of holding copies.
TEST_F(InputLimits, AWavesetIsHeldOnce) {
    const std::uint64_t size = write_big_waveset(dir_ / "big.wst", 50, 8'000'000);
    const timed_run r = run({"-s", "-w", "big.wst", "empty.mus"}, size + size / 10 + small_memory);
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_EQ(r.run.exit_status, 0) << r.run.output;
    EXPECT_EQ(r.run.errors, "");
}

// Converted, with a sample made of every wave and the module written, a
// waveset of 400 MB costs at most 2.2 times its size: the samples share the
// waves' bytes, and the module's buffer holds the one copy of them.
TEST_F(InputLimits, AConvertedWavesetCostsAtMostTwiceItsSize) {
    constexpr std::size_t waves = 50;
    const std::uint64_t size = write_big_waveset(dir_ / "big.wst", waves, 8'000'000);
    // Each track plays its own wave, one short note.
    fixtures::song_to_write song;
    for (std::size_t track = 0; track < waves; ++track) {
        const auto t = static_cast<std::uint8_t>(track);
        song.tracks.push_back({.wave = t, .quant = 1, .vol_left = 255, .vol_right = 255});
        song.events.push_back({.time = 0, .track = t, .note = 60, .on = 1});
        song.events.push_back({.time = 100, .track = t, .note = 60, .on = 0});
    }
    fixtures::write_file(dir_ / "fifty.mus", fixtures::build_song(song));
    // Written to /dev/null, so that the disk plays no part.
    // Memory is what is measured here, not time: a debug build on a busy
    // machine takes a good while over 400 MB.
    const timed_run r = run({"-w", "big.wst", "fifty.mus", "/dev/null"}, size * 22 / 10, 180);
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_EQ(r.run.exit_status, 0) << r.run.output.substr(r.run.output.size() -
                                                           std::min<std::size_t>(r.run.output.size(), 200));
    EXPECT_EQ(r.run.errors, "");
}

}  // namespace
}  // namespace ddm2it::testing
