// Whole conversions of small songs, compared field by field with modules
// worked out by hand.
#include "convert/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/model_builders.h"

namespace ddm2it {
namespace {

using namespace testing;  // the record builders of support/model_builders.h

// Converts a song that should fit. A refusal is recorded with its reason but doesn't stop the
// test, and the caller then gets an empty module. Tests therefore assert a count before they index
// into the result.
module converted(std::string_view name, const song& source, const waveset& waves, std::string& console,
                 const conversion_options& options = {}) {
    // The lines are appended to the caller's string, so text that was there before stays in front
    // of them.
    result<module> outcome = convert_song(name, source, waves, options, append_lines_to(console));
    EXPECT_TRUE(outcome) << outcome.reason();
    return outcome ? std::move(*outcome) : module{};
}

// Checks the header fields. Only the name and speed differ between the songs that use it, so the
// other values are fixed here. Each stored count must also equal the size of its list, which makes
// a later check of the count alone enough to index that list.
void expect_header(const module& result, std::string_view name, std::int32_t speed) {
    EXPECT_EQ(text_of(result.song_name), name);
    EXPECT_EQ(result.global_volume, 128);
    EXPECT_EQ(result.initial_speed, speed);
    EXPECT_EQ(result.initial_tempo, 160);
    EXPECT_EQ(result.separation, 0);
    EXPECT_EQ(result.sample_count, static_cast<std::int32_t>(result.samples.size()));
    EXPECT_EQ(result.instrument_count, static_cast<std::int32_t>(result.instruments.size()));
    EXPECT_EQ(result.pattern_count, static_cast<std::int32_t>(result.patterns.size()));
    EXPECT_EQ(result.order_count, static_cast<std::int32_t>(result.orders.size()));
}

// The lists cover the channels the song uses, from channel 0 up. Channels past the end of a list
// must have pan 32 and volume 64, so empty lists demand these defaults on all 64.
void expect_channels(const module& result, const std::vector<std::uint8_t>& pans,
                     const std::vector<std::uint8_t>& volumes) {
    for (std::size_t c = 0; c < 64; ++c) {
        EXPECT_EQ(result.channel_pan[c], c < pans.size() ? pans[c] : 32) << c;
        EXPECT_EQ(result.channel_volume[c], c < volumes.size() ? volumes[c] : 64) << c;
    }
}

// Expects envelopes that change nothing: two nodes, the second at tick 100, with a constant 64 for
// volume and a constant 0 for panning and pitch. Whole envelopes are compared, so a field not set
// here must keep its default value too.
void expect_default_envelopes(const module_instrument& instrument) {
    envelope volume;
    volume.node_count = 2;
    volume.node_value = {64, 64};
    volume.node_tick[1] = 100;
    envelope flat = volume;
    // Only the values are cleared. The node count and ticks stay those of the volume envelope.
    flat.node_value = {};
    EXPECT_EQ(instrument.volume_envelope, volume);
    EXPECT_EQ(instrument.panning_envelope, flat);
    EXPECT_EQ(instrument.pitch_envelope, flat);
}

// Each of the 120 keys must play its own note with the same sample. Sample numbers in this table
// start at 1, so 1 means result.samples[0].
void expect_whole_keyboard(const module_instrument& instrument, std::int32_t sample) {
    for (std::size_t key = 0; key < 120; ++key) {
        EXPECT_EQ(instrument.keyboard_note[key], static_cast<std::int32_t>(key));
        EXPECT_EQ(instrument.keyboard_sample[key], sample);
    }
}

// The cells of a pattern of `channels` channels, all empty but `set`.
struct placed_cell {
    std::int32_t row;
    std::int32_t channel;
    cell value;
};
// Builds the expected cells of a 64-row pattern, stored row by row. With 2 channels, row 1 on
// channel 1 is cell 1 * 2 + 1 = 3. The index is not checked, so rows must be 0 to 63 and channels
// below `channels`. If a place is given twice, the later value wins.
std::vector<cell> cells_with(std::int32_t channels, const std::vector<placed_cell>& set) {
    std::vector<cell> cells(static_cast<std::size_t>(64 * channels));
    for (const placed_cell& one : set) {
        cells[static_cast<std::size_t>(one.row * channels + one.channel)] = one.value;
    }
    return cells;
}

// Times count from the first event: 1000, 1060, 1120 and 1180 fall on rows 0, 1, 2 and 3. The last
// event is on row 3, so the song's end is marked on row 2. The note-off on row 3 still stands in
// the pattern, after the rows that are played.
TEST(ConvertSong, TwoNoteMelodyWithVibrato) {
    wave lead = make_wave("lead", 4, 1, 2, 0);
    set_wave_data(lead, {0x80, 0xFF, 0x00, 0x7F});
    const waveset waves = make_waveset({make_wave("silence", 2), lead});
    // Speed 64 / 2 = 32: a row is 60 time units. Track 1 names wave 0, so its
    // quantisation does not count.
    const song source = make_song(
        {{1, 2, 100, 140}, {0, 50, 64, 64}},
        {note_on(1000, 0, 60, 1), note_on(1060, 0, 64), note_off(1120, 0, 60), note_off(1180, 0, 64)});
    // Text put in beforehand shows that the conversion adds to the console and does not replace
    // it.
    std::string console = "before\n";
    const module result = converted("melody.ddm", source, waves, console);

    // Track 0 gets 2 channels from channel 0 on, because its notes overlap. Track 1 has no events
    // and gets none, yet it still has its line, starting at the next free channel, 2.
    EXPECT_EQ(console,
              "before\n"
              "0: 0+2, ti=1 (lead) tm=1\n"
              "1: 2+0, ti=0 (silence) tm=0\n");
    expect_header(result, "melody.ddm", 32);
    // pan 32 + (40 >> 3), volume 240 / 4.
    expect_channels(result, {37, 37}, {60, 60});

    // The waveset has two waves but only "lead" is played, so only that one becomes a sample.
    ASSERT_EQ(result.sample_count, 1);
    const module_sample& sample = result.samples[0];
    EXPECT_EQ(text_of(sample.name), "lead");
    EXPECT_EQ(text_of(sample.file_name), "");
    // The loop adds 16 to the flags: the drum in the next test has no loop and gets 1.
    EXPECT_EQ(sample.flags, 17);
    EXPECT_EQ(sample.loop_begin, 1);
    // The loop begins at 1 and is 2 points long, so its end, 1 + 2 = 3, is the point after the
    // last one in the loop.
    EXPECT_EQ(sample.loop_end, 3);
    EXPECT_EQ(sample.length, 4);
    EXPECT_EQ(sample.c5_speed, 8259);
    EXPECT_EQ(sample.global_volume, 64);
    EXPECT_EQ(sample.default_volume, 64);
    EXPECT_EQ(sample.default_pan, 0);
    EXPECT_EQ(sample.data, (std::vector<std::uint8_t>{0x80, 0xFF, 0x00, 0x7F}));  // the wave's points, unsigned

    ASSERT_EQ(result.instrument_count, 1);
    const module_instrument& instrument = result.instruments[0];
    EXPECT_EQ(text_of(instrument.name), "lead");
    EXPECT_EQ(instrument.new_note_action, 0);
    EXPECT_EQ(instrument.global_volume, 128);
    EXPECT_EQ(instrument.default_pan, 128);
    EXPECT_EQ(instrument.pitch_pan_center, 60);
    expect_whole_keyboard(instrument, 1);
    expect_default_envelopes(instrument);

    ASSERT_EQ(result.pattern_count, 1);
    EXPECT_EQ(result.patterns[0].rows, 64);
    EXPECT_EQ(result.patterns[0].channels, 2);
    // The note in a cell is the event's note plus 35: 60 becomes 95 and 64 becomes 99. Channel 1
    // has no note until row 1, so it starts with a note-off. On row 2 the note-off of 60 and the
    // break share one cell.
    EXPECT_EQ(result.patterns[0].cells, cells_with(2, {
                                                          {0, 0, {95, 1, 0, 8, 0x56}},  // vibrato set up
                                                          {0, 1, {254, 0, 0, 0, 0}},    // silent start
                                                          {1, 0, {0, 0, 0, 8, 0}},      // vibrato goes on
                                                          {1, 1, {99, 1, 0, 0, 0}},
                                                          {2, 0, {254, 0, 0, 3, 0}},  // note-off, song end
                                                          {3, 1, {254, 0, 0, 0, 0}},
                                                      }));
    // The closing 255 counts as an order, so one pattern makes two orders.
    EXPECT_EQ(result.order_count, 2);
    EXPECT_EQ(result.orders, (std::vector<std::uint8_t>{0, 255}));
}

TEST(ConvertSong, DrumTrackWithoutNoteOffsEndingOnRow64) {
    const waveset waves = make_waveset({make_wave("drum", 11025, 0, 0, -700)});
    // Speed 64 (wave 0 does not count): a row is 120 time units, the drum
    // lasts 128 ticks, 2 rows. The chord needs two channels.
    const song source =
        make_song({{0, 9, 255, 0}}, {note_on(0, 0, 45), note_on(0, 0, 40), note_on(64 * 120, 0, 40, 0, 7)});
    std::string console;
    const module result = converted("drums", source, waves, console);

    EXPECT_EQ(console, "0: 0+2, ti=0 (drum) tm=2\n");
    expect_header(result, "drums", 64);
    // The track's last two numbers are 255 and 0. The pan is 32 + (-255 >> 3) = 32 - 32 = 0, as
    // the shift rounds down; rounding towards zero would give 1. The volume is 255 / 4 = 63.
    expect_channels(result, {0, 0}, {63, 63});

    ASSERT_EQ(result.sample_count, 1);
    const module_sample& sample = result.samples[0];
    EXPECT_EQ(sample.flags, 1);
    EXPECT_EQ(sample.loop_begin, 0);
    EXPECT_EQ(sample.loop_end, 0);
    EXPECT_EQ(sample.length, 11025);
    EXPECT_EQ(sample.c5_speed, 530);
    ASSERT_EQ(sample.data.size(), 11025u);
    EXPECT_EQ(sample.data[0], 0x00);  // the wave's points, unsigned: signed -128, 0 and 127
    EXPECT_EQ(sample.data[128], 0x80);
    EXPECT_EQ(sample.data[255], 0xFF);

    // One instrument: the fade-in has no envelope.
    ASSERT_EQ(result.instrument_count, 1);
    // This song has no note-offs and expects action 1. The melody, whose notes are ended by
    // note-offs, expects 0.
    EXPECT_EQ(result.instruments[0].new_note_action, 1);
    expect_whole_keyboard(result.instruments[0], 1);
    expect_default_envelopes(result.instruments[0]);

    // The pattern that only the last event reaches is dropped with its cells.
    ASSERT_EQ(result.pattern_count, 1);
    // Both notes of the chord start on row 0, so neither channel needs a note-off there. The third
    // note falls on row 64, the first row of the next pattern, so the break is on row 63 and that
    // note appears nowhere.
    EXPECT_EQ(result.patterns[0].cells, cells_with(2, {
                                                          {0, 0, {80, 1, 0, 0, 0}},
                                                          {0, 1, {75, 1, 0, 0, 0}},
                                                          {63, 0, {0, 0, 0, 3, 0}},
                                                      }));
    EXPECT_EQ(result.orders, (std::vector<std::uint8_t>{0, 255}));
}

// The name is cut to its first 25 characters. The speed is 64 / 8 = 8, from track 0 alone: track 1
// names wave 0, so its quantisation of 0 is passed over and nothing is divided by it.
TEST(ConvertSong, SongWithoutEventsGivesOneEmptyPattern) {
    const waveset waves = make_waveset({make_wave("only", 3)});
    const song source = make_song({{5, 8, 0, 0}, {0, 0, 7, 7}}, {});
    std::string console;
    const module result = converted("an empty song name longer than 25", source, waves, console);

    // Track 0 names a wave the waveset does not have: no name.
    EXPECT_EQ(console, "0: 0+0, ti=5 () tm=0\n1: 0+0, ti=0 (only) tm=0\n");
    expect_header(result, "an empty song name longer", 8);
    // No track has a channel, so the 7 and 7 of track 1 show up nowhere and the defaults stand on
    // all 64 channels.
    expect_channels(result, {}, {});
    EXPECT_EQ(result.sample_count, 0);
    EXPECT_EQ(result.instrument_count, 0);
    ASSERT_EQ(result.pattern_count, 1);
    EXPECT_EQ(result.patterns[0].rows, 64);
    EXPECT_EQ(result.patterns[0].channels, 0);
    EXPECT_TRUE(result.patterns[0].cells.empty());
    EXPECT_EQ(result.orders, (std::vector<std::uint8_t>{0, 255}));
}

// Time 5 is still within row 0, whose length is 120 time units. The break normally goes on the row
// before the last event, but there is none before row 0, so it goes on row 0 itself, in the same
// cell as the first note.
TEST(ConvertSong, SongOnRow0OnlyBreaksOnRow0) {
    const waveset waves = make_waveset({make_wave("w", 100, 0, 10)});
    const song source = make_song({{0}}, {note_on(0, 0, 60), note_on(5, 0, 62)});
    std::string console;
    const module result = converted("short", source, waves, console);
    EXPECT_EQ(console, "0: 0+2, ti=0 (w) tm=2\n");
    ASSERT_EQ(result.pattern_count, 1);
    EXPECT_EQ(result.patterns[0].cells, cells_with(2, {
                                                          {0, 0, {95, 1, 0, 3, 0}},
                                                          {0, 1, {97, 1, 0, 0, 0}},
                                                      }));
    EXPECT_EQ(result.orders, (std::vector<std::uint8_t>{0, 255}));
}

// The last event is on row 70, which is row 6 of the second pattern. The patterns have no
// channels, so no cell could hold a break, and both patterns stay in the order list.
TEST(ConvertSong, SongWithoutNoteOnsKeepsItsPatternsWithoutABreak) {
    const waveset waves = make_waveset({make_wave("w", 10)});
    const song source = make_song({{0}}, {note_off(0, 0, 60), note_off(70 * 120, 0, 60, 2)});
    std::string console;
    const module result = converted("offs", source, waves, console);
    EXPECT_EQ(console, "0: 0+0, ti=0 (w) tm=1\n");
    // Note-offs make samples and instruments, which no cell uses.
    EXPECT_EQ(result.sample_count, 1);
    ASSERT_EQ(result.instrument_count, 2);
    // The second note-off has pitch setting 2, which needs an instrument with a pitch envelope of
    // its own. The first has setting 0, hence two instruments for one wave.
    EXPECT_EQ(result.instruments[1].pitch_envelope.node_value[0], -4);
    ASSERT_EQ(result.pattern_count, 2);
    EXPECT_EQ(result.patterns[1].channels, 0);
    EXPECT_EQ(result.orders, (std::vector<std::uint8_t>{0, 1, 255}));
}

// A song that must be refused and the exact reason expected. `what` labels a failed check, and
// `options` may be left out when the case forces nothing.
struct refusal_case {
    const char* what;
    song source;
    waveset waves;
    std::string reason;
    conversion_options options = {};
};

// At speed 1 a row lasts 120 / 64 time units: row r begins at time
// ceil(r x 15 / 8).
std::uint32_t time_of_row_at_speed_1(std::int32_t row) {
    // Adding 7 before dividing by 8 rounds up. Row 40001 gives 600022 / 8 = 75002, while time
    // 75001 would still be on row 40000. The row must not be negative.
    return static_cast<std::uint32_t>((std::int64_t{row} * 15 + 7) / 8);
}

TEST(ConvertSong, SongsThatDoNotFitAreRefusedBeforeAnyOutput) {
    const waveset looped = make_waveset({make_wave("loop", 10, 0, 5)});
    std::vector<refusal_case> cases;

    // Two tracks with a chord of 40 notes each.
    std::vector<event_to_write> chords;
    // Notes struck at the same time can't share a channel, so the two tracks need 40 + 40 = 80.
    for (std::uint8_t track = 0; track < 2; ++track) {
        for (std::uint8_t note = 0; note < 40; ++note) chords.push_back(note_on(0, track, note));
    }
    cases.push_back(
        {"channels", make_song({{0}, {0}}, chords), looped, "it needs 80 channels, a module holds 64"});

    // 200 patterns of 200 rows hold 40000 rows; the last event's row is not
    // played.
    cases.push_back({"rows",
                     make_song({{0}}, {note_on(0, 0, 60), note_on(0, 0, 61), note_off(40001 * 120, 0, 60)}),
                     looped,
                     "the event at time 4800120 on track 0 falls on row 40001: the song needs 40001 rows, "
                     "a module holds 40000"});
    // Speed 1 comes from quantisation 64, which counts only on a track that names a wave other
    // than 0. That is why this waveset has a second wave.
    cases.push_back(
        {"rows at speed 1",
         make_song({{1, 64}}, {note_on(0, 0, 60), note_off(time_of_row_at_speed_1(40001), 0, 60)}),
         make_waveset({make_wave("a", 1), make_wave("b", 1)}),
         "the event at time 75002 on track 0 falls on row 40001: the song needs 40001 rows, "
         "a module holds 40000"});

    // Without a note-on there is no pattern break and every pattern an event
    // reaches stays: row 40000 is played too.
    cases.push_back({"rows without note-ons",
                     make_song({{0}}, {note_off(0, 0, 60), note_off(40000 * 120, 0, 60)}), looped,
                     "the event at time 4800000 on track 0 falls on row 40000: the song needs 40001 rows, "
                     "a module holds 40000"});

    // Forced rows per pattern allow 250 patterns of them.
    cases.push_back({"rows with 128 forced",
                     make_song({{0}}, {note_on(0, 0, 60), note_off(32001 * 120, 0, 60)}),
                     looped,
                     "the event at time 3840120 on track 0 falls on row 32001: the song needs 32001 rows, "
                     "a module holds 32000",
                     {128}});

    // Waves count from 0, so wave 9 is out of reach with 4 waves. The track needs an event for
    // this refusal: the song without events names a missing wave as well and is converted.
    cases.push_back(
        {"wave", make_song({{0}, {0}, {9}}, {note_on(0, 0, 60), note_on(0, 2, 60)}),
         make_waveset({make_wave("a", 1), make_wave("b", 1), make_wave("c", 1), make_wave("d", 1)}),
         "track 2 uses wave 9 but the waveset has 4 waves"});

    cases.push_back({"track", make_song({{0}}, {note_on(0, 3, 60)}), looped,
                     "the event at time 0 on track 3 has track 3 but the song has 1 track"});

    std::vector<wave> sounds;
    std::vector<track_to_write> tracks;
    std::vector<event_to_write> events;
    // 44 waves, each played with 3 pitch settings, give 44 * 3 = 132 instruments. Setting 1 is
    // left out because vibrato is written as a command in the cells, as in the melody, and needs
    // no instrument of its own.
    for (std::uint8_t index = 0; index < 44; ++index) {
        sounds.push_back(make_wave("w", 4, 0, 2));
        tracks.push_back({index});
        for (const std::uint8_t pitch : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}}) {
            events.push_back(note_on(0, index, 60, pitch));
        }
    }
    cases.push_back({"instruments", make_song(tracks, events), make_waveset(sounds),
                     "it needs 132 instruments, a module holds 128"});

    wave big;
    big.name = "big";
    // One such sample stays below 2 GiB, which is 2147483648 bytes, but two come to 3000000000.
    // That sum is also too large for a signed 32-bit number.
    big.length = 1500000000;  // only the length is read before the refusal
    cases.push_back({"sample bytes", make_song({{0}, {1}}, {note_on(0, 0, 60), note_on(0, 1, 60)}),
                     make_waveset({big, big}),
                     "its samples need 3000000000 bytes, a module file holds 2 GiB"});

    // Calls convert_song directly, since converted() takes a refusal for a failure. The text put
    // in beforehand must come back unchanged, which shows that nothing was written before the
    // refusal. The first song that is accepted ends the test, so the cases after it are not tried.
    for (const refusal_case& tested : cases) {
        std::string console = "before\n";
        const result<module> outcome =
            convert_song("refused", tested.source, tested.waves, tested.options, append_lines_to(console));
        ASSERT_FALSE(outcome) << tested.what;
        EXPECT_EQ(outcome.reason(), tested.reason) << tested.what;
        EXPECT_EQ(console, "before\n") << tested.what;
    }
}

// The song sits on both limits at once. The 64 notes of the chord fill the channels, and row 15999
// is row 63 of pattern 249, the last of 250.
TEST(ConvertSong, SixtyFourChannelsAnd250PatternsFit) {
    std::vector<event_to_write> events;
    for (std::uint8_t note = 0; note < 64; ++note) events.push_back(note_on(0, 0, note));
    events.push_back(note_off(15999 * 120, 0, 0));
    std::string console;
    // 250 patterns take forced rows per pattern; chosen ones stay within 200.
    const module result =
        converted("full", make_song({{0}}, events), make_waveset({make_wave("l", 10, 0, 5)}), console, {64});
    EXPECT_EQ(console, "0: 0+64, ti=0 (l) tm=1\n");
    ASSERT_EQ(result.pattern_count, 250);
    EXPECT_EQ(result.patterns[249].channels, 64);
    // 250 patterns and the closing 255.
    EXPECT_EQ(result.order_count, 251);
    EXPECT_EQ(result.orders[249], 249);
    EXPECT_EQ(result.orders[250], 255);
    // Row 62 on channel 0, at 64 cells to a row: the row before the last event. The note-off of
    // note 0 is one row further down, on the same channel.
    const cell& break_cell = result.patterns[249].cells[62 * 64];
    EXPECT_EQ(break_cell.command, 3);
    EXPECT_EQ(result.patterns[249].cells[63 * 64], (cell{254, 0, 0, 0, 0}));
}

TEST(ConvertSong, LastEventOnTheRowAfter250PatternsFits) {
    // Speed 64: a row is 120 time units, so the note-off lands on row 16000,
    // which opens a 251st pattern that the end of the song drops again.
    std::string console;
    const module result =
        converted("edge", make_song({{0}}, {note_on(0, 0, 60), note_off(16000 * 120, 0, 60)}),
                  make_waveset({make_wave("l", 10, 0, 5)}), console, {64});
    ASSERT_EQ(result.pattern_count, 250);
    EXPECT_EQ(result.order_count, 251);
    EXPECT_EQ(result.orders[250], 255);
    // The pattern has one channel, so the index of a cell is simply its row.
    EXPECT_EQ(result.patterns[249].cells[63].command, 3);  // row 15999, channel 0
    EXPECT_EQ(result.patterns[0].cells[0], (cell{95, 1, 0, 0, 0}));
}

// Every pattern of `result` has `rows` rows; song row r is row r mod rows of
// pattern r / rows.
const cell& cell_on(const module& result, std::int32_t rows, std::int32_t row, std::int32_t channel) {
    // With 65 rows to a pattern, song row 255 is row 60 of pattern 3. Both lookups use at(), so a
    // row or pattern that isn't there throws and fails the test. The returned cell belongs to
    // `result` and lasts no longer than it.
    const pattern& holder = result.patterns.at(static_cast<std::size_t>(row / rows));
    return holder.cells.at(static_cast<std::size_t>((row % rows) * holder.channels + channel));
}

TEST(ConvertSong, LongSongsGetTheFewestRowsPerPatternThatFit200Patterns) {
    // `patterns` is `last_row` divided by `rows`, rounded up: 12801 / 65 gives 197.
    struct length_case {
        std::int32_t last_row;
        std::int32_t patterns;
        std::int32_t rows;
    };
    // The song plays up to the row before its last event: 12800 rows fit 200
    // patterns of 64, 12801 need 65 (197 patterns), 16000 fit 200 of 80 (not
    // 79: 203), 40000 fit 200 of 200.
    const length_case cases[] = {{12800, 200, 64}, {12801, 197, 65}, {16000, 200, 80}, {40000, 200, 200}};
    // The tracks play wave 1, because a track on wave 0 could not set speed 1. Wave 0 is only
    // there to fill its place.
    const waveset waves = make_waveset({make_wave("a", 1), make_wave("loop", 10, 0, 5)});
    for (const length_case& tested : cases) {
        const song source = make_song({{1, 64}}, {note_on(0, 0, 60, 0, 8), note_on(5, 0, 62),
                                                  note_off(time_of_row_at_speed_1(tested.last_row), 0, 60)});
        std::string console;
        const module result = converted("long", source, waves, console);
        // Adds the case's last row to the message of each check that fails below.
        SCOPED_TRACE(tested.last_row);
        EXPECT_EQ(result.initial_speed, 1);
        ASSERT_EQ(result.pattern_count, tested.patterns);
        for (const pattern& made : result.patterns) {
            ASSERT_EQ(made.rows, tested.rows);
            ASSERT_EQ(made.channels, 2);
        }
        EXPECT_EQ(result.order_count, tested.patterns + 1);
        EXPECT_EQ(result.orders[static_cast<std::size_t>(tested.patterns - 1)], tested.patterns - 1);
        EXPECT_EQ(result.orders.back(), 255);
        // The fade-out's command and value on the note's row, its command
        // alone up to its 255th row; note 62 (struck 5 units in) on row 2.
        EXPECT_EQ(cell_on(result, tested.rows, 0, 0), (cell{95, 1, 0, 4, 0x01}));
        EXPECT_EQ(cell_on(result, tested.rows, 255, 0), (cell{0, 0, 0, 4, 0}));
        EXPECT_EQ(cell_on(result, tested.rows, 256, 0), cell{});
        EXPECT_EQ(cell_on(result, tested.rows, 2, 1), (cell{97, 1, 0, 0, 0}));
        EXPECT_EQ(cell_on(result, tested.rows, 0, 1), (cell{254, 0, 0, 0, 0}));
        // The break on the row before the last event, to row 0.
        EXPECT_EQ(cell_on(result, tested.rows, tested.last_row - 1, 0), (cell{0, 0, 0, 3, 0}));
    }
}

TEST(ConvertSong, ForcedRowsPerPatternHoldEverySong) {
    // 128 rows: the cells land on row / 128 and row mod 128, the break on the
    // row before the last event.
    const waveset waves = make_waveset({make_wave("loop", 10, 0, 5)});
    // Left to choose, the converter would take 64 rows and make 5 patterns of these 300 rows.
    // Forcing 128 makes 3.
    const song source =
        make_song({{0}}, {note_on(0, 0, 60), note_on(130 * 120, 0, 62, 0, 7), note_off(300 * 120, 0, 60)});
    std::string console;
    const module result = converted("forced", source, waves, console, {128});
    ASSERT_EQ(result.pattern_count, 3);
    for (const pattern& made : result.patterns) EXPECT_EQ(made.rows, 128);
    EXPECT_EQ(result.orders, (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(result.patterns[0].cells[0 * 2 + 0], (cell{95, 1, 0, 0, 0}));
    // Row 130 is row 2 of pattern 1, and with 2 channels its second cell is 2 * 2 + 1. The note's
    // value 7 asks for a fade-in, whose command value is 0x10 where the fade-out has 0x01.
    EXPECT_EQ(result.patterns[1].cells[2 * 2 + 1], (cell{97, 1, 1, 4, 0x10}));  // row 130
    EXPECT_EQ(result.patterns[2].cells[43 * 2 + 0], (cell{0, 0, 0, 3, 0}));     // row 299
    EXPECT_EQ(result.patterns[2].cells[44 * 2 + 0], (cell{254, 0, 0, 0, 0}));   // row 300

    // One row per pattern: a song of 250 rows fills 250 patterns.
    const song tiny = make_song({{0}}, {note_on(0, 0, 60), note_off(250 * 120, 0, 60)});
    const module rows_of_one = converted("one", tiny, waves, console, {1});
    ASSERT_EQ(rows_of_one.pattern_count, 250);
    EXPECT_EQ(rows_of_one.patterns[249].rows, 1);
    EXPECT_EQ(rows_of_one.patterns[249].cells[0], (cell{0, 0, 0, 3, 0}));
}

TEST(ConvertSong, RowsPerPatternOutsideTheFormatAreRefused) {
    const waveset waves = make_waveset({make_wave("loop", 10, 0, 5)});
    const song source = make_song({{0}}, {note_on(0, 0, 60)});
    std::string console;
    // The values just outside the range at the top and below it at the bottom. The song has a
    // single note on row 0, so the refusal comes from the forced number and not from the song's
    // length.
    for (const std::int32_t rows : {-1, 201}) {
        const result<module> outcome = convert_song("bad", source, waves, {rows}, append_lines_to(console));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.reason(), "a pattern holds 1 to 200 rows, not " + std::to_string(rows));
    }
    // Neither refusal may leave a line on the console.
    EXPECT_EQ(console, "");
}

}  // namespace
}  // namespace ddm2it
