// The -m option through the program: the MIDI file beside the module, read
// back by midicsv, a MIDI reader of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "fixtures/field_builders.h"
#include "input/song.h"
#include "support/run_program.h"

namespace ddm2it::testing {
namespace {

namespace fs = std::filesystem;
using fixtures::files_in;
using fixtures::read_file;
using lines = std::vector<std::string>;

// Each test starts the converter as a separate process in a scratch directory of its own and
// judges it by exit status, printed text and the files left behind. The valid cases are decoded by
// midicsv_tracks() and compared with records built here, or compared byte for byte with another
// run's file. The tests share no state but this path, which is fixed at compile time, so the
// example song and waveset are found whatever directory the tests start in.
const fs::path examples = fs::path(DDM2IT_SOURCE_DIR) / "examples";

// The program of that name on the PATH.
std::string on_path(const std::string& name) {
    // PATH may be unset, and a string made from a null pointer is undefined behaviour, so an unset
    // PATH is read as an empty one and the search simply finds nothing.
    std::istringstream directories(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const fs::path candidate = fs::path(directory) / name;
        // An empty PATH entry is skipped, or the candidate would be the bare name, looked up in
        // the current directory.
        if (!directory.empty() && fs::exists(candidate)) return candidate.string();
    }
    // ADD_FAILURE() marks the test failed but goes on, since a fatal assertion cannot be used in a
    // function that returns a value. The bare name is returned to give the caller something to
    // run.
    ADD_FAILURE() << name << " is not installed (scripts/test.sh installs it)";
    return name;
}

// midicsv's records of a MIDI file by track, each record as its fields after
// the track number joined by spaces: "960 Note_on_c 0 64 127".
std::vector<lines> midicsv_tracks(const fs::path& midi_file, std::string& header) {
    // As this function returns a value, a failing midicsv is only recorded here and the parsing
    // goes on with whatever it printed. Callers that index the result therefore check its size
    // first.
    const run_result run = run_program(on_path("midicsv"), {midi_file.string()});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    std::vector<lines> tracks;
    std::istringstream records(run.output);
    for (std::string record; std::getline(records, record);) {
        std::vector<std::string> fields;
        std::istringstream in(record);
        for (std::string field; std::getline(in, field, ',');) {
            // midicsv separates fields by a comma and a space, so the leading blank is dropped.
            // Each field must hold something other than blanks, or find_first_not_of() gives npos
            // and substr() throws. The split ignores quotes: a track name with a comma in it would
            // come back with a space in its place.
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        }
        const auto track = static_cast<std::size_t>(std::stoul(fields.at(0)));
        std::string joined;
        for (std::size_t i = 1; i < fields.size(); ++i) joined += (i > 1 ? " " : "") + fields[i];
        // Track 0 is midicsv's number for records about the whole file, not for a track. Only the
        // header is kept from them, and `header` stays as the caller left it when there is none.
        if (track == 0) {
            if (fields.at(2) == "Header") header = joined;
            continue;
        }
        // Tracks count from 1 in midicsv's output and from 0 in the result. The resize comes
        // before the Start_track test, so a track with no other record still counts as one.
        // End_track is kept, which lets the tests check the tick at which a track ends.
        if (tracks.size() < track) tracks.resize(track);
        if (fields.at(2) != "Start_track") tracks[track - 1].push_back(joined);
    }
    return tracks;
}

// The notes a track of the song should have in the MIDI file, worked out from
// the song's events: each at its time from the song's first event, note + 35,
// and on a track without note-offs a note-off one tick after each note-on.
// (The example has no note struck again while it sounds, so every note-off of
// the song pairs with the note-on before it.)
lines expected_notes(const song& source, int track, int channel) {
    // Only the first event_count events belong to the song here; entries after them in the array
    // are left out.
    const auto events = std::span(source.events).first(static_cast<std::size_t>(source.event_count));
    // A track counts as one without note-offs when none of its events has `on` equal to 0. This is
    // settled over the whole song before any note is made, as a single note-off anywhere changes
    // how all the track's notes end.
    const bool drums = std::none_of(events.begin(), events.end(),
                                    [&](const note_event& e) { return e.track == track && e.on == 0; });
    std::vector<std::tuple<std::uint32_t, bool, int>> notes;  // tick, on, MIDI note
    for (const note_event& e : events) {
        if (e.track != track) continue;
        // Time zero is the song's first event on whichever track, so a track that enters later
        // keeps its rest: with a first event at 480, one at 600 lands on tick 120. This relies on
        // the first event being the earliest, as the tick is unsigned.
        const std::uint32_t tick = e.time - events.front().time;
        notes.emplace_back(tick, e.on != 0, e.note + 35);
        if (drums) notes.emplace_back(tick + 1, false, e.note + 35);
    }
    // By tick, note-offs first; the song's own order otherwise.
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
        // False sorts before true, so at equal ticks the note-offs lead. Two drum notes struck
        // together at tick 10 are collected as on 10, off 11, on 10, off 11 and come out as on 10,
        // on 10, off 11, off 11. The stable sort keeps the notes of a chord in the song's order.
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    lines result;
    for (const auto& [tick, on, note] : notes) {
        // The last field is the velocity: the same 127 for every note-on and 64 for every
        // note-off, whatever the song's event holds.
        result.push_back(std::to_string(tick) + (on ? " Note_on_c " : " Note_off_c ") +
                         std::to_string(channel) + " " + std::to_string(note) + (on ? " 127" : " 64"));
    }
    return result;
}

TEST(MidiExport, TheExamplesMidiFileHoldsEveryNoteOfTheSong) {
    scratch_directory scratch;
    // The options name absolute paths here, while the second run uses a bare module name in the
    // scratch directory. The printed text is later compared whole, so it may not depend on the
    // module's path.
    const run_result run = run_program(
        ddm2it_path(), {"-w", (examples / "waves.wst").string(), "-m", (scratch / "demo.mid").string(),
                        (examples / "demo.mus").string(), (scratch / "demo.it").string()});
    ASSERT_EQ(run.exit_status, 0) << run.output;

    // The module and the per-track lines are those of a run without -m.
    const run_result plain =
        run_program(ddm2it_path(),
                    {"-w", (examples / "waves.wst").string(), (examples / "demo.mus").string(), "plain.it"},
                    {.working_directory = scratch.path()});
    ASSERT_EQ(plain.exit_status, 0) << plain.output;
    EXPECT_EQ(run.output, plain.output);
    EXPECT_EQ(read_file(scratch / "demo.it"), read_file(scratch / "plain.it"));

    // The expected notes come from the song as the program's own reader sees it, so this test
    // checks the MIDI export and not the reading of songs.
    const auto source = read_song(read_file(examples / "demo.mus"));
    ASSERT_TRUE(source) << source.reason();
    std::string header;
    const std::vector<lines> tracks = midicsv_tracks(scratch / "demo.mid", header);
    // Format 1, the tempo track and the six tracks of the song, 120 ticks a quarter note.
    EXPECT_EQ(header, "0 Header 1 7 120");
    // The code below indexes tracks 0 to 6, so a wrong count has to end the test here. The tempo
    // is in microseconds a quarter note: 1000000 is one second, and with 120 ticks to the quarter
    // a tick is 1/120 s, hence 24 * 120 = 2880.
    ASSERT_EQ(tracks.size(), 7u);
    // The song lasts 24 seconds: 2880 ticks of 1/120 s from its first event to its last.
    EXPECT_EQ(tracks[0], (lines{"0 Tempo 1000000", "2880 End_track"}));

    // Name, program (the wave index), volume (left + right) / 2 (at most 127) and pan
    // 64 + (right - left) / 4 of each track, from the example's settings.
    const struct {
        const char* name;
        // For the square track, 80 left and 112 right give volume 96 and pan 64 + 8 = 72; for the
        // triangle, whose left side is louder, the pan falls to 64 - 16 = 48.
        int wave, volume, pan;
    } settings[] = {
        {"square", 1, (80 + 112) / 2, 64 + 32 / 4},
        {"triangle", 3, (120 + 56) / 2, 64 - 64 / 4},
        {"saw bass", 2, (124 + 124) / 2, 64},
        {"sine", 0, (40 + 120) / 2, 64 + 80 / 4},
        {"kick", 5, 127, 64},
        {"noise burst", 4, (64 + 80) / 2, 64 + 16 / 4},
    };
    for (int t = 0; t < 6; ++t) {
        // Track 0 of the file holds the tempo, so song track t is file track t + 1. Its channel is
        // t.
        const auto& track = tracks[static_cast<std::size_t>(t) + 1];
        const auto& s = settings[t];
        const std::string ch = std::to_string(t);
        lines expected{"0 Title_t \"" + std::string(s.name) + "\"",
                       "0 Program_c " + ch + " " + std::to_string(s.wave),
                       "0 Control_c " + ch + " 7 " + std::to_string(s.volume),
                       "0 Control_c " + ch + " 10 " + std::to_string(s.pan)};
        const lines notes = expected_notes(*source, t, t);
        // Without this, a track for which no notes were worked out would match a file track that
        // lacks them too.
        EXPECT_FALSE(notes.empty());
        expected.insert(expected.end(), notes.begin(), notes.end());
        // Every track ends at the song's last tick, even one whose own last note comes earlier.
        // The comparison is of the whole list, so an extra record or another order of the settings
        // at tick 0 fails as well.
        expected.push_back("2880 End_track");
        EXPECT_EQ(track, expected) << "song track " << t;
    }
}

TEST(MidiExport, ListingModeWritesTheMidiFileAndNoModule) {
    scratch_directory scratch;
    // An earlier MIDI file is replaced.
    fixtures::write_file(scratch / "demo.mid", std::vector<std::uint8_t>{'M', 'T', 'h', 'd', 0, 0});
    // Both runs get the same song and waveset paths, so their listings can be compared as text.
    const std::vector<std::string> song_args = {"-w", (examples / "waves.wst").string(),
                                                (examples / "demo.mus").string()};
    std::vector<std::string> args = {"-s", "--midi", "demo.mid"};
    args.insert(args.end(), song_args.begin(), song_args.end());
    const run_result run = run_program(ddm2it_path(), args, {.working_directory = scratch.path()});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    std::vector<std::string> listing_args = {"-s"};
    listing_args.insert(listing_args.end(), song_args.begin(), song_args.end());
    EXPECT_EQ(run.output, run_program(ddm2it_path(), listing_args).output);
    EXPECT_EQ(files_in(scratch.path()), (std::vector<std::string>{"demo.mid"}));
    std::string header;
    // The call fills `header` for the check after it. Seven tracks also show that the six-byte
    // file placed there before is gone.
    EXPECT_EQ(midicsv_tracks(scratch / "demo.mid", header).size(), 7u);
    EXPECT_EQ(header, "0 Header 1 7 120");
}

TEST(MidiExport, AMidiFileThatCannotBeWrittenEndsWithStatus3) {
    scratch_directory scratch;
    const std::string song_path = (examples / "demo.mus").string();
    const std::vector<std::uint8_t> notes = {'k', 'e', 'e', 'p', '\n'};
    fixtures::write_file(scratch / "notes.txt", notes);
    const struct {
        std::string midi_path;
        std::string reason;
    } cases[] = {
        {(scratch / "missing" / "demo.mid").string(), "No such file or directory"},
        {(examples / "waves.wst").string(), "it is the input file"},
        {(scratch / "notes.txt").string(), "it is not a MIDI file (remove it to replace it)"},
        {song_path, "it is the input file"},
    };
    // Each case also names a module, demo.it, which must not appear: a refused MIDI path stops the
    // conversion before the module is written. The text is matched at its end only, since other
    // lines may come before the error.
    for (const auto& c : cases) {
        const run_result run = run_program(
            ddm2it_path(), {"-w", (examples / "waves.wst").string(), "-m", c.midi_path, song_path, "demo.it"},
            {.working_directory = scratch.path()});
        EXPECT_EQ(run.exit_status, 3) << c.midi_path;
        EXPECT_TRUE(run.output.ends_with("Could not open " + c.midi_path + ": " + c.reason + "\n"))
            << run.output;
    }
    // Nothing else was written, and the file that is not a MIDI file is as it was.
    EXPECT_EQ(files_in(scratch.path()), (std::vector<std::string>{"notes.txt"}));
    EXPECT_EQ(read_file(scratch / "notes.txt"), notes);
}

// A song of 65 notes sounding at once on a looped wave: more channels than a
// module holds.
std::vector<std::uint8_t> song_of_65_channels() {
    fixtures::song_to_write song_fields;
    song_fields.tracks = {fixtures::make_track(0, 1, 128, 128)};
    // The 65 notes differ in pitch and all last from time 0 to 120, so none can take over the
    // channel of another.
    for (std::uint8_t n = 0; n < 65; ++n) {
        song_fields.events.push_back(fixtures::note_on(0, 0, n));
        song_fields.events.push_back(fixtures::note_off(120, 0, n));
    }
    return fixtures::build_song(song_fields);
}

std::vector<std::uint8_t> looped_waveset() {
    fixtures::waveset_to_write waveset_fields;
    // The loop keeps the wave sounding until the note-off; a wave of four samples played once
    // would be over almost at once.
    waveset_fields.waves = {fixtures::make_wave("loop", {128, 255, 128, 0}, 0, 4)};
    return fixtures::build_waveset(waveset_fields);
}

TEST(MidiExport, ASongThatDoesNotFitAModuleStillGetsItsMidiFile) {
    scratch_directory scratch;
    fixtures::write_file(scratch / "wide.mus", song_of_65_channels());
    fixtures::write_file(scratch / "waves.wst", looped_waveset());
    // No -w is given, so the program has to find waves.wst beside the song by itself.
    const run_result run =
        run_program(ddm2it_path(), {"-m", "wide.mid", "wide.mus"}, {.working_directory = scratch.path()});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.output, "Could not convert wide.mus: it needs 65 channels, a module holds 64\n");
    EXPECT_EQ(files_in(scratch.path()), (std::vector<std::string>{"waves.wst", "wide.mid", "wide.mus"}));
    std::string header;
    const std::vector<lines> tracks = midicsv_tracks(scratch / "wide.mid", header);
    // One tempo track and one song track: notes sounding together share a MIDI channel, so the
    // limit that stops the module does not apply to this file.
    ASSERT_EQ(tracks.size(), 2u);
    // The prefix pins both tick 0 and channel 0.
    EXPECT_EQ(std::count_if(tracks[1].begin(), tracks[1].end(),
                            [](const std::string& r) { return r.starts_with("0 Note_on_c 0 "); }),
              65);
}

TEST(MidiExport, RefusedMidiPaths) {
    scratch_directory scratch;
    fixtures::write_file(scratch / "song.mus", read_file(examples / "demo.mus"));
    fixtures::write_file(scratch / "waves.wst", read_file(examples / "waves.wst"));
    // The first case names no module, so the clash is with the name derived from the song,
    // song.it. The next two spell out.it in other ways, which a plain comparison of the path
    // strings would miss, and the message repeats the path as it was typed. Input files are
    // protected in listing mode too. Errors in the options themselves end with 255 instead of 3.
    const struct {
        std::vector<std::string> args;
        std::string output;
        int status;
    } cases[] = {
        {{"-m", "song.it", "song.mus"}, "Could not open song.it: it is the module's output file\n", 3},
        {{"-m", "./out.it", "song.mus", "out.it"},
         "Could not open ./out.it: it is the module's output file\n",
         3},
        {{"-m", (scratch / "out.it").string(), "song.mus", "out.it"},
         "Could not open " + (scratch / "out.it").string() + ": it is the module's output file\n",
         3},
        {{"-m", "waves.wst", "song.mus"}, "Could not open waves.wst: it is the input file\n", 3},
        {{"-s", "-m", "song.mus", "song.mus"}, "Could not open song.mus: it is the input file\n", 3},
        {{"-m", "-", "song.mus"}, "Error: option -m cannot write to standard output\n\n", 255},
        {{"song.mus", "-m"}, "Error: option -m requires an argument.\n\n", 255},
    };
    for (const auto& c : cases) {
        const run_result run = run_program(ddm2it_path(), c.args, {.working_directory = scratch.path()});
        EXPECT_EQ(run.exit_status, c.status) << c.args[1];
        // Only the start is compared, as more text may follow the error.
        EXPECT_TRUE(run.output.starts_with(c.output)) << run.output;
        // Checked after every case and not once at the end, so a stray file is blamed on the
        // arguments that made it.
        EXPECT_EQ(files_in(scratch.path()), (std::vector<std::string>{"song.mus", "waves.wst"}))
            << c.args[1];
    }
}

TEST(MidiExport, BatchModeWritesOneMidiFilePerSongIntoTheDirectory) {
    scratch_directory scratch;
    for (const char* folder : {"a", "b"}) {
        fs::create_directory(scratch / folder);
        fixtures::write_file(scratch / folder / "waves.wst", read_file(examples / "waves.wst"));
    }
    fixtures::write_file(scratch / "a" / "demo.mus", read_file(examples / "demo.mus"));
    // The same song under another name, so one single conversion can serve as the reference for
    // both MIDI files of the batch.
    fixtures::write_file(scratch / "b" / "tune.mus", read_file(examples / "demo.mus"));
    fixtures::write_file(scratch / "b" / "demo.mus", read_file(examples / "demo.mus"));

    const run_result batch =
        run_program(ddm2it_path(), {"-b", "-j", "2", "--midi", "midi", "a/demo.mus", "b/tune.mus"},
                    {.working_directory = scratch.path()});
    ASSERT_EQ(batch.exit_status, 0) << batch.output;
    EXPECT_EQ(files_in(scratch / "midi"), (std::vector<std::string>{"demo.mid", "tune.mid"}));
    // Modules still go beside their songs while the MIDI files are gathered in one directory.
    // b/demo.mus was not named in this batch and so has no module; it is there for the clash
    // below.
    EXPECT_EQ(files_in(scratch / "b"),
              (std::vector<std::string>{"demo.mus", "tune.it", "tune.mus", "waves.wst"}));
    // Each file is the one a single conversion writes.
    const run_result single =
        run_program(ddm2it_path(), {"-m", "single.mid", "demo.mus"}, {.working_directory = scratch / "a"});
    ASSERT_EQ(single.exit_status, 0) << single.output;
    EXPECT_EQ(read_file(scratch / "midi" / "demo.mid"), read_file(scratch / "a" / "single.mid"));
    EXPECT_EQ(read_file(scratch / "midi" / "tune.mid"), read_file(scratch / "a" / "single.mid"));

    // Listing writes them too; two songs of one name would share a MIDI file.
    const run_result listing = run_program(ddm2it_path(), {"-b", "-s", "-m", "listed", "a/demo.mus"},
                                           {.working_directory = scratch.path()});
    EXPECT_EQ(listing.exit_status, 0) << listing.output;
    EXPECT_TRUE(listing.output.starts_with("==> a/demo.mus <==\n")) << listing.output;
    EXPECT_EQ(read_file(scratch / "listed" / "demo.mid"), read_file(scratch / "a" / "single.mid"));
    // The two modules would lie in different folders, but both MIDI names come from the song's
    // name alone and meet in clash/demo.mid.
    const run_result clash = run_program(ddm2it_path(), {"-b", "-m", "clash", "a/demo.mus", "b/demo.mus"},
                                         {.working_directory = scratch.path()});
    EXPECT_EQ(clash.exit_status, 255);
    EXPECT_TRUE(clash.output.starts_with(
        "Error: a/demo.mus and b/demo.mus would both be written to clash/demo.mid\n"))
        << clash.output;
    // The clash is found before any work starts, so not even the directory is made.
    EXPECT_FALSE(fs::exists(scratch / "clash"));
}

}  // namespace
}  // namespace ddm2it::testing
