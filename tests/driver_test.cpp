/*
 * Starts ddm2it as a child process in a scratch directory filled with chosen files, then compares
 * what it printed, its exit status and the files it left behind with expected values. Tables of
 * cases drive many of the tests, each case run in a directory of its own. What a conversion must
 * give comes from expect_conversion(), which calls the reader, converter and writer in-process, so
 * those tests check the command line and the file handling around the converter. program_run
 * covers the plain run; tests that need links, pipes, a terminal, another working directory or
 * text on standard error prepare the directory and start the program themselves. A few tests call
 * the listing and path functions directly, without a child process.
 */
#include "cli/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "input/song.h"
#include "input/waveset.h"
#include "listing/listing.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "writer/module_writer.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using file_set = std::map<std::string, bytes>;

// The usage text, which lists every option: --help prints it, and every
// command-line error ends with it.
std::string usage(const std::string& program = "ddm2it") {
    // The program name is a parameter because the text shows the name the program was started
    // under. It stands twice, in the "Usage:" line and in the "or:" line below it, and the rest of
    // the text is fixed. A change to the program's help must be made here too, since nearly all
    // command-line errors are compared with this text in full.
    return "Usage: " + program + " [OPTION]... INPUT [OUTPUT]\n" + "  or:  " + program +
           " -b [OPTION]... SONG...\n"
           "Convert a Dorvel's Digital Music file to an Impulse Tracker Module\n"
           "\n"
           "  -w, --waveset FILE   use waveset FILE instead of \"waves.wst\" (in any case) in\n"
           "                       the current directory, else beside INPUT (with -b: beside\n"
           "                       each song)\n"
           "  -s, --list           don't create output, just list notes from file (for debugging)\n"
           "  -r, --rows ROWS      put ROWS rows (1 to 200) in every pattern\n"
           "  -q, --quiet          print no per-track lines (errors are still printed)\n"
           "  -m, --midi FILE      also write the song as a Standard MIDI File (with -b: FILE\n"
           "                       is a directory that gets one NAME.mid per song, laid out\n"
           "                       as -d lays out the modules)\n"
           "  -e, --export-waves DIR\n"
           "                       also write every wave into DIR as a WAV file, and all of\n"
           "                       them as the SoundFont bank DIR/waves.sf2\n"
           "  -b, --batch          convert every SONG to its own module, one line per song;\n"
           "                       a SONG that is a directory: every *.mus below it\n"
           "  -d, --directory DIR  with -b: write the modules into DIR (created if missing),\n"
           "                       a directory's songs in their folders below it\n"
           "  -n, --no-clobber     with -b: skip a song whose module exists\n"
           "  -j, --jobs N         with -b: convert N songs at a time (default: one per\n"
           "                       processor)\n"
           "  -h, --help           print this help and exit\n"
           "  -V, --version        print the version and exit\n"
           "  --                   the arguments after it are file names\n"
           "\n"
           "OUTPUT is INPUT with the extension \".it\" unless given; \"-\" writes the module to\n"
           "standard output.\n";
}

// Printed when the arguments hold no input file, whether there are no arguments at all or options
// alone, as in "-s -w waves.wst -s".
const std::string need_input = "Malfunction. Need input.\n\n" + usage();
const std::string w_needs_argument = "Error: option -w requires an argument.\n\n" + usage();
// The argument is repeated whole, as typed: "-sw" gives "Error: invalid option: -sw", not a
// complaint about one letter of it, and "--list=yes" keeps its value in the message.
std::string invalid_option(const std::string& option) {
    return "Error: invalid option: " + option + "\n\n" + usage();
}

// Adds no punctuation of its own, so `error` must carry its full stop where the program prints
// one. "option -r requires an argument." has it, while "invalid rows per pattern: 0" ends with the
// value.
std::string error_then_usage(const std::string& error) {
    return "Error: " + error + "\n\n" + usage();
}

// Two short waves whose loops span their whole data, 8 and 4 points. The count of two matters
// beyond this function: songs that ask for wave 5 are refused with a message saying that the
// waveset has 2 waves, and "sine" appears in per-track lines.
bytes example_waveset() {
    return build_waveset(
        {.waves = {{.name = "sine", .data = {128, 218, 255, 218, 128, 38, 0, 38}, .loop_length = 8},
                   {.name = "square", .data = {255, 255, 0, 0}, .loop_length = 4}}});
}

// The events are stored out of time order, with 120 before 0, so a listing comes out right only if
// the song was sorted when read. The first event has a different value in nearly every field, so
// swapped columns would show: time 120, track 1, note 64, pitch_fx 2, volume_fx 3, aux_a 9 and
// aux_b 250 print as "120 64 1 1 9 2 3 250", note before track and aux_a before pitch_fx.
bytes example_song() {
    return build_song({.tracks = {{.wave = 0, .quant = 4, .vol_left = 200, .vol_right = 100},
                                  {.wave = 1, .quant = 4, .vol_left = 255, .vol_right = 255}},
                       .events = {{.time = 120,
                                   .track = 1,
                                   .note = 64,
                                   .on = 1,
                                   .pitch_fx = 2,
                                   .volume_fx = 3,
                                   .aux_a = 9,
                                   .aux_b = 250},
                                  {.time = 0, .track = 0, .note = 60, .on = 1},
                                  {.time = 240, .track = 0, .note = 60, .on = 0},
                                  {.time = 240, .track = 1, .note = 64, .on = 0}}});
}

// The listing of example_song(), worked out by hand: sorted by time, then track; note before track.
const std::string example_listing =
    "       0   60    0    1    0    0    0    0\n"
    "     120   64    1    1    9    2    3  250\n"
    "     240   60    0    0    0    0    0    0\n"
    "     240   64    1    0    0    0    0    0\n";

// The smallest directory in which "song.mus" converts without -w: the waveset has the default name
// and lies beside the song. The case structures below use it as their default files.
file_set example_files() {
    return {{"waves.wst", example_waveset()}, {"song.mus", example_song()}};
}

// Every file under `directory` (links read through) by its relative path; directories themselves are left
// out.
file_set contents_of(const fs::path& directory) {
    // Two results of this function compare equal when the same paths hold the same bytes, which is
    // how the tests show that a run wrote or changed nothing.
    file_set contents;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        // An empty directory made by the program leaves no trace in the result. Tests for which
        // that matters look for it separately, as with "out" and "sub".
        if (entry.is_directory() && !entry.is_symlink()) continue;
        const fs::path path = entry.path();
        // Anything that is not a regular file, such as a pipe, is recorded with empty contents
        // instead of being opened, because opening a pipe that has no writer would block the test.
        contents[fs::relative(path, directory).string()] =
            fs::is_regular_file(path) ? read_file(path) : bytes{};
    }
    return contents;
}

// Runs ddm2it in a fresh directory holding `files`.
struct program_run {
    // Kept as a member so that the directory lasts as long as the run object and a test can look
    // at the files after the program has ended.
    scratch_directory dir;
    run_result result;

    // The steps must come in this order: the files are in place before the program starts, and
    // `result` is filled before the checks. Because standard error must be empty here, a test that
    // expects a message there has to call run_program() itself.
    program_run(const file_set& files, const std::vector<std::string>& args, const run_options& extra = {}) {
        write_tree(dir.path(), files);
        // A copy, so that limits or an argv0 set by the caller are kept while the working
        // directory is replaced by the scratch one. A working directory given in `extra` has no
        // effect.
        run_options options = extra;
        options.working_directory = dir.path();
        result = run_program(ddm2it_path(), args, options);
        // A program that was killed by a signal fails here, whatever the test goes on to compare,
        // so the tests that use this type need not check for it.
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.errors, "") << "nothing goes to standard error";
    }
};

// What the program must print and write for `s` named `input`, worked out in-process.
struct expected_conversion {
    // The text for standard output: the lines gathered during the conversion, or the single error
    // line when the song is refused. Runs with -q must print nothing instead, so their tests do
    // not compare with this.
    std::string output;
    int status = 0;
    // Empty when there is no module, either because the song is refused or because writing it in
    // memory failed. Callers assert that it has a value before they dereference it.
    std::optional<bytes> module_file;
};

// Both byte strings must be a song and a waveset that parse, since the results are dereferenced
// right after the checks. `input` is the path as typed on the command line; it opens no file here
// and only supplies the name used in the output.
expected_conversion expect_conversion(const std::string& input, const bytes& song_file,
                                      const bytes& waveset_file) {
    const auto s = read_song(song_file);
    const auto w = read_waveset(waveset_file);
    EXPECT_TRUE(s) << s.reason();
    EXPECT_TRUE(w) << w.reason();
    std::string console;
    // The converter gets the last component of the path, so "songs/tune.mus" is converted under
    // the name "tune.mus", while the error line below repeats the path as typed. The lines it
    // reports are appended to `console` in the order they are made.
    const auto outcome = convert_song(display_name_of(input), *s, *w, {}, append_lines_to(console));
    // A refused song is a proper result and not a failure of the test: it gives the message,
    // status 2 and no module.
    if (!outcome) return {"Could not convert " + input + ": " + outcome.reason() + "\n", 2, std::nullopt};
    const auto module_file = write_module(*outcome);
    EXPECT_TRUE(module_file.ok()) << module_file.reason();
    // The check above has already marked the test as failed. The empty result has no module, so a
    // caller's ASSERT on module_file stops it there.
    if (!module_file) return {};
    return {console, 0, bytes(module_file->bytes().begin(), module_file->bytes().end())};
}

// One command line with all that must come of it. Aggregate initialisation lets a case leave out
// the last member, so the order of the members is part of how the tables are written.
struct grammar_case {
    const char* what;
    std::vector<std::string> args;
    std::string output;
    int status;
    // Serves twice: these files are written before the run, and the directory must hold exactly
    // them afterwards. A case whose command line writes a file therefore cannot use this
    // structure.
    file_set files = example_files();
};

// The run of `c` printed the case's output, gave its status and wrote or
// changed no file.
void expect_run_of(const grammar_case& c, const program_run& run) {
    // All three comparisons are non-fatal, so one failing case reports its text, its status and
    // its files together and the remaining cases still run.
    EXPECT_EQ(run.result.output, c.output);
    EXPECT_EQ(run.result.exit_status, c.status);
    EXPECT_EQ(contents_of(run.dir.path()), c.files) << "no file is written or changed";
}

// Arguments are taken from left to right and the first fault ends the scan. In {"a", "b", "c",
// "-x", "-w"} the third file name c is the fault, so the bare usage text is printed and neither -x
// nor the -w without a value is reached; {"-x", "a", "b", "c"} names -x instead. The argument
// after -w is its value whatever it looks like: in {"-w", "-s", "song.mus", "-s"} the first -s is
// a waveset's name and the second asks for the listing.
TEST(CommandLine, GrammarAndMessages) {
    // Without a waveset anywhere, a readable song still fails with the waveset's status 11, and
    // the message names "waves.wst", the default spelling, although any case would have been
    // accepted.
    const file_set no_waveset = {{"song.mus", example_song()}};
    const file_set no_song = {{"waves.wst", example_waveset()}};
    // Fails to load with "file is truncated". Byte order decides between names of which none is
    // exactly "waves.wst": "WAVES.wst" comes before "Waves.wst" because 'A' is 65 and 'a' is 97,
    // so the damaged file under the first name must be the one reported.
    const bytes damaged_waveset = {0, 0, 0, 0, 1, 0, 0, 0};
    // The exit status tells the faults apart: status_usage for the command line, 11 for the
    // waveset and 1 for the song. When both files are at fault, the order of loading decides which
    // is reported: {"-w", "gone.wst", "nothing.mus"} in an empty directory gives 11 and names
    // gone.wst, although the song is missing too.
    const grammar_case cases[] = {
        {"no arguments", {}, need_input, status_usage},
        {"only -s", {"-s"}, need_input, status_usage},
        {"only options", {"-s", "-w", "waves.wst", "-s"}, need_input, status_usage},
        {"-w last", {"-w"}, w_needs_argument, status_usage},
        {"-w last after an input", {"song.mus", "-w"}, w_needs_argument, status_usage},
        {"-x", {"-x"}, invalid_option("-x"), status_usage},
        {"lone -", {"-"}, invalid_option("-"), status_usage},
        {"options are case-sensitive", {"-S", "song.mus"}, invalid_option("-S"), status_usage},
        {"options do not combine", {"-sw", "song.mus"}, invalid_option("-sw"), status_usage},
        {"invalid option after the input",
         {"song.mus", "--helpme"},
         invalid_option("--helpme"),
         status_usage},
        {"the first bad argument decides", {"-x", "a", "b", "c"}, invalid_option("-x"), status_usage},
        {"three positionals", {"a", "b", "c"}, usage(), status_usage},
        {"stops at the third positional", {"a", "b", "c", "-x", "-w"}, usage(), status_usage},
        {"the third positional counts after -w", {"-w", "waves.wst", "a", "b", "c"}, usage(), status_usage},
        {"listing", {"-s", "song.mus"}, example_listing, 0},
        {"-s after the input", {"song.mus", "-s"}, example_listing, 0},
        {"-s twice", {"-s", "song.mus", "-s"}, example_listing, 0},
        {"listing ignores the output path", {"-s", "song.mus", "out.it"}, example_listing, 0},
        {"a later -w replaces an earlier",
         {"-w", "gone.wst", "-w", "waves.wst", "-s", "song.mus"},
         example_listing,
         0},
        {"-w takes an argument that starts with -",
         {"-w", "-s", "song.mus", "-s"},
         example_listing,
         0,
         {{"-s", example_waveset()}, {"song.mus", example_song()}}},
        {"missing waveset",
         {"-s", "song.mus"},
         "Could not open waves.wst: No such file or directory\n",
         11,
         no_waveset},
        {"missing -w waveset",
         {"-w", "sub/w.wst", "-s", "song.mus"},
         "Could not open sub/w.wst: No such file or directory\n",
         11},
        {"a waveset found is loaded before the song",
         {"-s", "nothing.mus"},
         "Could not open waves.wst: file is truncated\n",
         11,
         {{"waves.wst", damaged_waveset}}},
        {"a waveset named is loaded before the song",
         {"-w", "gone.wst", "nothing.mus"},
         "Could not open gone.wst: No such file or directory\n",
         11,
         {}},
        {"missing song",
         {"-s", "./none.mus"},
         "Could not open ./none.mus: No such file or directory\n",
         1,
         no_song},
        {"missing song when converting",
         {"none.mus"},
         "Could not open none.mus: No such file or directory\n",
         1,
         no_song},
        {"a directory as the song", {"-s", "."}, "Could not open .: Is a directory\n", 1},
        {"a directory as the waveset",
         {"-w", ".", "-s", "song.mus"},
         "Could not open .: Is a directory\n",
         11},
        {"damaged waveset",
         {"-s", "song.mus"},
         "Could not open waves.wst: file is truncated\n",
         11,
         {{"waves.wst", {0, 0, 0, 0, 1, 0, 0, 0}}, {"song.mus", example_song()}}},
        // The waveset by its default name: the current directory's, in any case, else the one beside the
        // song, in any case. A damaged one tells which was taken.
        {"the waveset beside the song",
         {"-s", "sub/song.mus"},
         example_listing,
         0,
         {{"sub/waves.wst", example_waveset()}, {"sub/song.mus", example_song()}}},
        {"beside the song in capitals",
         {"-s", "SUB/SONG.MUS"},
         example_listing,
         0,
         {{"SUB/WAVES.WST", example_waveset()}, {"SUB/SONG.MUS", example_song()}}},
        {"the current directory's in capitals",
         {"-s", "song.mus"},
         example_listing,
         0,
         {{"WAVES.WST", example_waveset()}, {"song.mus", example_song()}}},
        {"the current directory's first",
         {"-s", "sub/song.mus"},
         "Could not open waves.wst: file is truncated\n",
         11,
         {{"waves.wst", damaged_waveset},
          {"sub/waves.wst", example_waveset()},
          {"sub/song.mus", example_song()}}},
        {"the current directory's in any case first",
         {"-s", "sub/song.mus"},
         "Could not open Waves.WST: file is truncated\n",
         11,
         {{"Waves.WST", damaged_waveset},
          {"sub/waves.wst", example_waveset()},
          {"sub/song.mus", example_song()}}},
        {"an exact name before the others",
         {"-s", "sub/song.mus"},
         "Could not open sub/waves.wst: file is truncated\n",
         11,
         {{"sub/WAVES.WST", example_waveset()},
          {"sub/waves.wst", damaged_waveset},
          {"sub/song.mus", example_song()}}},
        {"the first in byte order when none is exact",
         {"-s", "sub/song.mus"},
         "Could not open sub/WAVES.wst: file is truncated\n",
         11,
         {{"sub/WAVES.wst", damaged_waveset},
          {"sub/Waves.wst", example_waveset()},
          {"sub/song.mus", example_song()}}},
        {"no waveset here nor beside the song",
         {"-s", "sub/song.mus"},
         "Could not open waves.wst: No such file or directory\n",
         11,
         {{"sub/song.mus", example_song()}, {"sub/other/waves.wst", example_waveset()}}},
        {"the waveset of -w is only that one",
         {"-w", "waves.wst", "-s", "sub/song.mus"},
         "Could not open waves.wst: No such file or directory\n",
         11,
         {{"sub/waves.wst", example_waveset()}, {"sub/song.mus", example_song()}}},
        // Where no waveset is found, the song is read first: a song that cannot be read is the fault.
        {"a song in a directory that is not there",
         {"-s", "gone/song.mus"},
         "Could not open gone/song.mus: No such file or directory\n",
         1,
         {}},
        {"a song in a directory that is a file",
         {"-s", "song.mus/song.mus"},
         "Could not open song.mus/song.mus: Not a directory\n",
         1,
         no_waveset},
        {"a mistyped song, converting, and no waveset",
         {"Games/nonexist.mus"},
         "Could not open Games/nonexist.mus: No such file or directory\n",
         1,
         {{"Games/song.mus", example_song()}}},
        {"a damaged song and no waveset",
         {"song.mus"},
         "Could not open song.mus: file is truncated\n",
         1,
         {{"song.mus", {0, 0, 0, 0, 1}}}},
        {"damaged song",
         {"-s", "song.mus"},
         "Could not open song.mus: event 0 has track 3 but the song has 1 track\n",
         1,
         {{"waves.wst", example_waveset()},
          {"song.mus", build_song({.tracks = {{}}, .events = {{.track = 3}}})}}},
    };
    // The trace adds the case's description to a failure message, which would otherwise point at
    // the same lines for the whole table. Nothing carries over from one case to the next, since
    // `run` and its directory end with the loop body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const program_run run(c.files, c.args);
        expect_run_of(c, run);
    }
}

// The options added to the grammar: their long forms, their values and their errors, and how they mix
// with the others. None of these command lines writes anything.
TEST(CommandLine, NewOptionsAndTheirErrors) {
    // Has a waveset in both folders, so that a batch finds one beside sub/two.mus. Without -w, a
    // batch does not fall back on the waveset of the current directory: in the case with
    // sub/lone.mus the top folder has one, and the song still fails for want of sub/waves.wst.
    const file_set two_folders = {{"waves.wst", example_waveset()},
                                  {"song.mus", example_song()},
                                  {"sub/waves.wst", example_waveset()},
                                  {"sub/two.mus", example_song()}};
    // The names look like options. "-b" holds a waveset here, so {"-w", "-b", "-s", "song.mus"}
    // works only if -b is taken as the value of -w and does not switch on batch mode.
    const file_set odd_names = {{"waves.wst", example_waveset()},
                                {"-odd.mus", example_song()},
                                {"-b", example_waveset()},
                                {"song.mus", example_song()}};
    // Here "-b" holds a song, for the case where it follows "--" and must be read as a file name.
    const file_set song_named_b = {{"waves.wst", example_waveset()}, {"-b", example_song()}};
    // The value follows as typed, neither trimmed nor converted: "+5" and "12x" come back
    // unchanged, and an empty value leaves the message ending with the space after the colon.
    const std::string rows_invalid = "invalid rows per pattern: ";
    // Limits are tested from both sides: 1 and 200 rows are accepted, 0 and 201 refused.
    // 99999999999999999999 is larger than a 64-bit integer can hold and must be refused like any
    // other bad number, not wrapped into the range. In a batch listing an empty line stands
    // between songs but not before the first, and a failing song does not stop the ones after it.
    // Two songs that would give the same module are a usage error found before anything is
    // written, even when both are the same file under two spellings.
    const grammar_case cases[] = {
        // Help and version end the scan where they stand, as an error does.
        {"-h", {"-h"}, usage(), 0},
        {"--help after an input", {"song.mus", "--help"}, usage(), 0},
        {"--help before an invalid option", {"--help", "-x"}, usage(), 0},
        {"an invalid option before --help", {"-x", "--help"}, invalid_option("-x"), status_usage},
        {"the third file name before --help", {"a", "b", "c", "--help"}, usage(), status_usage},
        {"-V", {"-V"}, "ddm2it " DDM2IT_VERSION "\n", 0},
        {"--version", {"song.mus", "--version", "-x"}, "ddm2it " DDM2IT_VERSION "\n", 0},
        {"options stay case-sensitive", {"-v"}, invalid_option("-v"), status_usage},
        {"long options are whole words", {"--lis", "song.mus"}, invalid_option("--lis"), status_usage},
        {"a long option without a value takes none after =",
         {"--list=yes", "song.mus"},
         invalid_option("--list=yes"),
         status_usage},
        // Long forms of the old options.
        {"--list", {"--list", "song.mus"}, example_listing, 0},
        {"--waveset", {"--waveset", "sub/waves.wst", "-s", "song.mus"}, example_listing, 0, two_folders},
        {"--waveset=FILE", {"--waveset=sub/waves.wst", "-s", "song.mus"}, example_listing, 0, two_folders},
        {"--waveset last",
         {"song.mus", "--waveset"},
         "Error: option --waveset requires an argument.\n\n" + usage(),
         status_usage},
        {"-q -s is still a listing", {"-q", "-s", "song.mus"}, example_listing, 0},
        {"--quiet --list", {"song.mus", "--list", "--quiet"}, example_listing, 0},
        // Rows per pattern.
        {"-r 1 is valid", {"-r", "1", "-s", "song.mus"}, example_listing, 0},
        {"--rows 200 is valid", {"--rows", "200", "-s", "song.mus"}, example_listing, 0},
        {"leading zeros are digits", {"--rows=0064", "-s", "song.mus"}, example_listing, 0},
        {"-r 0", {"-r", "0", "song.mus"}, error_then_usage(rows_invalid + "0"), status_usage},
        {"-r 201", {"song.mus", "-r", "201"}, error_then_usage(rows_invalid + "201"), status_usage},
        {"-r -5", {"-r", "-5", "song.mus"}, error_then_usage(rows_invalid + "-5"), status_usage},
        {"-r +5", {"-r", "+5", "song.mus"}, error_then_usage(rows_invalid + "+5"), status_usage},
        {"-r 12x", {"-r", "12x", "song.mus"}, error_then_usage(rows_invalid + "12x"), status_usage},
        {"-r with an empty value", {"-r", "", "song.mus"}, error_then_usage(rows_invalid), status_usage},
        {"--rows= with an empty value",
         {"--rows=", "song.mus"},
         error_then_usage(rows_invalid),
         status_usage},
        {"-r huge",
         {"-r", "99999999999999999999", "song.mus"},
         error_then_usage(rows_invalid + "99999999999999999999"),
         status_usage},
        {"-r missing", {"song.mus", "-r"}, error_then_usage("option -r requires an argument."), status_usage},
        {"--rows missing",
         {"song.mus", "--rows"},
         error_then_usage("option --rows requires an argument."),
         status_usage},
        {"a bad -r is found before the files are read",
         {"-r", "0", "none.mus"},
         error_then_usage(rows_invalid + "0"),
         status_usage,
         {}},
        // The exports' options.
        {"-m missing", {"song.mus", "-m"}, error_then_usage("option -m requires an argument."), status_usage},
        {"--midi missing",
         {"song.mus", "--midi"},
         error_then_usage("option --midi requires an argument."),
         status_usage},
        {"-m to standard output",
         {"-m", "-", "song.mus"},
         error_then_usage("option -m cannot write to standard output"),
         status_usage},
        {"-e missing", {"song.mus", "-e"}, error_then_usage("option -e requires an argument."), status_usage},
        {"--export-waves missing",
         {"song.mus", "--export-waves"},
         error_then_usage("option --export-waves requires an argument."),
         status_usage},
        {"-e with -b",
         {"-b", "-e", "waves", "song.mus"},
         error_then_usage("option -e does not work with -b."),
         status_usage},
        // The end of the options, and "-".
        {"-- before a name that begins with -", {"-s", "--", "-odd.mus"}, example_listing, 0, odd_names},
        {"options are not read after --", {"--", "-odd.mus", "-x", "-s"}, usage(), status_usage, odd_names},
        {"a second -- is a file name", {"-s", "--", "song.mus", "--", "x"}, usage(), status_usage},
        {"- as the input", {"-", "song.mus"}, invalid_option("-"), status_usage},
        {"- as the input after --", {"--", "-"}, invalid_option("-"), status_usage},
        {"- after two file names", {"song.mus", "out.it", "-"}, invalid_option("-"), status_usage},
        {"- as the output when listing", {"-s", "song.mus", "-"}, example_listing, 0},
        // The batch options.
        {"-d without -b",
         {"-d", "out", "song.mus"},
         error_then_usage("option -d works only with -b."),
         status_usage},
        {"--no-clobber without -b",
         {"song.mus", "--no-clobber"},
         error_then_usage("option --no-clobber works only with -b."),
         status_usage},
        {"-j without -b",
         {"-j", "2", "song.mus"},
         error_then_usage("option -j works only with -b."),
         status_usage},
        {"-j 0", {"-b", "-j", "0", "song.mus"}, error_then_usage("invalid number of jobs: 0"), status_usage},
        {"-j 1025",
         {"-b", "--jobs=1025", "song.mus"},
         error_then_usage("invalid number of jobs: 1025"),
         status_usage},
        {"-j two",
         {"-b", "--jobs", "two", "song.mus"},
         error_then_usage("invalid number of jobs: two"),
         status_usage},
        {"-j missing",
         {"-b", "song.mus", "-j"},
         error_then_usage("option -j requires an argument."),
         status_usage},
        {"-d missing",
         {"-b", "song.mus", "--directory"},
         error_then_usage("option --directory requires an argument."),
         status_usage},
        {"-b without songs", {"-b", "-s"}, need_input, status_usage},
        {"- is no song", {"-b", "-s", "song.mus", "-"}, invalid_option("-"), status_usage},
        {"-b lists every song under its name",
         {"-b", "-s", "song.mus", "sub/two.mus"},
         "==> song.mus <==\n" + example_listing + "\n==> sub/two.mus <==\n" + example_listing,
         0,
         two_folders},
        {"-b after the songs",
         {"-s", "song.mus", "sub/two.mus", "song.mus", "--batch"},
         "==> song.mus <==\n" + example_listing + "\n==> sub/two.mus <==\n" + example_listing +
             "\n==> song.mus <==\n" + example_listing,
         0,
         two_folders},
        // Where no waveset is found beside a song, a song that cannot be opened is the fault.
        {"-b -s with a song that fails",
         {"-b", "-q", "-s", "none.mus", "song.mus", "sub/lone.mus", "sub/none.mus"},
         "==> none.mus <==\nCould not open none.mus: No such file or directory\n\n==> song.mus <==\n" +
             example_listing +
             "\n==> sub/lone.mus <==\nCould not open sub/waves.wst: No such file or directory\n"
             "\n==> sub/none.mus <==\nCould not open sub/none.mus: No such file or directory\n",
         1,
         {{"waves.wst", example_waveset()}, {"song.mus", example_song()}, {"sub/lone.mus", example_song()}}},
        {"the value of -w is not -b", {"-w", "-b", "-s", "song.mus"}, example_listing, 0, odd_names},
        {"a -b after -- is a file name", {"-s", "--", "-b"}, example_listing, 0, song_named_b},
        {"-b with -w lists with that waveset",
         {"-b", "-w", "waves.wst", "-s", "song.mus", "sub/two.mus"},
         "==> song.mus <==\n" + example_listing + "\n==> sub/two.mus <==\n" + example_listing,
         0,
         {{"waves.wst", example_waveset()}, {"song.mus", example_song()}, {"sub/two.mus", example_song()}}},
        {"an option error in batch mode", {"-b", "song.mus", "-x"}, invalid_option("-x"), status_usage},
        {"two songs for one module",
         {"-b", "song.mus", "sub/two.mus", "-d", "out", "sub/song.mus"},
         error_then_usage("song.mus and sub/song.mus would both be written to out/song.it"),
         status_usage},
        {"a directory lists its songs in path order",
         {"-b", "-s", "."},
         "==> ./song.mus <==\n" + example_listing + "\n==> ./sub/two.mus <==\n" + example_listing,
         0,
         two_folders},
        {"a directory without songs",
         {"-b", "-s", "docs", "song.mus"},
         "==> docs <==\nCould not convert docs: no songs (*.mus) in it\n\n==> song.mus <==\n" +
             example_listing,
         1,
         {{"waves.wst", example_waveset()}, {"song.mus", example_song()}, {"docs/read.me", {'!'}}}},
        {"a song of a directory and a song named as a file for one module",
         {"-b", "-d", "out", ".", "song.mus"},
         error_then_usage("./song.mus and song.mus would both be written to out/song.it"),
         status_usage,
         two_folders},
        {"a directory's song named again",
         {"-b", "sub/two.mus", "sub"},
         error_then_usage("sub/two.mus and sub/two.mus would both be written to sub/two.it"),
         status_usage,
         two_folders},
        {"two spellings of one song",
         {"-b", "song.mus", "./song.mus"},
         error_then_usage("song.mus and ./song.mus would both be written to ./song.it"),
         status_usage},
    };
    // Same steps as for the grammar table. The cases with "-d out" stop with an error, and so must
    // leave the directory untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const program_run run(c.files, c.args);
        expect_run_of(c, run);
        // Needed beside the comparison of files, because contents_of() leaves directories out: an
        // "out" that was created and left empty would go unnoticed there.
        EXPECT_FALSE(fs::exists(run.dir / "out")) << "no directory is made";
    }
}

// Both '/' and '\\' end a directory part, whichever comes last: "bin\\x/y" gives "y" and
// "C:\\tools\\conv.exe" gives "conv.exe". The extension stays.
TEST(CommandLine, ProgramNameIsTheLastPathComponent) {
    for (const auto& [argv0, name] :
         std::vector<std::pair<std::string, std::string>>{{"C:\\tools\\conv.exe", "conv.exe"},
                                                          {"/usr/local/bin/ddm2it", "ddm2it"},
                                                          {"bin\\x/y", "y"},
                                                          {"plain", "plain"}}) {
        SCOPED_TRACE(argv0);
        run_options options;
        // Changes just the name the program sees for itself; the executable that runs is still
        // ddm2it_path(). With no arguments it prints its usage text, which shows that name.
        options.argv0 = argv0;
        const program_run run({}, {}, options);
        EXPECT_EQ(run.result.output, "Malfunction. Need input.\n\n" + usage(name));
        EXPECT_EQ(run.result.exit_status, status_usage);
    }
}

// The listing must show raw bytes: an `on` of 255 or 7 is printed as that number and not reduced
// to 1.
TEST(Listing, PrintsEveryFieldAsStored) {
    // 0x80000000 is -2147483648 as a signed 32-bit number and 0xFFFFFFFE is -2. Both stay behind
    // 123456789 in the output, so the sort compares times as unsigned although they are printed as
    // signed. 99999999 just fills the column of eight, and 123456789 goes one character past it.
    const bytes song_file = build_song({.tracks = {{}, {}},
                                        .events = {
                                            {.time = 0x80000000u,
                                             .track = 1,
                                             .note = 127,
                                             .on = 255,
                                             .pitch_fx = 255,
                                             .volume_fx = 128,
                                             .aux_a = 254,
                                             .aux_b = 1},
                                            {.time = 0xFFFFFFFEu, .track = 0, .note = 0, .on = 7},
                                            {.time = 99999999, .track = 0, .note = 1},
                                            {.time = 123456789, .track = 1, .note = 2, .on = 1},
                                        }});
    const program_run run({{"waves.wst", example_waveset()}, {"s.mus", song_file}}, {"-s", "s.mus"});
    // Times as signed numbers, wider than the column when they must be; times with the top bit set last.
    EXPECT_EQ(run.result.output,
              "99999999    1    0    0    0    0    0    0\n"
              "123456789    2    1    1    0    0    0    0\n"
              "-2147483648  127    1  255  254  255  128    1\n"
              "      -2    0    0    7    0    0    0    0\n");
    EXPECT_EQ(run.result.exit_status, 0);
}

// The note starts and ends at time 5, on the same track and with the same key, so it has no
// length. Both of its events are dropped when the song is read, which leaves an empty listing and
// still counts as success.
TEST(Listing, NothingWhenEveryEventIsPruned) {
    const bytes song_file =
        build_song({.tracks = {{}}, .events = {{.time = 5, .note = 9, .on = 1}, {.time = 5, .note = 9}}});
    const program_run run({{"waves.wst", example_waveset()}, {"s.mus", song_file}}, {"s.mus", "-s"});
    EXPECT_EQ(run.result.output, "");
    EXPECT_EQ(run.result.exit_status, 0);
}

// Calls list_events() on a song built in memory, so the reader neither checks nor sorts it. The
// expected text follows the order in which the events were added, which shows that sorting belongs
// to the reader and not to the listing.
TEST(Listing, MatchesPrintfForLongSongs) {
    // Enough events to fill several output blocks.
    song s;
    // The events below use track numbers up to 255 all the same. A song file with such events
    // would be refused, but the listing prints what it is given.
    s.track_count = 1;
    // A line has at least 8 + 7 * 5 + 1 = 44 characters, so 60,000 events make more than 2.6 MB of
    // text. The product for the time wraps modulo 2^32 and so spreads over the whole range: event
    // 1 has time 2654435761, printed as -1640531535. The odd factors of the other fields run
    // through all 256 byte values in 256 events.
    for (std::uint32_t i = 0; i < 60'000; ++i) {
        // Every byte value in every field, each field from its own sequence.
        s.events.push_back({.time = i * 2'654'435'761u,
                            .track = static_cast<std::uint8_t>(i),
                            .note = static_cast<std::uint8_t>(i * 7 + 60),
                            .on = static_cast<std::uint8_t>(i * 11),
                            .aux_a = static_cast<std::uint8_t>(i >> 3),
                            .pitch_fx = static_cast<std::uint8_t>(i * 13 + 1),
                            .volume_fx = static_cast<std::uint8_t>(i * 17 + 2),
                            .aux_b = static_cast<std::uint8_t>(i * 19 + 3)});
    }
    // The count is a field separate from the vector and must agree with its size.
    s.event_count = static_cast<std::int32_t>(s.events.size());
    std::string expected;
    for (const auto& e : s.events) {
        char line[128];
        // The widths are minimums, so a long time pushes the other columns to the right instead of
        // being cut. The cast makes times of 2^31 and above print as negative numbers. Note comes
        // before track and aux_a before pitch_fx.
        std::snprintf(line, sizeof line, "%8d %4d %4d %4d %4d %4d %4d %4d\n",
                      static_cast<std::int32_t>(e.time), e.note, e.track, e.on, e.aux_a, e.pitch_fx,
                      e.volume_fx, e.aux_b);
        expected += line;
    }
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    list_events(s, out);
    std::rewind(out);
    // One character longer than the expected text, so that surplus output is noticed: with a
    // buffer of exactly that size, fread() would stop at its end and the sizes would agree.
    std::string printed(expected.size() + 1, '\0');
    printed.resize(std::fread(printed.data(), 1, printed.size(), out));
    std::fclose(out);
    // A diff of megabytes of text is too large to print: report the first line that differs.
    ASSERT_EQ(printed.size(), expected.size());
    // The form of std::mismatch used here takes no end for the second range, so it relies on the
    // sizes having been compared with a fatal check first.
    const auto [got, wanted] = std::mismatch(printed.begin(), printed.end(), expected.begin());
    if (got != printed.end()) {
        const auto line_start = static_cast<std::size_t>(got - printed.begin());
        // In the first line rfind() finds no line end and returns npos; adding 1 wraps that to 0,
        // the start of the text.
        const std::size_t from = printed.rfind('\n', line_start) + 1;
        ADD_FAILURE() << "first difference in the line\n"
                      << printed.substr(from, printed.find('\n', from) - from) << "\nwhich should be\n"
                      << expected.substr(from, expected.find('\n', from) - from);
    }
}

// Only a dot after the last separator starts an extension, and both '/' and '\\' are separators.
// "tune.old.mus" loses just ".mus", "x." has an empty extension that is replaced, and in
// "a/b.c\\d" the dot belongs to a directory part, so ".it" is appended to give "a/b.c\\d.it".
TEST(OutputPath, DerivedFromTheInputPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"tune.mus", "tune.it"},
        {"tune.old.mus", "tune.old.it"},
        {"a.b", "a.it"},
        {"x.", "x.it"},
        {"tune", "tune.it"},
        {"dir.d\\song", "dir.d\\song.it"},
        {"dir.d/song", "dir.d/song.it"},
        {"songs/tune.mus", "songs/tune.it"},
        {"a.b\\c.d/e", "a.b\\c.d/e.it"},
        {"a/b.c\\d", "a/b.c\\d.it"},
        {"a\\b/c.mus", "a\\b/c.it"},
        {"../tune.mus", "../tune.it"},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(derive_output_path(input), output) << input;
}

// The extension is kept and a long name is not shortened. A path that ends in a separator has an
// empty last component, so "songs/" gives an empty name and not "songs".
TEST(DisplayName, IsTheLastPathComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"tune.mus", "tune.mus"},
        {"songs/tune.mus", "tune.mus"},
        {"C:\\songs\\tune.mus", "tune.mus"},
        {"a/b\\c.mus", "c.mus"},
        {"a\\b/c.mus", "c.mus"},
        {"a-very-long-song-name-indeed.mus", "a-very-long-song-name-indeed.mus"},
        {"songs/", ""},
    };
    for (const auto& [input, name] : cases) EXPECT_EQ(display_name_of(input), name) << input;
}

struct same_file_case {
    const char* what;
    std::vector<std::string> args;
    // The path the message must show, exactly as given on the command line or derived from the
    // input. "sub/../sub/w.wst" must not come back as "sub/w.wst".
    std::string output_as_typed;
    file_set files = example_files();
    // Makes what a file_set cannot describe, such as links, once the files exist. The default does
    // nothing, so that the loop can call it for every case: calling an empty std::function would
    // throw.
    std::function<void(const fs::path&)> prepare = [](const fs::path&) {};
};

// The refusal depends on which file a path leads to and not on its spelling, hence the cases with
// "./", "..", a hard link and a symbolic link. The last case reaches the song through a derived
// name: "song" gives "song.it", which is a link back to "song". Opening any of these for output
// would destroy an input of the run.
TEST(Conversion, RefusesToWriteOverAnInput) {
    const same_file_case cases[] = {
        {"the song itself", {"song.mus", "song.mus"}, "song.mus"},
        {"the song by another spelling", {"song.mus", "./song.mus"}, "./song.mus"},
        {"the waveset", {"song.mus", "waves.wst"}, "waves.wst"},
        {"the -w waveset",
         {"-w", "sub/w.wst", "song.mus", "sub/../sub/w.wst"},
         "sub/../sub/w.wst",
         {{"sub/w.wst", example_waveset()}, {"song.mus", example_song()}}},
        {"a hard link to the song",
         {"song.mus", "hard.it"},
         "hard.it",
         example_files(),
         [](const fs::path& dir) { fs::create_hard_link(dir / "song.mus", dir / "hard.it"); }},
        {"a symbolic link to the waveset",
         {"song.mus", "soft.it"},
         "soft.it",
         example_files(),
         [](const fs::path& dir) { fs::create_symlink("waves.wst", dir / "soft.it"); }},
        {"a derived name that is the song",
         {"song"},
         "song.it",
         {{"waves.wst", example_waveset()}, {"song", example_song()}},
         [](const fs::path& dir) { fs::create_symlink("song", dir / "song.it"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_tree(dir.path(), c.files);
        c.prepare(dir.path());
        // Taken after prepare(), so that the links are part of the state the run must leave alone.
        const auto before = contents_of(dir.path());
        const run_result result = run_program(ddm2it_path(), c.args, {.working_directory = dir.path()});
        EXPECT_EQ(result.output, "Could not open " + c.output_as_typed + ": it is the input file\n");
        EXPECT_EQ(result.exit_status, 3);
        EXPECT_EQ(contents_of(dir.path()), before);
        // Also reads the inputs back under their own names and compares them with the bytes of the
        // case, independently of the snapshot taken before the run.
        for (const auto& [name, content] : c.files) EXPECT_EQ(read_file(dir / name), content) << name;
    }
}

// The output is compared with a conversion made in-process and the directory as a whole with the
// expected set of files, so a module under a wrong name or a leftover file fails the test as
// surely as wrong bytes.
TEST(Conversion, WritesTheModuleOfTheSong) {
    const expected_conversion expected = expect_conversion("song.mus", example_song(), example_waveset());
    ASSERT_TRUE(expected.module_file.has_value()) << "the example song converts";
    struct write_case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        // Path of the module relative to the working directory. A derived name stays in the folder
        // of its song: "songs/tune.mus" gives "songs/tune.it", not "tune.it".
        std::string written;
    };
    const write_case cases[] = {
        {"output named on the command line", {"song.mus", "out.it"}, "song.mus", "out.it"},
        {"output derived", {"song.mus"}, "song.mus", "song.it"},
        {"input without an extension", {"tune"}, "tune", "tune.it"},
        {"input in a directory", {"songs/tune.mus"}, "songs/tune.mus", "songs/tune.it"},
        {"-w argument that starts with - leaves listing off",
         {"-w", "-s", "song.mus"},
         "song.mus",
         "song.it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the last case the waveset is stored under the name "-s", because that is the value
        // given to -w. If the program read it as the option instead, it would print a listing and
        // write no module.
        const std::string waveset_name = c.args[0] == "-w" ? c.args[1] : "waves.wst";
        file_set files = {{waveset_name, example_waveset()}, {c.input, example_song()}};
        const program_run run(files, c.args);
        const expected_conversion want = expect_conversion(c.input, example_song(), example_waveset());
        EXPECT_EQ(run.result.output, want.output);
        EXPECT_EQ(run.result.exit_status, 0);
        ASSERT_TRUE(want.module_file.has_value());
        // The inputs are already in the set, so adding the module makes it the complete expected
        // state of the directory.
        files[c.written] = *want.module_file;
        EXPECT_EQ(contents_of(run.dir.path()), files) << "the module is the only file written";
    }
}

TEST(Conversion, QuietLongFormsAndNamesAfterTheOptions) {
    struct quiet_case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string written;
        // False for the cases with -q or --quiet, where a successful run must print nothing at
        // all. The module is compared either way, so being quiet must not change what is written.
        bool per_track_lines;
    };
    // Options may come before or after the file names, and "--" may stand between them: in {"-q",
    // "song.mus", "--", "-out.it"} the option counts, and the name after "--" is the output
    // although it begins with a dash.
    const quiet_case cases[] = {
        {"-q", {"-q", "song.mus"}, "song.mus", "song.it", false},
        {"--quiet after the files", {"song.mus", "out.it", "--quiet"}, "song.mus", "out.it", false},
        {"--waveset", {"--waveset", "waves.wst", "song.mus"}, "song.mus", "song.it", true},
        {"a song whose name begins with -", {"--", "-odd.mus"}, "-odd.mus", "-odd.it", true},
        {"an output whose name begins with -",
         {"-q", "song.mus", "--", "-out.it"},
         "song.mus",
         "-out.it",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_set files = {{"waves.wst", example_waveset()}, {c.input, example_song()}};
        const program_run run(files, c.args);
        const expected_conversion want = expect_conversion(c.input, example_song(), example_waveset());
        ASSERT_TRUE(want.module_file.has_value());
        EXPECT_EQ(run.result.output, c.per_track_lines ? want.output : "");
        EXPECT_EQ(run.result.exit_status, 0);
        files[c.written] = *want.module_file;
        EXPECT_EQ(contents_of(run.dir.path()), files) << "the module is the only file written";
    }
}

// Two waves other than example_waveset()'s, for the example song's two tracks.
bytes other_waveset() {
    // Two waves again, because example_song() plays waves 0 and 1 and would be refused with fewer.
    // The data must differ from that of example_waveset(), or the test below could not tell which
    // waveset was used.
    return build_waveset(
        {.waves = {{.name = "saw", .data = {0, 64, 128, 192}, .loop_length = 4, .finetune = 40},
                   {.name = "noise", .data = {9, 200, 31, 140, 77}}}});
}

TEST(Conversion, TheWavesetBesideTheSongFromAnotherDirectory) {
    // "game" and "GAME" are two folders here, so the test needs a file system that distinguishes
    // case. They hold the same song beside different wavesets, and the module shows which one was
    // found.
    const file_set games = {{"game/waves.wst", example_waveset()},
                            {"game/song.mus", example_song()},
                            {"GAME/WAVES.WST", other_waveset()},
                            {"GAME/SONG.MUS", example_song()}};
    struct beside_case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        bytes waves;            // the waveset it is converted with
        file_set here = {};     // files besides the games
        // This directory must exist before the program starts. "deep/down" comes into being
        // through its otherwise unused file "readme", and "GAME" through the game files.
        std::string from = "";  // the directory it runs in, below the scratch directory
    };
    const beside_case cases[] = {
        {"beside the song", {"game/song.mus", "out.it"}, "game/song.mus", example_waveset()},
        {"in capitals beside the song", {"GAME/SONG.MUS", "out.it"}, "GAME/SONG.MUS", other_waveset()},
        {"from a directory of its own",
         {"../../game/song.mus", "out.it"},
         "../../game/song.mus",
         example_waveset(),
         {{"deep/down/readme", {'!'}}},
         "deep/down"},
        {"in capitals from inside its folder",
         {"SONG.MUS", "out.it"},
         "SONG.MUS",
         other_waveset(),
         {},
         "GAME"},
        {"the current directory's first",
         {"GAME/SONG.MUS", "out.it"},
         "GAME/SONG.MUS",
         example_waveset(),
         {{"waves.wst", example_waveset()}}},
        {"the current directory's in capitals first",
         {"game/song.mus", "out.it"},
         "game/song.mus",
         other_waveset(),
         {{"Waves.Wst", other_waveset()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_set files = games;
        // insert() keeps an entry that is already there, so `here` can add files but cannot
        // replace one of the games.
        files.insert(c.here.begin(), c.here.end());
        scratch_directory dir;
        write_tree(dir.path(), files);
        const run_result result = run_program(ddm2it_path(), c.args, {.working_directory = dir / c.from});
        const expected_conversion want = expect_conversion(c.input, example_song(), c.waves);
        ASSERT_TRUE(want.module_file.has_value());
        EXPECT_EQ(result.output, want.output);
        EXPECT_EQ(result.exit_status, 0);
        // "out.it" is relative to the directory the program runs in and not to that of the song.
        // With `from` as "deep/down" the module is expected at "deep/down/out.it"; with an empty
        // `from` the path is simply "out.it".
        files[(fs::path(c.from) / "out.it").relative_path().string()] = *want.module_file;
        EXPECT_EQ(contents_of(dir.path()), files) << "the module is the only file written";
    }
    // Guards the cases above: if both wavesets led to the same module, they would pass no matter
    // which one the program picked.
    EXPECT_NE(expect_conversion("x", example_song(), example_waveset()).module_file,
              expect_conversion("x", example_song(), other_waveset()).module_file)
        << "the two wavesets make two modules";
}

// With "-" as the output, standard output belongs to the module. A single per-track line mixed
// into it would spoil the file, so these lines are left out even without -q.
TEST(Conversion, DashWritesTheModuleToStandardOutput) {
    const expected_conversion want = expect_conversion("song.mus", example_song(), example_waveset());
    ASSERT_TRUE(want.module_file.has_value());
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"song.mus", "-"}, {"-q", "--", "song.mus", "-"}}) {
        SCOPED_TRACE(args.back());
        const program_run run(example_files(), args);
        // Built from iterators and so compared at full length; a zero byte in the module does not
        // end the string.
        EXPECT_EQ(run.result.output, std::string(want.module_file->begin(), want.module_file->end()))
            << "the module alone, without the per-track lines";
        EXPECT_EQ(run.result.exit_status, 0);
        // No module is written beside the song, and no file named "-" appears.
        EXPECT_EQ(contents_of(run.dir.path()), example_files());
    }
}

TEST(Conversion, WithTheModuleOnStandardOutputMessagesGoToStandardError) {
    // Readable as a song, but refused by the converter for its wave number. It is the one failure
    // in the table that comes after both files have been loaded.
    const bytes refused_song =
        build_song({.tracks = {{.wave = 5, .quant = 1}},
                    .events = {{.time = 0, .note = 60, .on = 1}, {.time = 120, .note = 60}}});
    struct failure_case {
        const char* what;
        file_set files;
        std::string message;
        int status;
    };
    const failure_case cases[] = {
        {"no waveset",
         {{"song.mus", example_song()}},
         "Could not open waves.wst: No such file or directory\n",
         11},
        {"no song",
         {{"waves.wst", example_waveset()}},
         "Could not open song.mus: No such file or directory\n",
         1},
        {"a refused song",
         {{"waves.wst", example_waveset()}, {"song.mus", refused_song}},
         "Could not convert song.mus: track 0 uses wave 5 but the waveset has 2 waves\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        for (const auto& [name, content] : c.files) write_file(dir / name, content);
        // Started directly and not through program_run, which treats text on standard error as a
        // failure. The statuses 11, 1 and 2 are the same as when the messages go to standard
        // output.
        const run_result result =
            run_program(ddm2it_path(), {"song.mus", "-"}, {.working_directory = dir.path()});
        EXPECT_EQ(result.output, "") << "nothing but a module goes to standard output";
        EXPECT_EQ(result.errors, c.message);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(contents_of(dir.path()), c.files);
    }
}

TEST(Conversion, ReplacesAnExistingOutputFile) {
    // The same set is later written to disk, so the old module is in place before the program
    // starts.
    file_set files = example_files();
    files["song.it"] = {'I', 'M', 'P', 'M', 1, 2, 3};  // an older module
    const program_run run(files, {"song.mus"});
    const expected_conversion want = expect_conversion("song.mus", example_song(), example_waveset());
    ASSERT_TRUE(want.module_file.has_value());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(read_file(run.dir / "song.it"), *want.module_file);
    // Compares the names as well, since a temporary file left beside the new module would not show
    // in the contents of song.it.
    EXPECT_EQ(files_in(run.dir.path()), (std::vector<std::string>{"song.it", "song.mus", "waves.wst"}));
}

TEST(Conversion, ARefusedSongWritesNothing) {
    // Track 0 plays wave 5 of a two-wave waveset.
    const bytes song_file =
        build_song({.tracks = {{.wave = 5, .quant = 1}},
                    .events = {{.time = 0, .note = 60, .on = 1}, {.time = 120, .note = 60}}});
    // With {"song.mus"} the refused run must not create song.it. With {"song.mus", "old.it"} the
    // existing file must keep its three bytes, which means that it is not emptied before the
    // conversion has succeeded.
    file_set files = {{"waves.wst", example_waveset()}, {"song.mus", song_file}, {"old.it", {7, 7, 7}}};
    for (const auto& args : std::vector<std::vector<std::string>>{{"song.mus"}, {"song.mus", "old.it"}}) {
        SCOPED_TRACE(args.back());
        const program_run run(files, args);
        EXPECT_EQ(run.result.output,
                  "Could not convert song.mus: track 0 uses wave 5 but the waveset has 2 waves\n");
        EXPECT_EQ(run.result.exit_status, 2);
        EXPECT_EQ(contents_of(run.dir.path()), files);
    }
}

// A waveset that shrinks after it is mapped, at a point the test controls:
// once the program opens the song, a pipe, which it reads after the waveset.
// The bytes it lost read as zeros, and the run fails as for a waveset that
// cannot be read, before anything made from them is put in place.
// The module's file is made whole in memory when its points fit one piece
// of the file's writing, and its points are made as it is written when they
// do not: both ways are tried.
bytes waveset_of_points(std::size_t points) {
    // The parentheses in bytes(points, 0x90) matter: they make `points` copies of one value, while
    // braces would make a list of two numbers. The second wave is there because example_song()
    // also plays wave 1.
    return build_waveset({.waves = {{.name = "long", .data = bytes(points, 0x90), .loop_length = 1000},
                                    {.name = "square", .data = {255, 255, 0, 0}, .loop_length = 4}}});
}

// 4 << 20 is 4,194,304, so this comes to 4,494,304 points, well past 4 MiB. It must stay above the
// size of one piece in the writer, or the cases that use it would repeat the in-memory way.
constexpr std::size_t points_past_one_piece = (std::size_t{4} << 20) + 300'000;

// The pipe puts the events in a fixed order: the program opens it and waits for the song, the
// feeder cuts the waveset to nothing, and only then does the song arrive. No case depends on
// guessed delays.
TEST(Conversion, AWavesetThatShrinksWhileItIsReadWritesNothing) {
    const bytes old_module = {'I', 'M', 'P', 'M', 1, 2, 3};
    struct shrink_case {
        const char* what;
        std::vector<std::string> args;
        // Small enough for the module to be made in one go; the cases named "past one piece"
        // replace it.
        std::size_t points = 300'000;
    };
    const shrink_case cases[] = {
        {"the module", {"-q", "song.pipe", "song.it"}},
        {"the module, its points past one piece", {"-q", "song.pipe", "song.it"}, points_past_one_piece},
        {"the waves of -e", {"-q", "-e", "exported", "song.pipe", "song.it"}},
        {"a batch", {"-b", "song.pipe"}},
        {"a batch, its points past one piece", {"-b", "song.pipe"}, points_past_one_piece},
    };
    for (const shrink_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes waves_file = waveset_of_points(c.points);
        scratch_directory dir;
        write_file(dir / "waves.wst", waves_file);
        write_file(dir / "song.it", old_module);
        // Made by the test itself, as write_file() and a file_set deal in plain files. The song
        // must be a pipe here: a regular file would be read without waiting for the feeder.
        ASSERT_EQ(::mkfifo((dir / "song.pipe").c_str(), 0600), 0);
        // Has to run beside the program, because run_program() returns only when the program has
        // ended, and the program cannot end before it has been given its song.
        std::thread feeder([&dir] {
            int fd = -1;
            // A non-blocking open for writing fails as long as nobody has the pipe open for
            // reading, so the first success means that the program has reached its song. 4000
            // tries of 5 ms allow about 20 seconds before giving up.
            for (int tries = 0; tries < 4000 && fd < 0; ++tries) {
                fd = ::open((dir / "song.pipe").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // If the program never opened the pipe, the thread ends here, so that join() below
            // returns and the comparisons report the failure.
            if (fd < 0) return;
            // Must come before the song is written. The program is still waiting for those bytes,
            // so the waveset has lost its contents before any conversion can begin.
            fs::resize_file(dir / "waves.wst", 0);
            ::fcntl(fd, F_SETFL, 0);
            const bytes song_file = example_song();
            // The song is small, so one write on the descriptor, now blocking again, is expected
            // to take it whole. Closing the pipe afterwards gives the program the end of its
            // input.
            EXPECT_EQ(::write(fd, song_file.data(), song_file.size()),
                      static_cast<ssize_t>(song_file.size()));
            ::close(fd);
        });
        const run_result result = run_program(ddm2it_path(), c.args, {.working_directory = dir.path()});
        // Joined before anything is compared, and before `dir` goes out of scope, since the thread
        // holds a reference to it.
        feeder.join();
        // Touching a mapped page that lies past the new end of a file raises SIGBUS, which would
        // kill the program if it were not handled. A signal of 0 shows that the run ended by
        // itself.
        EXPECT_EQ(result.signal, 0);
        // A batch's line names the song the waveset failed.
        const std::string failed_song =
            c.args.front() == "-b" ? "Could not convert song.pipe: could" : "Could";
        // For a batch the line reads "Could not convert song.pipe: could not open waves.wst: ...",
        // otherwise it starts with "Could not open waves.wst: ...". The status is that of the
        // waveset in both forms.
        EXPECT_EQ(result.output, failed_song + " not open waves.wst: file shrank while it was read\n");
        EXPECT_EQ(result.exit_status, 11);
        // waves.wst is empty because the feeder emptied it, and song.pipe because contents_of()
        // does not read pipes. The old song.it must be intact, and no exported wave or temporary
        // file may appear.
        EXPECT_EQ(contents_of(dir.path()),
                  (file_set{{"waves.wst", {}}, {"song.it", old_module}, {"song.pipe", {}}}));
    }
}

// Compares both ways of writing with the module made by write_module(), one size on either side of
// the piece limit.
TEST(Conversion, ModulesWhosePointsFitOnePieceOrNotAreWrittenAlike) {
    for (const std::size_t points : {std::size_t{300'000}, points_past_one_piece}) {
        SCOPED_TRACE(points);
        const file_set files = {{"waves.wst", waveset_of_points(points)}, {"song.mus", example_song()}};
        const expected_conversion want = expect_conversion("song.mus", example_song(), files.at("waves.wst"));
        ASSERT_TRUE(want.module_file.has_value());
        // Confirms that the points really end up in the module, so the larger size does take the
        // file past one piece.
        ASSERT_GT(want.module_file->size(), points);
        const program_run run(files, {"-q", "song.mus"});
        EXPECT_EQ(run.result.exit_status, 0) << run.result.output;
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would try to print two vectors of
        // megabytes when they differ.
        EXPECT_TRUE(read_file(run.dir / "song.it") == *want.module_file);
    }
}

struct output_failure_case {
    const char* what;
    std::string output_path;
    std::string reason;  // empty: any system error text
};

// The song and the waveset are good, so each failure comes from the output path alone and gives
// status 3. Neither a missing directory nor a file in the place of one may be created or replaced
// to make the path work.
TEST(Conversion, OutputFailuresLeaveEverythingAsItWas) {
    const expected_conversion want = expect_conversion("song.mus", example_song(), example_waveset());
    ASSERT_TRUE(want.module_file.has_value());
    const output_failure_case cases[] = {
        {"missing directory", "missing/out.it", "No such file or directory"},
        {"parent is a regular file", "song.mus/out.it", "Not a directory"},
        {"output is a directory", "sub", "Is a directory"},
        {"a directory where not even root may create files", "/proc/out.it", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_set files = example_files();
        scratch_directory dir;
        for (const auto& [name, content] : files) write_file(dir / name, content);
        fs::create_directory(dir / "sub");
        const auto before = contents_of(dir.path());
        const run_result result =
            run_program(ddm2it_path(), {"song.mus", c.output_path}, {.working_directory = dir.path()});
        // The per-track lines come first because the song is converted before the output is
        // opened. The error line then names the output as typed.
        const std::string prefix = want.output + "Could not open " + c.output_path + ": ";
        EXPECT_EQ(result.output.substr(0, prefix.size()), prefix);
        if (!c.reason.empty()) {
            EXPECT_EQ(result.output, prefix + c.reason + "\n");
        }
        EXPECT_EQ(result.exit_status, 3);
        EXPECT_EQ(contents_of(dir.path()), before);
        // contents_of() would miss an empty directory created inside "sub", so the folder is
        // checked by itself.
        EXPECT_TRUE(fs::is_empty(dir / "sub"));
    }
}

TEST(Conversion, AWriteThatFailsKeepsTheExistingModule) {
    const expected_conversion want = expect_conversion("song.mus", example_song(), example_waveset());
    ASSERT_TRUE(want.module_file.has_value());
    // The limit of 100 bytes below has to fall inside the module. Should the example ever convert
    // to something smaller, this check fails instead of letting the test pass without a failed
    // write.
    ASSERT_GT(want.module_file->size(), 200u);
    file_set files = example_files();
    files["song.it"] = {'I', 'M', 'P', 'M', 'o', 'l', 'd'};
    run_options options;
    // Writing past a file size limit raises SIGXFSZ, which kills a program by default. program_run
    // requires a signal of 0, so the program must live on and report "File too large" itself.
    options.file_size_limit = 100;  // the module is larger: its write fails part of the way through
    const program_run run(files, {"song.mus"}, options);
    EXPECT_EQ(run.result.output, want.output + "Could not open song.it: File too large\n");
    EXPECT_EQ(run.result.exit_status, 3);
    EXPECT_EQ(contents_of(run.dir.path()), files) << "the old module survives and no temporary file is left";
}

TEST(Conversion, ReadOnlyDirectory) {
    // Run as root, the write would succeed and the test would fail for no fault of the program.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    scratch_directory dir;
    for (const auto& [name, content] : example_files()) write_file(dir / name, content);
    fs::create_directory(dir / "locked");
    // Must be written before the permissions are taken away, as a directory of mode 0555 accepts
    // no new entries.
    write_file(dir / "locked" / "song.it", bytes{'o', 'l', 'd'});
    // Neither the directory nor the file takes a write (a writable file would be written in place).
    fs::permissions(dir / "locked" / "song.it", fs::perms(0444));
    // Reading and searching stay allowed, so the checks at the end can still open the old module
    // and list the folder.
    fs::permissions(dir / "locked", fs::perms(0555));
    const run_result result =
        run_program(ddm2it_path(), {"song.mus", "locked/song.it"}, {.working_directory = dir.path()});
    const expected_conversion want = expect_conversion("song.mus", example_song(), example_waveset());
    EXPECT_EQ(result.output, want.output + "Could not open locked/song.it: Permission denied\n");
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(read_file(dir / "locked" / "song.it"), (bytes{'o', 'l', 'd'}));
    // The old module must be the only entry: no temporary file was left beside it.
    EXPECT_EQ(files_in(dir / "locked"), std::vector<std::string>{"song.it"});
}

TEST(Conversion, WritesToADevice) {
    // A device is written to directly and not replaced by a new file, so success prints the same
    // lines as an ordinary conversion.
    const program_run run(example_files(), {"song.mus", "/dev/null"});
    const expected_conversion want = expect_conversion("song.mus", example_song(), example_waveset());
    EXPECT_EQ(run.result.output, want.output);
    EXPECT_EQ(run.result.exit_status, want.status);
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    // Still a character device, so the program did not put a regular file in the place of
    // /dev/null, which a run with enough rights could have done.
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// Runs ddm2it in `directory` with standard output and standard error on a
// terminal; gives its exit status and what the terminal showed.
std::pair<int, std::string> run_on_terminal(const fs::path& directory, const std::vector<std::string>& args) {
    // Opens the controlling side of a pseudo-terminal. O_NOCTTY keeps it from becoming the
    // controlling terminal of the test process itself.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The other side can be opened only after it has been granted and unlocked. If the system
    // offers no terminal, the status of -1 makes the caller's comparison fail with this text as
    // what was shown.
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return {-1, "no terminal"};
    const int other = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    // The child gets the terminal side for both streams. The parent closes its own copy right
    // afterwards; if it stayed open, the reads below would go on waiting after the program has
    // ended.
    const pid_t child = start_program(ddm2it_path(), args, directory, {.output = other, .errors = other});
    ::close(other);
    std::string shown;
    char chunk[256];
    // Reads until the program is gone and only then waits for it. The other way round, a program
    // that fills the terminal's buffer would block in its write and never finish.
    for (ssize_t got; (got = ::read(terminal, chunk, sizeof chunk)) > 0;)  // EIO once the program has gone
        shown.append(chunk, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    // -1 stands for a program ended by a signal, which no exit status can be mistaken for.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown};
}

// A module is not written onto a terminal; anywhere else "-" writes it as before.
TEST(Conversion, NoModuleOnATerminal) {
    scratch_directory dir;
    write_tree(dir.path(), example_files());
    fs::create_directory(dir / "midi");
    // The -m file is part of the command line to show that the terminal is checked before any
    // output is written, not just before the module.
    const auto [status, shown] = run_on_terminal(dir.path(), {"-m", "midi/song.mid", "song.mus", "-"});
    // The line ends in "\r\n" because the terminal adds the carriage return; the program prints a
    // plain newline. Both streams share the terminal, so this test cannot tell which of them
    // carried the message.
    EXPECT_EQ(shown,
              "Could not write to standard output: it is a terminal (redirect it, or name an OUTPUT)\r\n");
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(fs::is_empty(dir / "midi")) << "nothing is written, not even the MIDI file";
    // A listing still goes to the terminal.
    const auto [listed, listing] = run_on_terminal(dir.path(), {"-s", "song.mus", "-"});
    EXPECT_EQ(listed, 0);
    // The listing has four lines, and each gains one carriage return on the terminal, hence the 4.
    EXPECT_EQ(listing.size(), example_listing.size() + 4) << listing;  // each line end shown as CR LF
}

// Without OUTPUT a song that is no regular file (a pipe, a device) has no place beside it for its
// module: nothing is read or written. With OUTPUT it converts as before.
TEST(Conversion, AnInputThatIsNotAFileNeedsAnOutput) {
    scratch_directory dir;
    write_tree(dir.path(), {{"waves.wst", example_waveset()}});
    // Nothing writes to this pipe during the first runs. A program that opened it in the ordinary
    // way would wait forever, so that the run ends at all shows that the song is not opened before
    // the refusal.
    ASSERT_EQ(::mkfifo((dir / "pipe.mus").c_str(), 0600), 0);
    // Covers a pipe that has a name in the directory as well as devices outside it. For /dev/null
    // a derived name would be /dev/null.it, far from the user's own files.
    for (const std::string input : {"pipe.mus", "/dev/stdin", "/dev/null"}) {
        SCOPED_TRACE(input);
        const run_result result = run_program(ddm2it_path(), {input}, {.working_directory = dir.path()});
        EXPECT_EQ(result.output, "Could not write the module of " + input +
                                     ": it is not a regular file, so an OUTPUT must be named\n");
        EXPECT_EQ(result.exit_status, 3);
    }
    // Only names are compared, which is enough to see that no module was made for any of the three
    // inputs.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"pipe.mus", "waves.wst"}));

    // Needs a thread of its own: the open for writing does not return until the program opens the
    // pipe, and run_program() does not return until the program has read the song.
    std::thread feeder(
        [&] { write_file(dir / "pipe.mus", example_song()); });  // opening waits for the reader
    const run_result named =
        run_program(ddm2it_path(), {"-q", "pipe.mus", "out.it"}, {.working_directory = dir.path()});
    feeder.join();
    EXPECT_EQ(named.output, "");
    EXPECT_EQ(named.exit_status, 0);
    // The module must equal that of the same bytes read from a regular file, so reading from a
    // pipe, whose size is not known beforehand, loses nothing.
    EXPECT_EQ(read_file(dir / "out.it"),
              *expect_conversion("pipe.mus", example_song(), example_waveset()).module_file);
}

TEST(Conversion, ManyTracksNeedLittleMemory) {
#ifdef DDM2IT_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    // A 4 MB song of a million tracks, of which only track 0 plays: the
    // conversion works in memory of the order of the file's size.
    constexpr std::int32_t track_count = 1'000'000;
    // The header is made to claim a million tracks while the settings of a single one are written.
    // The file does not match its header until the arrays are enlarged below.
    bytes song_file = build_song({.tracks = {{.wave = 0, .quant = 1}},
                                  .events = {{.time = 0, .note = 60, .on = 1}, {.time = 120, .note = 60}},
                                  .track_count_field = track_count});
    // The four track arrays of one entry each become arrays of a million.
    const auto arrays_start = song_file.begin() + 12;
    // Copied out before the erase, which invalidates iterators at and after that position. With
    // one track the four arrays are one byte each, so these four bytes are one setting per array.
    const bytes one_track(arrays_start, arrays_start + 4);
    song_file.erase(arrays_start, arrays_start + 4);
    bytes arrays;
    // Repeats each setting a million times before going on to the next, because the file keeps one
    // array per setting and not one record per track. The result is 4,000,000 bytes in place of 4,
    // and every track has the settings of track 0.
    for (const std::uint8_t setting : one_track) arrays.insert(arrays.end(), track_count, setting);
    song_file.insert(song_file.begin() + 12, arrays.begin(), arrays.end());

    // 256 << 20 is 268,435,456 bytes, or about 268 for each of the million tracks, with the
    // program itself and the files it has loaded counted in. A conversion that kept a few hundred
    // bytes per track would run out.
    const program_run run({{"waves.wst", example_waveset()}, {"song.mus", song_file}}, {"song.mus"},
                          {.address_space_limit = std::uint64_t{256} << 20});
    EXPECT_EQ(run.result.exit_status, 0);
    // Compares the first 46 characters: the whole line of track 0, which is 25 characters with its
    // line end, and the first 21 of track 1. Track 1 shows wave 0 as well, because the enlarged
    // arrays give it the same settings.
    EXPECT_EQ(run.result.output.substr(0, 46), "0: 0+1, ti=0 (sine) tm=1\n1: 1+0, ti=0 (sine) t");
    EXPECT_TRUE(fs::exists(run.dir / "song.it"));
}

}  // namespace
}  // namespace ddm2it::testing
