// The -e option run through the program: the files it writes beside the
// module, its failures and how it stands with the other options.
#include "cli/wave_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "fixtures/field_builders.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;


// A waveset of two waves, one of them without a name, and a song of one note.
class WaveExportOption : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so both input files are written anew
    // and a test may rename them or leave output behind.
    void SetUp() override {
        waveset_to_write waves;
        // The slash in one name and the empty other name cover both forms of exported file name:
        // 00-lead_1.wav, with the slash replaced, and 01.wav, the number alone.
        waves.waves = {make_wave("lead/1", ramp(40, 3), 8, 16, 0), make_wave("", ramp(10, 5))};
        write_file(dir_ / "waves.wst", build_waveset(waves));
        song_to_write song;
        song.tracks = {make_track(0, 8, 128, 128)};
        song.events = {note_on(0, 0, 25), note_off(120, 0, 25)};
        write_file(dir_ / "song.mus", build_song(song));
    }

    // The program runs inside the scratch directory, so relative paths in args resolve there and
    // come back in its messages without a prefix that differs between machines.
    run_result run(std::vector<std::string> args) const {
        return run_program(ddm2it_path(), args, {.working_directory = dir_.path()});
    }

    scratch_directory dir_;
};

// Results of files_in are compared with this list as a whole, order included, so a stray or
// leftover file fails a test just as a missing one does.
const std::vector<std::string> exported = {"00-lead_1.wav", "01.wav", "waves.sf2"};

TEST_F(WaveExportOption, WritesTheWavesBesideAnUnchangedModule) {
    // The run without the option gives the baseline: its output and plain.it are what both
    // spellings of the option must reproduce exactly.
    const run_result plain = run({"song.mus", "plain.it"});
    ASSERT_EQ(plain.exit_status, 0);
    for (const char* option : {"-e", "--export-waves"}) {
        SCOPED_TRACE(option);
        // Without this, files left by the short option's round could hide a long option that
        // writes nothing.
        fs::remove_all(dir_ / "out");
        const run_result with = run({option, "out", "song.mus", "with.it"});
        EXPECT_EQ(with.exit_status, 0);
        EXPECT_EQ(with.output, plain.output);  // the same per-track lines
        EXPECT_EQ(read_file(dir_ / "with.it"), read_file(dir_ / "plain.it"));
        EXPECT_EQ(files_in(dir_ / "out"), exported);
    }
    // A second run replaces the files whole.
    const auto bank = read_file(dir_ / "out" / "waves.sf2");
    // This run also covers the form with an equals sign. It finds the earlier files in place,
    // which it may replace because they are RIFF files.
    EXPECT_EQ(run({"--export-waves=out", "song.mus", "with.it"}).exit_status, 0);
    EXPECT_EQ(read_file(dir_ / "out" / "waves.sf2"), bank);
    EXPECT_EQ(files_in(dir_ / "out"), exported);
}

TEST_F(WaveExportOption, WithListingWritesTheWavesAndNoModule) {
    const run_result listing = run({"-s", "song.mus"});
    // Neither deeper nor deeper/out exists yet, so the export has to create both levels.
    const run_result with = run({"-s", "-e", "deeper/out", "song.mus"});
    EXPECT_EQ(with.exit_status, 0);
    EXPECT_EQ(with.output, listing.output);
    EXPECT_EQ(files_in(dir_ / "deeper" / "out"), exported);
    EXPECT_FALSE(fs::exists(dir_ / "song.it"));
}

TEST_F(WaveExportOption, AFileThatCannotBeWrittenEndsTheRunBeforeTheModule) {
    struct failing_case {
        const char* name;
        std::vector<std::string> prepare_directories;  // made before the run
        bool directory_is_a_file;
        std::string message;
    };
    // Each case blocks a different step of the export: opening the directory, a wave's file, then
    // the bank. The system's part of the message comes from strerror, so the expected text follows
    // the platform's wording.
    const failing_case cases[] = {
        {"directory is a file",
         {},
         true,
         "Could not open out: " + std::string(std::strerror(ENOTDIR)) + "\n"},
        {"a wave's file is a directory",
         {"out/01.wav"},
         false,
         "Could not open out/01.wav: " + std::string(std::strerror(EISDIR)) + "\n"},
        {"the bank's file is a directory",
         {"out/waves.sf2"},
         false,
         "Could not open out/waves.sf2: " + std::string(std::strerror(EISDIR)) + "\n"},
    };
    for (const failing_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves out as a plain file and the others as a directory; remove_all
        // clears either one.
        fs::remove_all(dir_ / "out");
        fs::remove(dir_ / "song.it");
        // Creating out/01.wav as a directory creates out as well, so the export gets past its
        // directory and fails at that one file.
        for (const auto& d : c.prepare_directories) fs::create_directories(dir_ / d);
        if (c.directory_is_a_file) write_file(dir_ / "out", std::vector<std::uint8_t>{1});
        // With -q the output must be the failure message and nothing else, which lets the whole
        // text be compared.
        const run_result result = run({"-q", "-e", "out", "song.mus"});
        EXPECT_EQ(result.exit_status, status_output_failed);
        EXPECT_EQ(result.output, c.message);
        EXPECT_FALSE(fs::exists(dir_ / "song.it"));  // the waves come first
    }
}

TEST_F(WaveExportOption, NeverWritesOverAnInput) {
    // The song is named as the unnamed wave's file of an export into ".".
    fs::rename(dir_ / "song.mus", dir_ / "01.wav");
    const auto song = read_file(dir_ / "01.wav");
    // The input is given as 01.wav while the export arrives at ./01.wav, so the two must be
    // recognised as one file despite their different spelling.
    const run_result result = run({"-q", "-e", ".", "01.wav", "song.it"});
    EXPECT_EQ(result.exit_status, status_output_failed);
    EXPECT_EQ(result.output, "Could not open ./01.wav: it is the input file\n");
    EXPECT_EQ(read_file(dir_ / "01.wav"), song);
}

TEST_F(WaveExportOption, NeverReplacesTheModuleOrAFileThatIsNotRiff) {
    // No waves.sf2 exists before this run, so the clash has to be found from the module's output
    // name, not from a file already on disk.
    const run_result module = run({"-q", "-e", ".", "song.mus", "waves.sf2"});
    EXPECT_EQ(module.exit_status, status_output_failed);
    EXPECT_EQ(module.output, "Could not open ./waves.sf2: it is the module's output file\n");
    EXPECT_FALSE(fs::exists(dir_ / "waves.sf2"));

    fs::create_directories(dir_ / "out");
    const std::vector<std::uint8_t> notes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's'};
    write_file(dir_ / "out" / "01.wav", notes);
    const run_result other = run({"-q", "-e", "out", "song.mus"});
    EXPECT_EQ(other.exit_status, status_output_failed);
    EXPECT_EQ(other.output,
              "Could not open out/01.wav: it is not a WAV or SoundFont file (remove it to replace it)\n");
    EXPECT_EQ(read_file(dir_ / "out" / "01.wav"), notes);
}

TEST_F(WaveExportOption, CommandLineErrors) {
    const run_result missing = run({"song.mus", "-e"});
    EXPECT_EQ(missing.exit_status, status_usage);
    // Only the start is compared, so the usage text after it can change without touching this
    // test.
    EXPECT_TRUE(missing.output.starts_with("Error: option -e requires an argument.\n\nUsage: "))
        << missing.output;
    const run_result batch = run({"-b", "-e", "out", "song.mus"});
    EXPECT_EQ(batch.exit_status, status_usage);
    EXPECT_TRUE(batch.output.starts_with("Error: option -e does not work with -b.\n\nUsage: "))
        << batch.output;
    // Both command lines name song.mus, yet a usage error must end the run before a directory or
    // module is made.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "song.it"));
}

}  // namespace
}  // namespace ddm2it::testing
