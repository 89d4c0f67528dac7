// Damaged input, run through the real program: every truncation of a valid
// song and a valid waveset, and a few thousand seeded random changes to them.
// Each run must end with a documented status and message, never with a
// signal, a hang or a huge allocation, and a run that succeeds must leave a
// module that libopenmpt and libxmp load; a run that fails must leave no file behind.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures/damage_inputs.h"
#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

#ifdef DDM2IT_TEST_ADDRESS_SANITIZER
// This process forks once per run; a small quarantine keeps its memory, and
// so the cost of every fork, small.
extern "C" const char* __asan_default_options() {
    // The sanitizer runtime calls this while it starts up, before main, so it must do no more than
    // return a constant string. ASAN_OPTIONS in the environment still overrides the value.
    return "quarantine_size_mb=8";
}
#endif

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;

#ifdef DDM2IT_TEST_ADDRESS_SANITIZER
// AddressSanitizer reserves terabytes of shadow memory, so an address-space
// limit cannot be used; its slower runs get more time.
constexpr std::uint64_t address_space_limit = 0;
constexpr unsigned run_timeout_seconds = 60;
#else
// The inputs are under 1 KiB; the program needs a few MiB. A count from a
// damaged file that drives an allocation shows up as a failed run.
constexpr std::uint64_t address_space_limit = 64u << 20;
constexpr unsigned run_timeout_seconds = 20;
#endif

// The cases rotate through the three kinds of damage, so 3000 gives 1000 of each. Statuses counted
// at the end must pass 100, which limits how far this can be lowered.
constexpr int random_case_count = 3000;
// The sequence of std::mt19937 is fixed by the standard, but the way uniform_int_distribution uses
// it is not. The same seed therefore repeats the cases with one standard library and may give
// others with another.
constexpr std::uint32_t random_seed = 20240611;

// all_cases casts i % 3 to this type, so the enumerators must keep the values 0, 1 and 2.
enum class damaged { waveset, song, both };

// Cases are built by listing values in member order, so reordering members breaks the
// initializers. Both files are held complete, the undamaged one included, because a run needs the
// pair.
struct damage_case {
    std::string label;
    // run_case uses this to reject a status that blames the file left intact. With both, either
    // file may be blamed.
    damaged which = damaged::both;
    // When set, success is not accepted: the run must fail with the status of the cut file and
    // mention truncation.
    bool truncated = false;
    std::vector<std::uint8_t> waveset_file;
    std::vector<std::uint8_t> song_file;
};

// The bytes are built on the first call and kept until the program ends. Returning a reference to
// that one vector matters: all_cases takes begin() from two separate calls and needs both
// iterators to belong to the same object.
const std::vector<std::uint8_t>& valid_waveset() {
    static const auto bytes = build_waveset(damage_waveset());
    return bytes;
}

const std::vector<std::uint8_t>& valid_song() {
    static const auto bytes = build_song(damage_song());
    return bytes;
}

// Offsets of the 32-bit fields of a file: counts, lengths, loop points and
// event times, where a wild value does the most harm.
std::vector<std::size_t> waveset_word_offsets() {
    // Two words lead the file, then come records of 32 bytes, of which the last four words are
    // targets. Wave 0 starts at 8 and gives 24, 28, 32 and 36; wave 1 starts at 40 and gives 56,
    // 60, 64 and 68.
    std::vector<std::size_t> offsets{0, 4};
    for (std::size_t w = 0; w < damage_waveset().waves.size(); ++w)
        for (std::size_t field = 16; field < 32; field += 4) offsets.push_back(8 + 32 * w + field);
    return offsets;
}

std::vector<std::size_t> song_word_offsets() {
    const auto song_fields = damage_song();
    std::vector<std::size_t> offsets{0, 4, 8};
    // Three header words take 12 bytes and each track adds one word before the event times. With
    // two tracks the times start at 12 + 4 * 2 = 20, and successive events lie at 20, 24, 28 and
    // so on.
    const std::size_t times = 12 + 4 * song_fields.tracks.size();
    for (std::size_t i = 0; i < song_fields.events.size(); ++i) offsets.push_back(times + 4 * i);
    return offsets;
}

// Stores the value with its low byte first: 0x00010000 becomes 00 00 01 00. The size check drops
// bytes that would fall past the end, so the file never grows.
void put_word(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4 && at + k < file.size(); ++k)
        file[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Changes one file at random: a few bytes anywhere, or one 32-bit field set to
// an extreme value.
void damage_randomly(std::vector<std::uint8_t>& file, const std::vector<std::size_t>& word_offsets,
                     std::mt19937& random) {
    // Several of these sit where 32-bit arithmetic turns over: 0xFFFFFFFF plus 1 wraps to 0,
    // 0x40000000 times 4 does too, and 0x80000000 is negative when read as signed.
    static constexpr std::uint32_t extremes[] = {0,          1,          0xFFFFFFFF, 0x7FFFFFFF,
                                                 0x80000000, 0x7FFFFFF0, 0x40000000, 0x00010000,
                                                 0x00000400, 0xFFFFFF00, 0x01000000, 0x00001000};
    // Gives a number from 0 to bound - 1. The bound must not be 0, since bound - 1 would wrap to
    // the largest size_t; hence neither the file nor the offset list may be empty.
    auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    // About one call in three overwrites a whole field, and a quarter of those use a fully random
    // value instead of a listed one.
    if (pick(3) == 0) {
        const std::size_t at = word_offsets[pick(word_offsets.size())];
        const std::uint32_t value =
            pick(4) == 0 ? static_cast<std::uint32_t>(random()) : extremes[pick(std::size(extremes))];
        put_word(file, at, value);
        return;
    }
    // One to four bytes are replaced. The same position can be picked twice, or a byte can receive
    // the value it already had, so a case may end up undamaged; run_case therefore accepts success
    // for random changes.
    const std::size_t changes = 1 + pick(4);
    for (std::size_t k = 0; k < changes; ++k) file[pick(file.size())] = static_cast<std::uint8_t>(pick(256));
}

std::vector<damage_case> all_cases() {
    std::vector<damage_case> cases;
    // Sizes run from 0, an empty file, to one byte short of the full length. The full length is
    // left out because it would be an intact file marked as truncated.
    for (std::size_t size = 0; size < valid_waveset().size(); ++size)
        cases.push_back(
            {"waveset cut to " + std::to_string(size) + " bytes",
             damaged::waveset,
             true,
             {valid_waveset().begin(), valid_waveset().begin() + static_cast<std::ptrdiff_t>(size)},
             valid_song()});
    for (std::size_t size = 0; size < valid_song().size(); ++size)
        cases.push_back({"song cut to " + std::to_string(size) + " bytes",
                         damaged::song,
                         true,
                         valid_waveset(),
                         {valid_song().begin(), valid_song().begin() + static_cast<std::ptrdiff_t>(size)}});

    // One generator feeds the whole loop, so case i depends on the draws made by the cases before
    // it. Adding or removing a draw changes the later cases, although their labels stay the same.
    std::mt19937 random(random_seed);
    const auto waveset_words = waveset_word_offsets();
    const auto song_words = song_word_offsets();
    for (int i = 0; i < random_case_count; ++i) {
        // The remainder picks the kind: case 3 damages the waveset, case 4 the song and case 5
        // both.
        damage_case c{"random change " + std::to_string(i), static_cast<damaged>(i % 3), false,
                      valid_waveset(), valid_song()};
        // The two conditions exclude the other file's kind instead of naming their own, so that
        // both passes each of them.
        if (c.which != damaged::song) damage_randomly(c.waveset_file, waveset_words, random);
        if (c.which != damaged::waveset) damage_randomly(c.song_file, song_words, random);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Checks "<prefix><reason>\n": one line, with a reason that says something.
std::optional<std::string> check_message(const std::string& output, const std::string& prefix) {
    // This test must come first. The prefixes end in a space, so output that also ends in a
    // newline is at least one character longer than the prefix, and the subtraction below cannot
    // wrap.
    if (!output.starts_with(prefix) || !output.ends_with('\n'))
        return "expected a line starting \"" + prefix + "\", got \"" + output + "\"";
    const std::string_view reason(output.data() + prefix.size(), output.size() - prefix.size() - 1);
    // "Success" is the usual text for error number 0, which shows up when a message is formed
    // after the error number was lost.
    if (reason.empty() || reason.find('\n') != std::string_view::npos || reason == "Success")
        return "the reason is empty, spans lines or is a stale error text: \"" + output + "\"";
    return std::nullopt;
}

// Returns the position after a run of digits, or npos if there is none at that place. A minus sign
// is not a digit, so negative numbers are refused.
std::size_t skip_digits(std::string_view text, std::size_t at) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start ? at : std::string_view::npos;
}

// Checks that the output is the per-track lines "%d: %d+%d, ti=%d (%s) tm=%d"
// for tracks 0, 1, 2, ... A wave name holds up to 16 arbitrary non-zero bytes.
std::optional<std::string> check_track_lines(std::string_view output) {
    // Position of the next unread character. Empty output skips the loop and passes as zero
    // tracks.
    std::size_t at = 0;
    for (int track = 0; at < output.size(); ++track) {
        const std::string index = std::to_string(track) + ": ";
        auto fail = [&] {
            return "bad per-track line " + std::to_string(track) + " in \"" + std::string(output) + "\"";
        };
        if (output.substr(at, index.size()) != index) return fail();
        at = skip_digits(output, at + index.size());
        // npos has to be ruled out first, because substr throws for a start beyond the end. A
        // start exactly at the end is fine and yields an empty view, which fails the comparison.
        if (at == std::string_view::npos || output.substr(at, 1) != "+") return fail();
        at = skip_digits(output, at + 1);
        if (at == std::string_view::npos || output.substr(at, 4) != ", ti") return fail();
        if (output.substr(at, 5) != ", ti=") return fail();
        at = skip_digits(output, at + 5);
        if (at == std::string_view::npos || output.substr(at, 2) != " (") return fail();
        at += 2;
        bool found = false;
        // The name may itself contain brackets or newlines, so its end cannot be found by
        // searching for one character. Each length from 0 to 16 is tried until the complete line
        // ending follows. For the name "ab", length 2 matches ") tm=0\n" and the position moves on
        // by 2 + 7 = 9.
        for (std::size_t name_length = 0; name_length <= 16 && !found; ++name_length) {
            const std::string_view tail = output.substr(std::min(output.size(), at + name_length), 7);
            if (tail.size() == 7 && tail.starts_with(") tm=") && tail[5] >= '0' && tail[5] <= '2' &&
                tail[6] == '\n') {
                at += name_length + 7;
                found = true;
            }
        }
        if (!found) return fail();
    }
    return std::nullopt;
}

std::optional<std::string> check_module_loads(const fs::path& path) {
    const auto bytes = read_file(path);
    if (bytes.size() < 4 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) != "IMPM")
        return "the module does not start with IMPM";
    // libopenmpt would otherwise log to std::clog. The stream is declared before the module so
    // that it outlives it.
    std::ostringstream log;
    try {
        // The constructor reports a refused file by throwing, which the handler turns into a
        // failure text instead of ending the worker thread.
        openmpt::module loaded(bytes, log);
        if (loaded.get_num_orders() < 1) return "libopenmpt sees no orders";
    } catch (const std::exception& e) {
        return std::string("libopenmpt refuses the module: ") + e.what();
    }
    // libxmp refuses much that libopenmpt loads silently.
    const xmp_context context = xmp_create_context();
    // Returns 0 on success. The module is released only in that case, while the context is freed
    // either way before the result is judged.
    const int loaded = xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size()));
    if (loaded == 0) xmp_release_module(context);
    xmp_free_context(context);
    if (loaded != 0) return "libxmp refuses the module (" + std::to_string(loaded) + ")";
    return std::nullopt;
}

// The status is filled in even when a check fails, so the sweep's tally covers failed runs too.
struct run_outcome {
    int status = -1;
    std::optional<std::string> failure;
};

// Empties the directory before each run, so a directory must serve one caller at a time. The
// checks go from general to specific, and the first one that fails supplies the reported text.
run_outcome run_case(const damage_case& c, const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
    write_file(directory / "waves.wst", c.waveset_file);
    write_file(directory / "song.mus", c.song_file);
    run_options options;
    options.working_directory = directory;
    options.timeout_seconds = run_timeout_seconds;
    options.address_space_limit = address_space_limit;
    const auto result = run_program(ddm2it_path(), {"song.mus"}, options);
    run_outcome outcome{result.exit_status, std::nullopt};
    auto fail = [&](const std::string& what) {
        outcome.failure = c.label + ": " + what;
        return outcome;
    };

    // Checked before the status, so that a killed run is reported by its signal and not as an
    // unexpected status.
    if (result.signal != 0)
        return fail("ended by signal " + std::to_string(result.signal) + " (stderr: " + result.errors + ")");
    if (!result.errors.empty()) return fail("wrote to standard error: " + result.errors);

    const fs::path module_path = directory / "song.it";
    std::optional<std::string> problem;
    switch (result.exit_status) {
        case 0:
            problem = check_track_lines(result.output);
            if (!problem)
                problem = fs::exists(module_path) ? check_module_loads(module_path) : "no module written";
            break;
        case 11:
            problem = check_message(result.output, "Could not open waves.wst: ");
            // A correct message is not enough: the file it blames must be one that this case
            // changed.
            if (!problem && c.which == damaged::song) problem = "status 11 for an intact waveset";
            break;
        case 1:
            problem = check_message(result.output, "Could not open song.mus: ");
            if (!problem && c.which == damaged::waveset) problem = "status 1 for an intact song";
            break;
        case 2:
            problem = check_message(result.output, "Could not convert song.mus: ");
            break;
        default:
            problem = "unexpected status " + std::to_string(result.exit_status) + ", output \"" +
                      result.output + "\"";
    }
    if (problem) return fail(*problem);

    // A truncated file is always damage, and reported as truncation.
    if (c.truncated) {
        // Truncated cases are built only for waveset or song, so two outcomes suffice. "waveset
        // cut to 0 bytes" must give 11, and "song cut to 0 bytes" must give 1.
        const int expected = c.which == damaged::waveset ? 11 : 1;
        if (result.exit_status != expected || result.output.find("truncated") == std::string::npos)
            return fail("expected status " + std::to_string(expected) + " and a truncation message, got " +
                        std::to_string(result.exit_status) + " \"" + result.output + "\"");
    }
    // The lists are compared element by element, so the names here have to stay in the order in
    // which files_in returns them. On failure a partly written song.it also counts as a leftover.
    const std::vector<std::string> expected_files =
        result.exit_status == 0 ? std::vector<std::string>{"song.it", "song.mus", "waves.wst"}
                                : std::vector<std::string>{"song.mus", "waves.wst"};
    if (files_in(directory) != expected_files) return fail("the run left other files behind");
    return outcome;
}

class DamageSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // directories.
        root_ = fs::temp_directory_path() / ("ddm2it-sweep-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(DamageSweep, IntactFilesConvertToALoadableModule) {
    // Marked as both and not truncated, this case makes run_case accept a documented failure as
    // well, which is why the status is checked separately below.
    const damage_case intact{"intact files", damaged::both, false, valid_waveset(), valid_song()};
    const auto outcome = run_case(intact, root_);
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(DamageSweep, EveryTruncationAndRandomChangeEndsCleanly) {
    const auto cases = all_cases();
    // hardware_concurrency may return 0 when the count is unknown; the clamp then still gives one
    // worker.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    std::map<int, int> statuses;

    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        // The worker number is captured by value because the loop changes it while threads are
        // running. The rest is shared by reference and stays valid because the threads are joined
        // before the test ends.
        threads.emplace_back([&, w] {
            const fs::path directory = root_ / ("worker-" + std::to_string(w));
            fs::create_directories(directory);
            // The atomic increment hands each index to exactly one worker. The case list is const,
            // so it is read without the lock.
            for (std::size_t i = next++; i < cases.size(); i = next++) {
                const auto outcome = run_case(cases[i], directory);
                // Taken after the run, so programs run in parallel and only the shared tallies are
                // guarded.
                const std::lock_guard<std::mutex> guard(lock);
                ++statuses[outcome.status];
                if (outcome.failure) failures.push_back(*outcome.failure);
            }
        });
    }
    // Past this point no worker is left, so the results can be read without the lock.
    for (auto& thread : threads) thread.join();

    // Workers finish in varying order; sorting makes the 20 failures shown below the same from run
    // to run when the failures are the same. The order is by text, so change 10 comes before
    // change 2.
    std::sort(failures.begin(), failures.end());
    for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 20); ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u) << "of " << cases.size() << " runs";

    std::ostringstream summary;
    for (const auto& [status, count] : statuses) summary << " status " << status << ": " << count;
    RecordProperty("statuses", summary.str());
    std::cout << cases.size() << " runs;" << summary.str() << '\n';
    // The random changes must reach both the readers' damage checks and the
    // conversion: a sweep in which nothing converts tests nothing past the readers.
    EXPECT_GT(statuses[0], 100) << summary.str();
    EXPECT_GT(statuses[1], 100) << summary.str();
    EXPECT_GT(statuses[11], 100) << summary.str();
}

}  // namespace
}  // namespace ddm2it::testing
