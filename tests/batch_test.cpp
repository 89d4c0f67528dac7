/*
 * Runs the ddm2it program as a child process on small trees of songs and wavesets in scratch
 * directories, and compares the lines it prints, its exit status and the files it leaves with
 * expected values. Inputs are built in memory; a song's expected summary comes from a conversion
 * inside the test process, and its expected module bytes from a run of the program on that one
 * song. Many tests construct a batch_run or kept_run, whose constructor writes the tree and runs
 * the program before the assertions look at the result. The last tests use FIFOs, a
 * pseudo-terminal and signals, where the order of opening, feeding, closing and waiting matters.
 */
#include "cli/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/summary.h"
#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "input/song.h"
#include "input/waveset.h"
#include "support/run_program.h"
#include "writer/module_writer.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using file_set = std::map<std::string, bytes>;

// Holds waves 0 and 1, which short_song() plays on its two tracks; long_song() plays wave 1 alone.
// Expected messages such as "the waveset has 2 waves" rest on the length of this list and of the
// one in waveset_two().
bytes waveset_one() {
    return build_waveset(
        {.waves = {{.name = "sine", .data = {128, 218, 255, 218, 128, 38, 0, 38}, .loop_length = 8},
                   {.name = "square", .data = {255, 255, 0, 0}, .loop_length = 4}}});
}

// Differs from waveset_one() in names, data, looping and fine tuning, so one song converted with
// either gives different modules. That difference lets a test see which folder's waveset a song
// was given.
bytes waveset_two() {
    return build_waveset(
        {.waves = {{.name = "saw", .data = {0, 64, 128, 192}, .loop_length = 4, .finetune = 40},
                   {.name = "noise", .data = {9, 200, 31, 140, 77}, .loop_length = 0}}});
}

// Two tracks, quantisation 4 (16 ticks a row, a quarter of a second): the last events stand on row 8.
bytes short_song() {
    // Time runs at 120 units a second, so a quarter-second row is 30 units: the note-on at 120
    // falls on row 4 and the last events at 240 on row 8. The "0:02" and the three instruments in
    // many expected lines are worked out from these exact events, so changing one here means
    // changing those strings.
    return build_song(
        {.tracks = {{.wave = 0, .quant = 4, .vol_left = 200, .vol_right = 100},
                    {.wave = 1, .quant = 4, .vol_left = 255, .vol_right = 255}},
         .events = {{.time = 0, .track = 0, .note = 60, .on = 1},
                    {.time = 120, .track = 1, .note = 64, .on = 1, .pitch_fx = 2, .volume_fx = 3},
                    {.time = 240, .track = 0, .note = 60, .on = 0},
                    {.time = 240, .track = 1, .note = 64, .on = 0}}});
}

// One track of chords over a minute and a half, at 64 ticks a row.
bytes long_song() {
    // Bar 0 plays keys 40, 44 and 48, and bar 4 plays 44, 48 and 52. A chord sounds for 90 of the
    // 120 units of its bar, so it is released before the next one starts and no key is struck
    // while it is still held.
    std::vector<event_to_write> events;
    for (std::uint32_t bar = 0; bar < 90; ++bar) {
        for (std::uint8_t voice = 0; voice < 3; ++voice) {
            events.push_back(
                {.time = bar * 120, .note = static_cast<std::uint8_t>(40 + voice * 4 + bar % 5), .on = 1});
            // The release leaves `on` out and so takes the default of event_to_write. Its key must
            // stay the same expression as in the note-on above, or it would release another note.
            events.push_back(
                {.time = bar * 120 + 90, .note = static_cast<std::uint8_t>(40 + voice * 4 + bar % 5)});
        }
    }
    return build_song(
        {.tracks = {{.wave = 1, .quant = 1, .vol_left = 180, .vol_right = 180}}, .events = events});
}

bytes refused_song() {
    // This song can be read; it is the conversion that refuses wave 5, as both wavesets above stop
    // at wave 1. Its failure therefore begins with "Could not convert", where a song that cannot
    // be read gives "Could not open".
    return build_song({.tracks = {{.wave = 5, .quant = 1}},
                       .events = {{.time = 0, .note = 60, .on = 1}, {.time = 120, .note = 60}}});
}

// A folder per game, each with its own waveset, and songs that fail in every way a batch song can.
file_set game_tree() {
    // The first half of a valid song: the data ends too early, which the program reports as a
    // truncated file.
    bytes broken = long_song();
    broken.resize(broken.size() / 2);
    return {
        {"game1/waves.wst", waveset_one()},  {"game1/intro.mus", short_song()},
        {"game1/theme.mus", long_song()},    {"game1/self.it", short_song()},  // its module would be itself
        {"game2/waves.wst", waveset_two()},  {"game2/level.mus", long_song()},
        {"game2/broken.mus", broken},        {"game2/refused.mus", refused_song()},
        {"game2/blocked.mus", short_song()}, {"game3/lost.mus", short_song()},  // no waveset beside it
    };
}

// Every file under `root` by its relative path; directories left out.
file_set contents_of(const fs::path& root) {
    // Keyed by path, two trees compare equal in whatever order the directory was walked, and a
    // file left over, changed or lost makes them differ. Links to directories are not entered, the
    // iterator's default. An empty directory leaves no trace here, so tests that care about one
    // check it separately.
    file_set contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            contents[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
    return contents;
}

// The summary of the module that `song_file` with `waveset_file` converts to.
std::string summary_for(const bytes& song_file, const bytes& waveset_file) {
    const auto s = read_song(song_file);
    const auto w = read_waveset(waveset_file);
    EXPECT_TRUE(s) << s.reason();
    EXPECT_TRUE(w) << w.reason();
    // The expectations above report a failure but do not stop the function, and the ASSERT forms
    // cannot be used where a value is returned. This return keeps a failed result from being
    // dereferenced below.
    if (!s || !w) return "";
    const auto outcome = convert_song("x", *s, *w, {}, [](std::string_view) {});
    EXPECT_TRUE(outcome.ok());
    return outcome ? summary_of(*outcome) : "";
}

// What `ddm2it -w WAVESET SONG OUTPUT` writes on its own, in a directory of its own.
bytes single_conversion(const std::string& song_path, const bytes& song_file, const bytes& waveset_file) {
    scratch_directory dir;
    // The song keeps the relative path it has in the batch, so whatever a module takes from the
    // name of its song is the same on both sides of a comparison. The waveset goes by a neutral
    // name and is passed with -w, so no lookup beside the song is involved.
    write_tree(dir.path(), {{song_path, song_file}, {"single.wst", waveset_file}});
    const run_result result = run_program(ddm2it_path(), {"-q", "-w", "single.wst", song_path, "single.it"},
                                          {.working_directory = dir.path()});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    return read_file(dir / "single.it");
}

// The constructor does the whole run, so a finished object stands for a finished program. `dir` is
// a member so that the test can still inspect the files afterwards. The tests pass relative paths,
// which are resolved inside `dir` and keep its own name out of the printed lines.
struct batch_run {
    scratch_directory dir;
    run_result result;

    batch_run(const file_set& files, const std::vector<std::string>& args, const run_options& extra = {}) {
        write_tree(dir.path(), files);
        // In the game tree, a directory where a module should go.
        if (files.contains("game2/blocked.mus")) fs::create_directory(dir / "game2/blocked.it");
        // `extra` supplies the other options; its working directory is overwritten, as the
        // relative paths in `args` mean something only inside `dir`.
        run_options options = extra;
        options.working_directory = dir.path();
        result = run_program(ddm2it_path(), args, options);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.errors, "") << "nothing goes to standard error when it is not a terminal";
    }
};

// Neither in path order nor grouped by game, with failures between successes, so that output in
// argument order can be told from output sorted by path or printed as songs finish. The first song
// to fail is game3/lost.mus, and its status is the one expected of the batch.
const std::vector<std::string> tree_songs = {"game1/intro.mus",  "game3/lost.mus",    "game2/level.mus",
                                             "game2/broken.mus", "game2/refused.mus", "game2/blocked.mus",
                                             "game1/self.it",    "game1/theme.mus"};

// The failures here have different statuses on their own: a missing waveset gives 11, a wave
// outside the waveset 2, an output that is the input 3. As lost.mus stands before the others, 11
// must win, also with 8 jobs where a later song may fail sooner.
TEST(Batch, ConvertsEverySongBesideItWithItsOwnWaveset) {
    const file_set tree = game_tree();
    // The short song's line worked out by hand: one pattern; one channel per track; a sample per wave;
    // three instruments, as the rising pitch preset of the second track's note-on makes one of its own
    // and its note-off, without effects, another; the break on row 7, so eight rows of a quarter second.
    const std::string expected_lines =
        "game1/intro.mus -> game1/intro.it: 1 pattern, 2 channels, 2 samples, 3 instruments, 0:02\n"
        "Could not convert game3/lost.mus: could not open game3/waves.wst: No such file or directory\n"
        "game2/level.mus -> game2/level.it: " +
        summary_for(long_song(), waveset_two()) +
        "\n"
        "Could not open game2/broken.mus: file is truncated\n"
        "Could not convert game2/refused.mus: track 0 uses wave 5 but the waveset has 2 waves\n"
        "Could not convert game2/blocked.mus: could not open game2/blocked.it: Is a directory\n"
        "Could not convert game1/self.it: could not open game1/self.it: it is the input file\n"
        "game1/theme.mus -> game1/theme.it: " +
        summary_for(long_song(), waveset_one()) + "\n";
    // Starts from the input tree, so the comparison also proves that the songs and wavesets are
    // unchanged and that the failed songs left neither a partial module nor a temporary file.
    file_set expected_files = tree;
    expected_files["game1/intro.it"] = single_conversion("game1/intro.mus", short_song(), waveset_one());
    expected_files["game2/level.it"] = single_conversion("game2/level.mus", long_song(), waveset_two());
    expected_files["game1/theme.it"] = single_conversion("game1/theme.mus", long_song(), waveset_one());
    EXPECT_NE(expected_files["game2/level.it"], expected_files["game1/theme.it"])
        << "each with its own waves";

    // Eight jobs are one for each of the eight songs, so they can all be under way at once; the
    // lines, the status and the files must equal those of a single job.
    for (const std::string jobs : {"1", "8"}) {
        SCOPED_TRACE("-j " + jobs);
        std::vector<std::string> args = {"-b", "-j", jobs};
        args.insert(args.end(), tree_songs.begin(), tree_songs.end());
        const batch_run run(tree, args);
        EXPECT_EQ(run.result.output, expected_lines);
        EXPECT_EQ(run.result.exit_status, 11) << "the status of the first song that failed";
        EXPECT_EQ(contents_of(run.dir.path()), expected_files)
            << "every module as a single conversion writes it";
        // contents_of leaves directories out, so the comparison above cannot see whether the one
        // standing in the module's place was removed or filled.
        EXPECT_TRUE(fs::is_empty(run.dir / "game2/blocked.it"));
    }
}

TEST(Batch, QuietPrintsOnlyTheFailures) {
    const batch_run run(game_tree(),
                        {"--batch", "--quiet", "game1/intro.mus", "game2/refused.mus", "game1/theme.mus"});
    // The two songs that succeed print nothing, and theme.mus, named after the failing song, is
    // still converted. The status is 2 because the refused song is the one failure.
    EXPECT_EQ(run.result.output,
              "Could not convert game2/refused.mus: track 0 uses wave 5 but the waveset has 2 waves\n");
    EXPECT_EQ(run.result.exit_status, 2);
    EXPECT_TRUE(fs::exists(run.dir / "game1/theme.it"));
}

TEST(Batch, EverySongConvertedIsStatusZero) {
    // The -b stands between two songs on purpose: options and songs may be mixed on the command
    // line.
    const batch_run run(game_tree(), {"game1/intro.mus", "-b", "game2/level.mus"});
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.output.find("Could not"), std::string::npos);
    EXPECT_TRUE(fs::exists(run.dir / "game1/intro.it") && fs::exists(run.dir / "game2/level.it"));
}

TEST(Batch, IntoADirectoryMadeWhenMissing) {
    const file_set tree = game_tree();
    // "out" does not exist either, so two levels have to be made. With -d, a song named by itself
    // keeps only its file name: game1/ is dropped. For the same reason self.it can be converted
    // here, as its module is no longer the song itself.
    const batch_run run(tree,
                        {"-b", "-d", "out/modules", "game1/intro.mus", "game2/level.mus", "game1/self.it"});
    EXPECT_EQ(
        run.result.output,
        "game1/intro.mus -> out/modules/intro.it: 1 pattern, 2 channels, 2 samples, 3 instruments, 0:02\n"
        "game2/level.mus -> out/modules/level.it: " +
            summary_for(long_song(), waveset_two()) +
            "\n"
            "game1/self.it -> out/modules/self.it: 1 pattern, 2 channels, 2 samples, 3 instruments, 0:02\n");
    EXPECT_EQ(run.result.exit_status, 0);
    file_set expected = tree;
    expected["out/modules/intro.it"] = single_conversion("game1/intro.mus", short_song(), waveset_one());
    expected["out/modules/level.it"] = single_conversion("game2/level.mus", long_song(), waveset_two());
    expected["out/modules/self.it"] = single_conversion("game1/self.it", short_song(), waveset_one());
    EXPECT_EQ(contents_of(run.dir.path()), expected);
}

TEST(Batch, RowsPerPatternAsInASingleConversion) {
    const file_set tree = game_tree();
    const batch_run run(tree, {"-b", "-q", "--rows=16", "game1/intro.mus", "game2/level.mus"});
    EXPECT_EQ(run.result.output, "");
    EXPECT_EQ(run.result.exit_status, 0);
    for (const auto& [song_path, waves] :
         {std::pair{"game1/intro.mus", waveset_one()}, {"game2/level.mus", waveset_two()}}) {
        SCOPED_TRACE(song_path);
        // Does by hand what single_conversion does, because that helper has no way to pass a row
        // count.
        scratch_directory single;
        write_tree(single.path(), {{song_path, tree.at(song_path)}, {"single.wst", waves}});
        const run_result result =
            run_program(ddm2it_path(), {"-q", "-r", "16", "-w", "single.wst", song_path, "single.it"},
                        {.working_directory = single.path()});
        // Stops the test here, as reading a module that was not written would only add a confusing
        // second failure.
        ASSERT_EQ(result.exit_status, 0);
        const std::string module_path = fs::path(song_path).replace_extension(".it").string();
        EXPECT_EQ(read_file(run.dir / module_path), read_file(single / "single.it"));
        // single_conversion runs without -r, so this shows that the row option had an effect in
        // the batch; the equality above would also hold if both runs ignored it.
        EXPECT_NE(read_file(run.dir / module_path), single_conversion(song_path, tree.at(song_path), waves))
            << "16 rows a pattern make another module";
    }
}

TEST(Batch, ADirectoryThatCannotBeMadeEndsTheRunFirst) {
    const file_set tree = game_tree();
    // The first directory is itself a regular file and the second lies below one. Both end with
    // the same reason, and the single line of output shows that the run stopped before any song
    // was tried.
    for (const std::string directory : {"game1/intro.mus", "game1/intro.mus/sub"}) {
        SCOPED_TRACE(directory);
        const batch_run run(tree, {"-b", "-d", directory, "game1/intro.mus", "game2/level.mus"});
        EXPECT_EQ(run.result.output, "Could not create " + directory + ": Not a directory\n");
        EXPECT_EQ(run.result.exit_status, 3);
        EXPECT_EQ(contents_of(run.dir.path()), tree);
    }
}

TEST(Batch, TwoSongsForOneModuleInTheDirectoryWriteNothing) {
    file_set tree = game_tree();
    tree["game2/intro.mus"] = short_song();
    const batch_run run(tree, {"-b", "-d", "out", "game1/intro.mus", "game2/level.mus", "game2/intro.mus"});
    // Only the first line is compared, which leaves open what the program prints after it. The
    // clash is found before anything is converted: level.mus, which clashes with nothing, gets no
    // module either.
    EXPECT_EQ(run.result.output.substr(0, run.result.output.find('\n')),
              "Error: game1/intro.mus and game2/intro.mus would both be written to out/intro.it");
    EXPECT_EQ(run.result.exit_status, 255);
    EXPECT_EQ(contents_of(run.dir.path()), tree);
    // An empty "out" would not show in contents_of, so its absence is checked by itself.
    EXPECT_FALSE(fs::exists(run.dir / "out"));
}

TEST(Batch, NoClobberSkipsModulesThatExist) {
    file_set tree = game_tree();
    // Three bytes that are no module, so a file that was replaced cannot be mistaken for the one
    // that was kept. Skipping is not a failure, and the status stays 0.
    tree["game1/intro.it"] = {'o', 'l', 'd'};
    const batch_run run(tree, {"-b", "-n", "game1/intro.mus", "game2/level.mus"});
    EXPECT_EQ(run.result.output,
              "game1/intro.mus: skipped, game1/intro.it exists\n"
              "game2/level.mus -> game2/level.it: " +
                  summary_for(long_song(), waveset_two()) + "\n");
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(read_file(run.dir / "game1/intro.it"), (bytes{'o', 'l', 'd'}));
}

// -n skips a song only where its module is a regular file (or a link to one); anything else in its
// place is that song's failure, and the song is not read.
TEST(Batch, NoClobberSkipsOnlyARegularFile) {
    scratch_directory dir;
    write_tree(dir.path(), {{"waves.wst", waveset_one()},
                            {"a.mus", short_song()},
                            {"a.it", {'o', 'l', 'd'}},
                            {"b.mus", short_song()},
                            {"c.mus", short_song()},
                            {"d.mus", short_song()}});
    fs::create_directory(dir / "b.it");
    fs::create_symlink("a.it", dir / "c.it");
    // A link to nothing: a check that follows links would say that d.it does not exist, and
    // opening it for writing would then create nowhere.it. The last expectation of this test makes
    // sure that this did not happen.
    fs::create_symlink("nowhere.it", dir / "d.it");
    const run_result result = run_program(ddm2it_path(), {"-b", "-n", "a.mus", "b.mus", "c.mus", "d.mus"},
                                          {.working_directory = dir.path()});
    EXPECT_EQ(result.output,
              "a.mus: skipped, a.it exists\n"
              "Could not convert b.mus: could not open b.it: it is not a regular file\n"
              "c.mus: skipped, c.it exists\n"
              "Could not convert d.mus: could not open d.it: it is not a regular file\n");
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_TRUE(fs::is_empty(dir / "b.it"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.it"));
}

// A failure about another file than the song (its waveset, its module, its MIDI file) names the song
// first, with the message of a single conversion after it.
TEST(Batch, EveryFailureLineNamesItsSong) {
    scratch_directory dir;
    // All three songs of g lack the same waveset, and each must still get its own line. They come
    // in byte order of their names, so "three" stands before "two" ('h' < 'w').
    write_tree(dir.path(), {{"g/one.mus", short_song()},
                            {"g/three.mus", short_song()},
                            {"g/two.mus", short_song()},
                            {"h/waves.wst", {0, 0, 0, 0, 1, 0, 0, 0}},
                            {"h/a.mus", short_song()},
                            {"i/waves.wst", waveset_one()},
                            {"i/b.mus", short_song()}});
    fs::create_directories(dir / "midi/b.mid");  // a folder where the MIDI file should go
    // -m stands between the folders and yet applies to the whole batch. The MIDI file of i/b.mus
    // belongs at midi/b.mid, without the "i", since a folder's songs are placed by their path
    // below the folder named.
    const run_result result =
        run_program(ddm2it_path(), {"-b", "g", "h", "-m", "midi", "i"}, {.working_directory = dir.path()});
    EXPECT_EQ(result.output,
              "Could not convert g/one.mus: could not open g/waves.wst: No such file or directory\n"
              "Could not convert g/three.mus: could not open g/waves.wst: No such file or directory\n"
              "Could not convert g/two.mus: could not open g/waves.wst: No such file or directory\n"
              "Could not convert h/a.mus: could not open h/waves.wst: file is truncated\n"
              "Could not convert i/b.mus: could not open midi/b.mid: Is a directory\n");
    EXPECT_EQ(result.exit_status, 11);
}

// A name with control characters in it is printed with them escaped, each song on one line; the files
// keep their names.
TEST(Batch, ControlCharactersInNamesAreEscaped) {
    scratch_directory dir;
    // Tab and newline have short escapes, \t and \n; other control characters become \x and two
    // hex digits, among them 0x7F, which lies above the printable characters. The refused song
    // puts an escaped name into a failure line too, and the listing at the end checks the "==>"
    // heading.
    write_tree(dir.path(), {{"w/waves.wst", waveset_one()},
                            {"w/two\nlines.mus", short_song()},
                            {"w/tab\there.mus", short_song()},
                            {"w/bell\x07\x7f.mus", refused_song()}});
    const run_result result = run_program(ddm2it_path(), {"-b", "w"}, {.working_directory = dir.path()});
    const std::string summary = summary_for(short_song(), waveset_one());
    EXPECT_EQ(result.output,
              "Could not convert w/bell\\x07\\x7f.mus: track 0 uses wave 5 but the waveset has 2 waves\n"
              "w/tab\\there.mus -> w/tab\\there.it: " +
                  summary +
                  "\n"
                  "w/two\\nlines.mus -> w/two\\nlines.it: " +
                  summary + "\n");
    EXPECT_TRUE(fs::exists(dir / "w/two\nlines.it") && fs::exists(dir / "w/tab\there.it"));
    const run_result listed =
        run_program(ddm2it_path(), {"-b", "-s", "w/tab\there.mus"}, {.working_directory = dir.path()});
    EXPECT_EQ(listed.output.substr(0, listed.output.find('\n')), "==> w/tab\\there.mus <==");
}

TEST(Batch, AModuleOfMoreThan200PatternsGetsANote) {
    // Quantisation 64 on a track whose wave is not 0: one tick a row, so the note-off at time 24375
    // falls on row 13000, in pattern 203.
    const bytes long_note =
        build_song({.tracks = {{.wave = 1, .quant = 64, .vol_left = 128, .vol_right = 128}},
                    .events = {{.time = 0, .note = 40, .on = 1}, {.time = 24375, .note = 40}}});
    // The count rests on the 64 rows given here: 13000 = 203 * 64 + 8, so the note-off stands on
    // row 8 of pattern 203 and, counting from pattern 0, there are 204. The short song shows that
    // the note follows the line of the long module and not that of a small one.
    const batch_run run({{"waves.wst", waveset_one()}, {"long.mus", long_note}, {"short.mus", short_song()}},
                        {"-b", "-r", "64", "long.mus", "short.mus"});
    // 13000 rows of one tick are 203.125 seconds; one instrument, as the note-off has no effects either.
    EXPECT_EQ(run.result.output,
              "long.mus -> long.it: 204 patterns, 1 channel, 1 sample, 1 instrument, 3:23\n"
              "(204 patterns: Impulse Tracker and libopenmpt 0.6 play only the first 200/240; try -r 128)\n"
              "short.mus -> short.it: 1 pattern, 2 channels, 2 samples, 3 instruments, 0:02\n");
    EXPECT_EQ(run.result.exit_status, 0);
}

TEST(Batch, AnOutputThatIsAnotherSongIsRefused) {
    // game1/other.mus is game1/theme.it by another name: the module of theme.mus would replace it.
    file_set tree = game_tree();
    tree["game1/theme.it"] = short_song();
    scratch_directory dir;
    write_tree(dir.path(), tree);
    // A hard link gives one file two unrelated names, so comparing paths cannot reveal that
    // writing theme.it would destroy the song other.mus. other.mus itself converts normally, since
    // other.it is a new file.
    fs::create_hard_link(dir / "game1/theme.it", dir / "game1/other.mus");
    const run_result result = run_program(ddm2it_path(), {"-b", "game1/theme.mus", "game1/other.mus"},
                                          {.working_directory = dir.path()});
    EXPECT_EQ(result.output,
              "Could not convert game1/theme.mus: could not open game1/theme.it: it is the input file\n"
              "game1/other.mus -> game1/other.it: 1 pattern, 2 channels, 2 samples, 3 instruments, 0:02\n");
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(read_file(dir / "game1/theme.it"), short_song());

    // Named alike, they are two songs for one module.
    const batch_run clash(tree, {"-b", "game1/theme.mus", "game1/theme.it"});
    EXPECT_EQ(clash.result.output.substr(0, clash.result.output.find('\n')),
              "Error: game1/theme.mus and game1/theme.it would both be written to game1/theme.it");
    EXPECT_EQ(clash.result.exit_status, 255);
}

// A collection as people keep it: a folder per game with its waveset, one nested in another, names in
// capitals, a folder without songs, a link to a parent folder, and songs of one name in several games.
struct kept_collection {
    // Regular files only, as a file_set cannot express a link; kept_run adds the link to the
    // parent folder when it writes the tree.
    file_set files;
    // Each song under "tree/" in path order, with the waveset of its folder.
    std::vector<std::pair<std::string, bytes>> songs;
};

kept_collection kept_tree() {
    const bytes three_waves =
        build_waveset({.waves = {{.name = "tri", .data = {0, 128, 255, 128}, .loop_length = 4},
                                 {.name = "pulse", .data = {255, 0, 0, 0}, .loop_length = 4},
                                 {.name = "ramp", .data = {10, 20, 30}}}});
    kept_collection collection;
    // alpha/song.mus and beta/disk2/song.mus have the same bytes and the same file name but
    // different wavesets, and disk2 lies inside a folder with a waveset of its own. A song that
    // took the waveset of the wrong folder would thus give a different module.
    collection.files = {
        {"tree/alpha/waves.wst", waveset_one()},    {"tree/alpha/song.mus", short_song()},
        {"tree/alpha/Theme.Mus", long_song()},      {"tree/alpha/notes.txt", {'h', 'i'}},
        {"tree/beta/WAVES.WST", waveset_two()},     {"tree/beta/SONG.MUS", long_song()},
        {"tree/beta/disk2/waves.wst", three_waves}, {"tree/beta/disk2/song.mus", short_song()},
        {"tree/gamma/Waves.Wst", waveset_one()},    {"tree/gamma/song.mus", long_song()},
        {"tree/empty/readme.txt", {'-'}},
    };
    // Byte order in each folder: 'T' (0x54) < 's', 'S' < 'd'; a folder's songs at its name's place.
    collection.songs = {{"tree/alpha/Theme.Mus", waveset_one()},
                        {"tree/alpha/song.mus", waveset_one()},
                        {"tree/beta/SONG.MUS", waveset_two()},
                        {"tree/beta/disk2/song.mus", three_waves},
                        {"tree/gamma/song.mus", waveset_one()}};
    return collection;
}

// Runs ddm2it on the kept collection, with its link to a parent folder, in a directory of its own.
struct kept_run {
    scratch_directory dir;
    run_result result;

    explicit kept_run(const std::vector<std::string>& args) {
        write_tree(dir.path(), kept_tree().files);
        // The target is resolved from the folder that holds the link, so tree/beta/up leads back
        // to tree. A search that followed it would find the same songs again under tree/beta/up/
        // and go round in circles.
        fs::create_directory_symlink("..", dir / "tree/beta/up");
        result = run_program(ddm2it_path(), args, {.working_directory = dir.path()});
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.errors, "");
    }
};

// The lines that the batch prints for the kept collection, each module at the place `module_of` gives
// for the song.
std::string kept_lines(const std::function<std::string(const std::string&)>& module_of) {
    const kept_collection collection = kept_tree();
    std::string lines;
    // The order of `songs` becomes the expected order of the lines. `at` throws for a song missing
    // from `files`, so the two lists of kept_tree have to agree.
    for (const auto& [song_path, waves] : collection.songs) {
        lines += song_path + " -> " + module_of(song_path) + ": " +
                 summary_for(collection.files.at(song_path), waves) + "\n";
    }
    return lines;
}

TEST(Batch, AFolderOfGamesConvertsAsItIsKept) {
    const kept_collection collection = kept_tree();
    // Each module as a single conversion of its song with its folder's waveset named by -w makes it.
    std::map<std::string, bytes> single;
    for (const auto& [song_path, waves] : collection.songs)
        single[song_path] = single_conversion(song_path, collection.files.at(song_path), waves);
    // If these two modules were equal, the comparisons below could not tell whether a song had
    // been given another folder's waveset.
    EXPECT_NE(single["tree/alpha/song.mus"], single["tree/beta/disk2/song.mus"]) << "each with its own waves";

    // replace_extension takes off the ending in whatever case it is written: tree/beta/SONG.MUS
    // goes to tree/beta/SONG.it, with the capitals of the name kept.
    const auto beside = [](const std::string& song_path) {
        return fs::path(song_path).replace_extension(".it").string();
    };
    for (const std::string jobs : {"1", "8"}) {
        SCOPED_TRACE("-j " + jobs);
        const kept_run run({"-b", "-j", jobs, "tree"});
        EXPECT_EQ(run.result.output, kept_lines(beside)) << "in path order; the link is not followed";
        EXPECT_EQ(run.result.exit_status, 0);
        file_set expected = collection.files;
        for (const auto& [song_path, module_file] : single) expected[beside(song_path)] = module_file;
        EXPECT_EQ(contents_of(run.dir.path()), expected);
    }

    // substr(5) drops "tree/", the folder named on the command line, and the rest of the path is
    // kept: tree/beta/disk2/song.mus goes to out/beta/disk2/song.it.
    const auto kept_under_out = [](const std::string& song_path) {
        return "out/" + fs::path(song_path.substr(5)).replace_extension(".it").string();
    };
    const kept_run run({"-b", "-d", "out", "tree"});
    EXPECT_EQ(run.result.output, kept_lines(kept_under_out));
    EXPECT_EQ(run.result.exit_status, 0);
    file_set expected = collection.files;
    for (const auto& [song_path, module_file] : single) expected[kept_under_out(song_path)] = module_file;
    EXPECT_EQ(contents_of(run.dir.path()), expected) << "out/beta/disk2/song.it and the others, nothing else";
    // contents_of would not show an empty out/empty, so the folders themselves are listed.
    EXPECT_EQ(fixtures::files_in(run.dir / "out"), (std::vector<std::string>{"alpha", "beta", "gamma"}))
        << "no folder for a folder without songs";
}

TEST(Batch, FoldersAndFilesMixedKeepTheirOrderAndTheFirstFailure) {
    file_set tree = kept_tree().files;
    tree["loose/one.mus"] = short_song();
    tree["loose/waves.wst"] = waveset_one();
    const std::string short_summary = "1 pattern, 2 channels, 2 samples, 3 instruments, 0:02";
    // The folder without songs is a failure of status 1 where it stands, and the batch goes on; the status
    // is that of the first failure.
    const batch_run run(tree,
                        {"-b", "-q", "tree/empty", "loose/one.mus", "tree/beta/disk2", "loose/gone.mus"});
    EXPECT_EQ(run.result.output,
              "Could not convert tree/empty: no songs (*.mus) in it\n"
              "Could not open loose/gone.mus: No such file or directory\n");
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_TRUE(fs::exists(run.dir / "loose/one.it") && fs::exists(run.dir / "tree/beta/disk2/song.it"));

    // Where no waveset is found for a song, a song that cannot be opened is the failure.
    tree["game9/lonely.mus"] = short_song();
    // tree/gamma/ with a slash at its end still counts as the folder itself, so its song goes to
    // out/song.it and not to out/gamma/song.it. For game9/none.mus both the song and the waveset
    // are missing, and the song is the one reported. -d applies to the songs named before it as
    // well.
    const batch_run later(tree, {"-b", "tree/gamma/", "game9/lonely.mus", "game9/none.mus", "tree/empty",
                                 "-d", "out", "loose/one.mus"});
    EXPECT_EQ(
        later.result.output,
        "tree/gamma/song.mus -> out/song.it: " + summary_for(long_song(), waveset_one()) +
            "\n"
            "Could not convert game9/lonely.mus: could not open game9/waves.wst: No such file or directory\n"
            "Could not open game9/none.mus: No such file or directory\n"
            "Could not convert tree/empty: no songs (*.mus) in it\n"
            "loose/one.mus -> out/one.it: " +
            short_summary + "\n");
    EXPECT_EQ(later.result.exit_status, 11) << "the waveset's failure came first";
    EXPECT_EQ(read_file(later.dir / "out/song.it"),
              single_conversion("tree/gamma/song.mus", long_song(), waveset_one()));
}

TEST(Batch, AFolderKeepsItsLayoutForNoClobberAndMidi) {
    file_set tree = kept_tree().files;
    // Where the module of tree/beta/disk2/song.mus belongs when tree/beta is the folder named:
    // "beta" is not part of the path. If it were, the song would be converted to
    // out/beta/disk2/song.it instead of being skipped.
    tree["out/disk2/song.it"] = {'o', 'l', 'd'};
    const batch_run run(tree, {"-b", "-q", "-n", "-d", "out", "-m", "midi", "tree/beta"});
    EXPECT_EQ(run.result.output, "") << "-q leaves out the line of the song skipped";
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(read_file(run.dir / "out/disk2/song.it"), (bytes{'o', 'l', 'd'})) << "kept below tree/beta";
    EXPECT_TRUE(fs::exists(run.dir / "out/SONG.it"));
    EXPECT_EQ(fixtures::files_in(run.dir / "midi"), (std::vector<std::string>{"SONG.mid"}))
        << "the skipped song gets no MIDI file either";

    // With -s the modules are only listed, but the MIDI files asked for with -m are still written,
    // in the same layout below the folder named. The second heading is searched for with a newline
    // before it, so it must begin a line.
    const batch_run listed(kept_tree().files, {"-b", "-s", "-m", "midi", "tree/beta"});
    EXPECT_EQ(listed.result.exit_status, 0);
    EXPECT_TRUE(listed.result.output.starts_with("==> tree/beta/SONG.MUS <==\n"));
    EXPECT_NE(listed.result.output.find("\n==> tree/beta/disk2/song.mus <==\n"), std::string::npos);
    EXPECT_EQ(fixtures::files_in(listed.dir / "midi"), (std::vector<std::string>{"SONG.mid", "disk2"}));
    EXPECT_EQ(fixtures::files_in(listed.dir / "midi/disk2"), std::vector<std::string>{"song.mid"});
    EXPECT_FALSE(fs::exists(listed.dir / "tree/beta/SONG.it")) << "a listing writes no module";
}

TEST(Batch, SongsOfOneNameInOneFolderOfTheOutputAreStillAClash) {
    file_set tree = kept_tree().files;
    tree["loose/song.mus"] = short_song();
    const batch_run run(tree, {"-b", "-d", "out", "tree/gamma", "loose/song.mus"});
    EXPECT_EQ(run.result.output.substr(0, run.result.output.find('\n')),
              "Error: tree/gamma/song.mus and loose/song.mus would both be written to out/song.it");
    EXPECT_EQ(run.result.exit_status, 255);
    EXPECT_EQ(contents_of(run.dir.path()), tree) << "nothing is written";

    // Without -d each module stays beside its song; the same song twice is still one module.
    const batch_run twice(tree, {"-b", "tree/gamma", "tree/gamma/song.mus"});
    EXPECT_EQ(
        twice.result.output.substr(0, twice.result.output.find('\n')),
        "Error: tree/gamma/song.mus and tree/gamma/song.mus would both be written to tree/gamma/song.it");
    EXPECT_EQ(twice.result.exit_status, 255);
}

TEST(Batch, AFolderThatCannotBeMadeFailsItsSong) {
    file_set tree = kept_tree().files;
    tree["out/beta"] = {'x'};  // a file where the folder should go
    // song.mus is named by itself and found again through "tree", without a clash: its modules are
    // out/song.it and out/alpha/song.it. Unlike a -d directory that cannot be made, a folder below
    // it costs only the songs that belong there, and the batch goes on to gamma.
    const batch_run run(tree, {"-b", "-d", "out", "tree/alpha/song.mus", "tree"});
    const std::string lines = run.result.output;
    EXPECT_NE(lines.find("tree/alpha/song.mus -> out/song.it: "), std::string::npos);
    // One search text covers the consecutive lines, so it also proves their order and that nothing
    // is printed between them.
    EXPECT_NE(
        lines.find("\nCould not convert tree/beta/SONG.MUS: could not create out/beta: Not a directory\n"
                   "Could not convert tree/beta/disk2/song.mus: could not create out/beta/disk2: Not a "
                   "directory\n"
                   "tree/gamma/song.mus -> out/gamma/song.it: "),
        std::string::npos)
        << lines;
    EXPECT_EQ(run.result.exit_status, 3);
}

// Writes `content` into the FIFO at `path` once a reader opens it, within a few seconds; a second reader
// would wait for a writer for ever.
std::thread feed_fifo_once(const fs::path& path, bytes content) {
    ::mkfifo(path.c_str(), 0600);
    // The FIFO was made before the thread starts, so its path exists when the caller launches the
    // program. The caller has to join the thread; the deadline lets it end, and the join return,
    // even when no reader ever opens the FIFO.
    return std::thread([path, content = std::move(content)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int fd = -1;
        // Opening a FIFO for writing without blocking fails with ENXIO as long as it has no
        // reader, so the open is tried again every 5 milliseconds. A blocking open would wait for
        // ever if the program never read the waveset.
        while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        // The descriptor blocks again from here on, so a write waits while the pipe is full. A
        // write may take only part of the content, hence the loop. Closing afterwards gives the
        // reader its end of file.
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
}

TEST(Batch, EachWavesetIsReadOnce) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "-w" : "beside the songs");
        scratch_directory dir;
        write_tree(dir.path(),
                   {{"a/one.mus", short_song()}, {"a/two.mus", long_song()}, {"b/three.mus", short_song()}});
        const fs::path fifo = named ? dir / "shared.wst" : dir / "a/waves.wst";
        std::thread feeder = feed_fifo_once(fifo, waveset_one());
        // "a/./two.mus" spells the folder of a/one.mus differently, and the two must still share
        // one reading of a/waves.wst. With three jobs, the songs can ask for the waveset at the
        // same time.
        std::vector<std::string> args = {"-b", "-q", "-j", "3", "a/one.mus", "a/./two.mus"};
        if (named) args.insert(args.end(), {"-w", "shared.wst", "b/three.mus"});
        // Opening the FIFO a second time would block, as its writer has gone. The timeout turns
        // that hang into a program ended by a signal, which the first expectation below reports.
        const run_result result =
            run_program(ddm2it_path(), args, {.working_directory = dir.path(), .timeout_seconds = 10});
        feeder.join();
        EXPECT_EQ(result.signal, 0) << "a second read of the waveset waits for ever";
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(fs::exists(dir / "a/one.it") && fs::exists(dir / "a/two.it"));
        // b/three.mus is passed only together with -w, as its folder has no waveset, so its module
        // exists in that round alone.
        EXPECT_EQ(fs::exists(dir / "b/three.it"), named);
    }
}

// Runs ddm2it with standard error on a terminal; gives what the terminal showed. `while_running` is called
// with each piece as it arrives.
std::string terminal_errors(const fs::path& directory, const std::vector<std::string>& args,
                            const std::function<void(const std::string&)>& while_running) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return "no terminal";
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int other = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    // The test's own copy of this end is closed right after the start. Reading the other end fails
    // with EIO only when the last descriptor of this one is gone, so a copy kept here would leave
    // the loop below waiting for ever.
    const pid_t child = start_program(ddm2it_path(), args, directory, {.errors = other});
    ::close(other);
    std::string shown;
    char chunk[256];
    for (;;) {
        const ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0) break;  // EIO once the program has gone
        shown.append(chunk, static_cast<std::size_t>(got));
        // The callback gets the whole text so far and not just the new piece, so a phrase split
        // over two reads is still found. It runs between reads, on the same thread.
        while_running(shown);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    return shown;
}

TEST(Batch, ProgressOnATerminalIsClearedAtTheEnd) {
    scratch_directory dir;
    write_tree(dir.path(), {{"waves.wst", waveset_one()}, {"first.mus", short_song()}});
    // The second song arrives only once the terminal shows the first as done.
    ::mkfifo((dir / "second.mus").c_str(), 0600);
    bool fed = false;
    const std::string shown = terminal_errors(dir.path(), {"-b", "-j", "2", "first.mus", "second.mus"},
                                              [&](const std::string& so_far) {
                                                  // The count stays in the text once it has been
                                                  // shown, so `fed` keeps the FIFO from being written
                                                  // a second time. Until it is written, the second
                                                  // song cannot be finished, which makes "1/2 songs"
                                                  // certain to be seen as a step of its own.
                                                  if (fed || so_far.find("1/2 songs") == std::string::npos)
                                                      return;
                                                  fed = true;
                                                  write_file(dir / "second.mus", short_song());
                                              });
    EXPECT_TRUE(fed);
    // "1/2 songs" is nine characters long: a carriage return, nine blanks and another carriage
    // return wipe it and leave the cursor at the start of the line.
    EXPECT_EQ(shown, "1/2 songs\r         \r2/2 songs\r         \r")
        << "each count, the last too, then blanks over it";
    EXPECT_TRUE(fs::exists(dir / "second.it"));
}

// Batches that replace every module they write, stopped at a moment of
// chance while their threads are making, writing and renaming new files:
// none leaves a temporary name behind, whatever the number of jobs.
TEST(Batch, ABatchStoppedAtAnyMomentLeavesNoTemporaryName) {
    scratch_directory dir;
    write_tree(dir.path(), {{"waves.wst", waveset_one()}, {"song.mus", short_song()}});
    fs::create_directory(dir / "songs");
    // 300 links to one small song give a batch long enough to be hit in the middle. The targets
    // are relative to the "songs" folder that holds the links.
    for (int k = 0; k < 300; ++k)
        fs::create_symlink("../song.mus", dir / "songs" / ("s" + std::to_string(k) + ".mus"));
    const std::vector<std::string> first_args = {"-b", "-q", "-w", "waves.wst", "-d", "out", "songs"};
    // This complete run fills "out", so the runs below replace modules that exist.
    ASSERT_EQ(run_program(ddm2it_path(), first_args, {.working_directory = dir.path()}).exit_status, 0);

    // A fixed seed gives the same series of delays in each test run; the moment a signal hits
    // still varies with the machine.
    std::mt19937 chance(27);
    const int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP};
    int stopped = 0;
    int runs = 0;
    for (const std::string jobs : {"1", "2", "8", "64"}) {
        for (int run = 0; run < 8; ++run, ++runs) {
            const int signal_number = stopping_signals[run % 3];
            SCOPED_TRACE("-j " + jobs + ", " + strsignal(signal_number) + ", run " + std::to_string(run));
            std::vector<std::string> args = first_args;
            args.insert(args.end(), {"-j", jobs});
            const pid_t child = start_program(ddm2it_path(), args, dir.path(), {});
            // Between 500 and 20499 microseconds, so that signals arrive from shortly after the
            // start to well into the work.
            std::this_thread::sleep_for(std::chrono::microseconds(500 + chance() % 20000));
            ::kill(child, signal_number);
            int status = 0;
            ::waitpid(child, &status, 0);
            // A stopped program must end by the very signal it was sent, not by an exit status of
            // its own. A batch that finished before the signal came must have succeeded.
            if (WIFSIGNALED(status)) {
                ++stopped;
                EXPECT_EQ(WTERMSIG(status), signal_number);
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }
            // "out" is not emptied between runs, so a stray name would be reported again by the
            // later ones; the first trace that reports it names the run that left it.
            for (const auto& entry : fs::directory_iterator(dir / "out"))
                EXPECT_EQ(entry.path().extension(), ".it") << entry.path().filename();
        }
    }
    // Four job counts with 8 runs each make 32 batches, so at least 17 must have been stopped by
    // their signal. Otherwise the batches were mostly over in time, and finding no stray names
    // would prove little.
    EXPECT_GT(stopped, runs / 2) << "most batches are stopped while they run";
}

}  // namespace
}  // namespace ddm2it::testing
