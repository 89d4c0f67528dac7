// Note placement, run on plans made for the test.
#include "convert/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "convert/effects.h"
#include "convert/instrument_key.h"
#include "convert/plan.h"
#include "convert/timing.h"
#include "support/model_builders.h"

namespace ddm2it {
namespace {

using namespace testing;  // the record builders of support/model_builders.h

// These tests build small songs and wavesets, make a conversion plan for them, run place_events
// and check the module it fills, cell by cell. The first group states the expected cells by hand,
// one rule of channel choice, effects, numbering or patterns per test. The two random tests
// compare place_events with place_plainly, a slow reference that follows the same rules row by
// row. Songs list their events in time order, and time maps to rows through the plan's speed. A
// cell is written as note, instrument, volume, command and command value; note 254 is a cut.
struct placed {
    module result;
    std::int32_t last_row = -1;
    conversion_plan plan;

    // Takes a row counted from the start of the song. The split by 64 fits plans with 64-row
    // patterns: row 138 is row 10 of pattern 2. Both lookups use vector::at, so a row for which no
    // pattern was made throws and fails the test instead of reading past the end.
    const cell& at(std::int32_t row, std::int32_t channel) const {
        const pattern& holder = result.patterns.at(static_cast<std::size_t>(row / 64));
        return holder.cells.at(static_cast<std::size_t>((row % 64) * holder.channels + channel));
    }
};

// Builds the plan and runs place_events; `channels` replaces the counted
// channels of each track when given.
placed place(const song& source, const waveset& waves,
             const std::optional<std::vector<std::int32_t>>& channels = std::nullopt) {
    placed out;
    result<conversion_plan> plan = build_plan(source, waves, {});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function must return one. After a refused plan the caller gets last_row -1 and a module
    // without patterns.
    EXPECT_TRUE(plan) << plan.reason();
    if (!plan) return out;
    out.plan = std::move(*plan);
    if (channels) {
        // The counts have to be replaced before lay_out_channels, which brings the plan's channel
        // layout in line with them, and before new_module and place_events, which both read the
        // finished plan.
        out.plan.track_channels = *channels;
        lay_out_channels(out.plan);
    }
    out.result = new_module("test", out.plan, source);
    out.last_row = place_events(out.result, source, waves, out.plan);
    return out;
}

const waveset looped_waves = make_waveset({make_wave("loop", 100, 0, 50), make_wave("loop2", 100, 10, 50)});
const waveset two_row_waves = make_waveset({make_wave("two", 11025)});  // 2 rows at speed 64

// At speed 64 a row is 120 time units.
constexpr std::uint32_t row_time(std::uint32_t row) {
    // Row 3 starts at time 360. Times 0 to 119 all fall on row 0, so events at 0 and 50 share a
    // row.
    return row * 120;
}

TEST(PlaceEvents, NoteOnAndOffOnOneRowLeaveANoteCut) {
    const song source = make_song({{0}}, {note_on(0, 0, 60), note_off(50, 0, 60), note_on(row_time(1), 0, 62),
                                          note_off(row_time(2), 0, 62)});
    // The note-off at time 50 belongs to row 0 like the note-on, and the later event replaces the
    // whole cell: {95, 1} becomes {254, 0}. The struck note has still taken instrument number 1,
    // which note 62 then uses as well.
    const placed out = place(source, looped_waves);
    EXPECT_EQ(out.last_row, 2);
    EXPECT_EQ(out.at(0, 0), (cell{254, 0, 0, 0, 0}));
    EXPECT_EQ(out.at(1, 0), (cell{97, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(2, 0), (cell{254, 0, 0, 0, 0}));
}

TEST(PlaceEvents, NoteStruckTwiceOnOneRowTakesOneChannel) {
    const song source =
        make_song({{0}}, {note_on(0, 0, 60), note_on(10, 0, 60, 2), note_off(row_time(1), 0, 60)});
    // The strike at time 10 finds note 60 already held, so it goes to that channel and overwrites
    // the cell. Pitch effect 2 needs an envelope and so a second instrument. The first strike's
    // instrument is counted although no cell shows it any more.
    const placed out = place(source, looped_waves);
    ASSERT_EQ(out.plan.channel_total, 1);
    EXPECT_EQ(out.at(0, 0), (cell{95, 2, 0, 0, 0}));
    EXPECT_EQ(out.result.instrument_count, 2);
}

TEST(PlaceEvents, BusyTrackClaimsTheChannelWhoseNoteStartedFirst) {
    // The note-off makes the looped notes last until their note-offs.
    const song source =
        make_song({{0}}, {note_on(0, 0, 60), note_on(row_time(1), 0, 62), note_on(row_time(2), 0, 64),
                          note_on(row_time(3), 0, 65), note_off(row_time(4), 0, 65)});
    // With two channels, notes 60 and 62 take channels 0 and 1. On row 2 the starts are 0 and 1,
    // so note 64 takes channel 0. On row 3 they are 2 and 1, so note 65 takes channel 1.
    const placed out = place(source, looped_waves, std::vector<std::int32_t>{2});
    EXPECT_EQ(out.at(0, 0), (cell{95, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(1, 1), (cell{97, 1, 0, 0, 0}));
    // No note cut for the displaced notes.
    EXPECT_EQ(out.at(2, 0), (cell{99, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(2, 1), cell{});
    EXPECT_EQ(out.at(3, 1), (cell{100, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(3, 0), cell{});
}

TEST(PlaceEvents, OnEqualStartsTheLowestChannelIsClaimed) {
    const song source = make_song({{0}}, {note_on(0, 0, 64), note_on(0, 0, 60), note_on(row_time(1), 0, 67),
                                          note_off(row_time(2), 0, 67)});
    // Both channels have start row 0 when note 67 arrives, so the tie decides. The lower note, 60,
    // sits on channel 1, which means that a choice by note number would give a different result.
    const placed out = place(source, looped_waves, std::vector<std::int32_t>{2});
    EXPECT_EQ(out.at(0, 0).note, 99);
    EXPECT_EQ(out.at(0, 1).note, 95);
    EXPECT_EQ(out.at(1, 0).note, 102);
    EXPECT_EQ(out.at(1, 1).note, 0);
}

TEST(PlaceEvents, ClaimedChannelKeepsTheHandlerOfTheDisplacedNote) {
    const song source = make_song({{0}}, {note_on(0, 0, 60, 1), note_on(0, 0, 62),
                                          note_on(row_time(1), 0, 64), note_off(row_time(3), 0, 64)});
    // Note 64 has no effect of its own, so it takes over the handler left on channel 0. The
    // handler counts rows from the new note: row 1 gets the starting value 0x56 again and row 2
    // the continuing value 0.
    const placed out = place(source, looped_waves, std::vector<std::int32_t>{2});
    EXPECT_EQ(out.at(0, 0), (cell{95, 1, 0, 8, 0x56}));
    EXPECT_EQ(out.at(0, 1), (cell{97, 1, 0, 0, 0}));
    // The vibrato starts again with the new note.
    EXPECT_EQ(out.at(1, 0), (cell{99, 1, 0, 8, 0x56}));
    EXPECT_EQ(out.at(2, 0), (cell{0, 0, 0, 8, 0}));
    // The last event's row is not processed.
    EXPECT_EQ(out.at(3, 0), (cell{254, 0, 0, 0, 0}));
    EXPECT_EQ(out.at(1, 1), cell{});
}

TEST(PlaceEvents, NoteStruckAgainLongAfterItsEffectEndedStartsTheEffectAgain) {
    // The vibrato writes on rows 0 to 3 at speed 64; the note struck again on
    // row 10, without an effect of its own, keeps the channel's handler.
    const song source = make_song({{0}}, {note_on(0, 0, 60, 1), note_on(row_time(10), 0, 60),
                                          note_off(row_time(20), 0, 60)});
    // The wave is looped and the track has a note-off, so the channel is not released between the
    // strikes. That is why the handler is still there on row 10, long after it stopped writing.
    const placed out = place(source, looped_waves);
    ASSERT_EQ(out.plan.channel_total, 1);
    EXPECT_EQ(out.at(3, 0), (cell{0, 0, 0, 8, 0}));
    for (std::int32_t row = 4; row < 10; ++row) EXPECT_EQ(out.at(row, 0), cell{}) << row;
    EXPECT_EQ(out.at(10, 0), (cell{95, 1, 0, 8, 0x56}));
    for (std::int32_t row = 11; row <= 13; ++row) EXPECT_EQ(out.at(row, 0), (cell{0, 0, 0, 8, 0})) << row;
    for (std::int32_t row = 14; row < 20; ++row) EXPECT_EQ(out.at(row, 0), cell{}) << row;
}

TEST(PlaceEvents, NoteOnAFreeChannelHasNoHandlerOfAnEarlierNote) {
    const song source = make_song({{0}}, {note_on(0, 0, 60, 1), note_off(row_time(1), 0, 60),
                                          note_on(row_time(1), 0, 62), note_off(row_time(3), 0, 62)});
    // Events of one row are placed in song order: the note-off first frees the channel and drops
    // its vibrato, then note 62 overwrites the cut. Both notes use instrument 1, since vibrato is
    // written in the cells and adds no instrument.
    const placed out = place(source, looped_waves);
    EXPECT_EQ(out.at(1, 0), (cell{97, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(2, 0), cell{});
}

TEST(PlaceEvents, OneFinishedChannelIsReleasedPerNoteOn) {
    // Both notes last 2 rows; the note-on on row 3 releases channel 0 only,
    // so channel 1 stays busy and its vibrato goes on writing.
    const song source = make_song({{0}}, {note_on(0, 0, 60), note_on(0, 0, 61, 1),
                                          note_on(row_time(3), 0, 62), note_off(row_time(5), 0, 62)});
    const placed out = place(source, two_row_waves);
    ASSERT_EQ(out.plan.channel_total, 2);
    EXPECT_EQ(out.at(3, 0), (cell{97, 1, 0, 0, 0}));
    for (std::int32_t row = 1; row <= 3; ++row) EXPECT_EQ(out.at(row, 1), (cell{0, 0, 0, 8, 0})) << row;
    EXPECT_EQ(out.at(4, 1), cell{});  // 4 rows x 64 ticks: the command stops
}

TEST(PlaceEvents, ReleasedChannelKeepsItsNoteForTheNextStrike) {
    const song source = make_song({{0}}, {note_on(0, 0, 60), note_on(0, 0, 61), note_off(row_time(1), 0, 60),
                                          note_on(row_time(3), 0, 62), note_off(row_time(3), 0, 62),
                                          note_on(row_time(4), 0, 61), note_on(row_time(5), 0, 70)});
    // On row 3, note 62 first releases channel 1, whose note ended on row 2. Both channels are
    // then free and the lower one, channel 0, is taken. Its own note-off on the same row frees it
    // again, which leaves the choice on row 4 between two free channels.
    const placed out = place(source, two_row_waves);
    ASSERT_EQ(out.plan.channel_total, 2);
    EXPECT_EQ(out.at(1, 0), (cell{254, 0, 0, 0, 0}));
    EXPECT_EQ(out.at(3, 0), (cell{254, 0, 0, 0, 0}));
    // Channel 1 was released on row 3 still holding note 61; channel 0 is
    // free and lower, but note 61 goes back to channel 1.
    EXPECT_EQ(out.at(4, 1), (cell{96, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(4, 0), cell{});
}

TEST(PlaceEvents, NoteOffFindsTheChannelOfItsNoteOnly) {
    const song source = make_song(
        {{0}}, {note_on(0, 0, 60), note_on(0, 0, 0), note_off(row_time(1), 0, 61),
                note_off(row_time(1), 0, 0), note_off(row_time(2), 0, 0), note_off(row_time(3), 0, 60)});
    // The third channel is there to stay unused, so that a channel without a note can be told
    // apart from one that holds note 0.
    const placed out = place(source, looped_waves, std::vector<std::int32_t>{3});
    EXPECT_EQ(out.at(0, 0), (cell{95, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(0, 1), (cell{35, 1, 0, 0, 0}));  // note 0 is a note like any other
    // Note 61 is held by no channel; the note-off of 0 frees channel 1.
    EXPECT_EQ(out.at(1, 0), cell{});
    EXPECT_EQ(out.at(1, 1), (cell{254, 0, 0, 0, 0}));
    EXPECT_EQ(out.at(1, 2), cell{});
    // A second note-off of 0 finds no channel: the unused channel 2 gets no cut.
    EXPECT_EQ(out.at(2, 1), cell{});
    EXPECT_EQ(out.at(2, 2), cell{});
    EXPECT_EQ(out.at(3, 0), (cell{254, 0, 0, 0, 0}));
}

TEST(PlaceEvents, HighSongNotesGetTheHighestCellNote) {
    const song source = make_song({{0}}, {note_on(0, 0, 127), note_on(0, 0, 85), note_on(0, 0, 84),
                                          note_off(row_time(1), 0, 127), note_off(row_time(1), 0, 85)});
    // A cell note is the song note plus 35, held to 119: 127 would give 162 and 85 would give 120,
    // while 84 gives exactly 119. All three cells look alike, so the note-offs can find the right
    // channel only by the song's note.
    const placed out = place(source, looped_waves);
    ASSERT_EQ(out.plan.channel_total, 3);
    EXPECT_EQ(out.at(0, 0).note, 119);
    EXPECT_EQ(out.at(0, 2).note, 119);  // 84 + 35
    EXPECT_EQ(out.at(0, 1).note, 119);
    // The channels keep the song's notes for their note-offs.
    EXPECT_EQ(out.at(1, 0).note, 254);
    EXPECT_EQ(out.at(1, 1).note, 254);
    EXPECT_EQ(out.at(1, 2).note, 0);
}

TEST(PlaceEvents, EffectNumbersChooseHandlersAndEnvelopes) {
    struct effect_case {
        // The numbers of the struck note's pitch and volume effects.
        std::uint8_t pitch_fx;
        std::uint8_t volume_fx;
        cell first_row;  // note 95 and instrument 1 or 2 aside
        std::uint8_t later_command;
        // Null when the pitch effect adds no envelope to the instrument; the envelope flags must
        // then be 0.
        const envelope* pitch_envelope;
    };
    // The pairs show which effect wins. For 8/8 the pitch effect's command 8 is written, not the
    // command 4 that volume effect 8 gives alone. For 2/7 both act, the pitch effect through the
    // instrument's envelope and the volume effect through the cells. Numbers without an effect,
    // such as 9 or 200, are passed over and do not stop the other effect: 200/1 gives the same
    // cell as 0/1.
    const std::vector<effect_case> cases = {
        {1, 5, {0, 0, 0, 8, 0x56}, 8, nullptr},
        {4, 5, {0, 0, 0, 18, 0x4F}, 18, nullptr},
        {8, 8, {0, 0, 0, 8, 0x46}, 8, nullptr},
        {0, 1, {0, 0, 0, 18, 0x56}, 18, nullptr},
        {0, 6, {0, 0, 0, 18, 0xFA}, 18, nullptr},
        {0, 7, {0, 0, 1, 4, 0x10}, 4, nullptr},
        {0, 8, {0, 0, 0, 4, 0x01}, 4, nullptr},
        {2, 7, {0, 0, 1, 4, 0x10}, 4, pitch_envelopes[2]},
        {3, 0, {0, 0, 0, 0, 0}, 0, pitch_envelopes[3]},
        {7, 4, {0, 0, 0, 0, 0}, 0, nullptr},
        {9, 9, {0, 0, 0, 0, 0}, 0, nullptr},
        {200, 1, {0, 0, 0, 18, 0x56}, 18, nullptr},
    };
    for (const effect_case& tested : cases) {
        // The note-off is on row 2 because no effects are written on the last event's row. Rows 0
        // and 1 then show the first and the continuing write.
        const song source = make_song(
            {{0}}, {note_on(0, 0, 60, tested.pitch_fx, tested.volume_fx), note_off(row_time(2), 0, 60)});
        const placed out = place(source, looped_waves);
        const std::string what = std::to_string(tested.pitch_fx) + "/" + std::to_string(tested.volume_fx);
        cell expected = tested.first_row;
        expected.note = 95;
        expected.instrument = 1;
        EXPECT_EQ(out.at(0, 0), expected) << what;
        // The continuing write repeats the command with value 0. Where there is no handler the
        // command is 0 too, so the expected cell is simply empty.
        EXPECT_EQ(out.at(1, 0), (cell{0, 0, 0, tested.later_command, 0})) << what;
        ASSERT_GE(out.result.instrument_count, 1) << what;
        const module_instrument& instrument = out.result.instruments[0];
        if (tested.pitch_envelope != nullptr) {
            EXPECT_EQ(instrument.pitch_envelope, *tested.pitch_envelope) << what;
        } else {
            EXPECT_EQ(instrument.pitch_envelope.flags, 0) << what;
        }
        // Volume effects show up in the cells alone and never as a volume envelope in these cases.
        EXPECT_EQ(instrument.volume_envelope.flags, 0) << what;
    }
}

TEST(PlaceEvents, SamplesAndInstrumentsAreNumberedByFirstUse) {
    const waveset waves =
        make_waveset({make_wave("zero", 8), make_wave("one", 8), make_wave("two", 8, 0, 4)});
    // Track 0 plays wave 2 with a note-off, tracks 1 (wave 0) and 2 (wave 2)
    // have no note-offs.
    const song source =
        make_song({{2}, {0}, {2}}, {note_on(0, 1, 60), note_on(0, 0, 60, 2), note_off(row_time(1), 0, 60, 3),
                                    note_on(row_time(1), 1, 62), note_on(row_time(1), 2, 64),
                                    note_on(row_time(2), 2, 64, 2), note_on(row_time(3), 1, 64, 9)});
    const placed out = place(source, waves);
    const module& result = out.result;
    // No event plays wave 1, so it gets no sample. Wave 0 comes first because track 1 has the
    // first event, not because of its number.
    ASSERT_EQ(result.sample_count, 2);
    ASSERT_EQ(result.samples.size(), 2u);
    EXPECT_EQ(text_of(result.samples[0].name), "zero");
    EXPECT_EQ(text_of(result.samples[1].name), "two");
    // (wave 0, none, continue), (wave 2, rising, cut), (wave 2, falling, cut:
    // only a note-off uses it), (wave 2, none, continue), (wave 2, rising,
    // continue: track 2 has no note-offs, so it does not share track 0's).
    ASSERT_EQ(result.instrument_count, 5);
    ASSERT_EQ(result.instruments.size(), 5u);
    // Entry i of each of these arrays belongs to instrument i + 1. Sample numbers also count from
    // 1, so 2 means samples[1]. Among the actions, 0 is cut and 1 is continue.
    const std::int32_t samples[] = {1, 2, 2, 2, 2};
    const std::int32_t pitch_flags[] = {0, 1, 1, 0, 1};
    const std::int32_t first_values[] = {0, -4, 2, 0, -4};
    const std::int32_t actions[] = {1, 0, 0, 1, 1};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(result.instruments[i].keyboard_sample[0], samples[i]) << i;
        EXPECT_EQ(result.instruments[i].pitch_envelope.flags, pitch_flags[i]) << i;
        EXPECT_EQ(result.instruments[i].pitch_envelope.node_value[0], first_values[i]) << i;
        EXPECT_EQ(result.instruments[i].new_note_action, actions[i]) << i;
    }
    EXPECT_EQ(text_of(result.instruments[0].name), "zero");
    EXPECT_EQ(text_of(result.instruments[3].name), "two");
    // Each track has one channel: track 0 channel 0, and so on.
    EXPECT_EQ(out.at(0, 1), (cell{95, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(0, 0), (cell{95, 2, 0, 0, 0}));
    EXPECT_EQ(out.at(1, 0), (cell{254, 0, 0, 0, 0}));
    EXPECT_EQ(out.at(1, 1), (cell{97, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(1, 2), (cell{99, 4, 0, 0, 0}));
    EXPECT_EQ(out.at(2, 2), (cell{99, 5, 0, 0, 0}));
    // Pitch effect 9 has no envelope, so this strike shares instrument 1 with the plain notes of
    // the track.
    EXPECT_EQ(out.at(3, 1), (cell{99, 1, 0, 0, 0}));
}

TEST(PlaceEvents, TracksOfBothModesOnOneWaveGetAnInstrumentEach) {
    // Track 0 has no note-offs (continue), track 1 has (cut); same wave and
    // effects. Each track's notes play with its own action, numbered by first
    // use, both from the one sample.
    const song source =
        make_song({{0}, {0}}, {note_on(0, 0, 60), note_on(0, 1, 60), note_off(row_time(1), 1, 60)});
    const placed out = place(source, looped_waves);
    ASSERT_EQ(out.result.instrument_count, 2);
    EXPECT_EQ(out.result.sample_count, 1);
    EXPECT_EQ(out.result.instruments[0].new_note_action, 1);
    EXPECT_EQ(out.result.instruments[1].new_note_action, 0);
    EXPECT_EQ(out.result.instruments[1].keyboard_sample[0], 1);
    EXPECT_EQ(out.at(0, 0), (cell{95, 1, 0, 0, 0}));
    EXPECT_EQ(out.at(0, 1), (cell{95, 2, 0, 0, 0}));

    // The same notes with the note-off moved to track 0. The actions change places, which shows
    // that the numbers follow first use and not the kind of track.
    const song reversed =
        make_song({{0}, {0}}, {note_on(0, 0, 60), note_on(0, 1, 60), note_off(row_time(1), 0, 60)});
    const placed other = place(reversed, looped_waves);
    ASSERT_EQ(other.result.instrument_count, 2);
    EXPECT_EQ(other.result.instruments[0].new_note_action, 0);
    EXPECT_EQ(other.result.instruments[1].new_note_action, 1);
}

TEST(PlaceEvents, PatternsAreAppendedForEveryRowAndHandlersWriteIntoSkippedOnes) {
    // Speed 1: 256 rows of fade-out, then an event on row 300.
    const song source = make_song({{1, 64}}, {note_on(0, 0, 60, 0, 8), note_off(300 * 120 / 64 + 1, 0, 60)});
    // At speed 1 a row is 120 / 64 = 1.875 time units. Row 300 starts at 562.5; the integer
    // division gives 562, still on row 299, so the 1 added makes it 563, the first whole unit of
    // row 300.
    const placed out = place(source, looped_waves);
    ASSERT_EQ(out.last_row, 300);
    // Row 300 lies in pattern 300 / 64 = 4, so five patterns are needed, although the three in the
    // middle hold no event at all.
    ASSERT_EQ(out.result.pattern_count, 5);
    ASSERT_EQ(out.result.patterns.size(), 5u);
    for (const pattern& made : out.result.patterns) {
        EXPECT_EQ(made.rows, 64);
        EXPECT_EQ(made.channels, 1);
        EXPECT_EQ(made.cells.size(), 64u);
    }
    EXPECT_EQ(out.at(0, 0), (cell{95, 1, 0, 4, 0x01}));
    // Row 138 is in pattern 2, where no event falls, so its cell can come from the handler alone.
    EXPECT_EQ(out.at(138, 0), (cell{0, 0, 0, 4, 0}));
    EXPECT_EQ(out.at(255, 0), (cell{0, 0, 0, 4, 0}));
    EXPECT_EQ(out.at(256, 0), cell{});
    EXPECT_EQ(out.at(300, 0), (cell{254, 0, 0, 0, 0}));
}

// Placement by its plain rule, for small songs: the events in turn, each on
// its channel; once the events of a row are placed, every channel with a
// handler gets the handler's writes for that row, counted from its note's
// row (a handler writes nothing from effect_rows rows on); the rows from the
// last event's row on get no effects. The cells of every song row up to the
// end of the last event's pattern, row by row.
struct plain_placement {
    std::vector<cell> cells;
    // Stays -1 for a song without events.
    std::int32_t last_row = -1;
    std::size_t pattern_count = 0;
    std::int32_t instrument_count = 0;
};

// Walks every row and searches the track's channels one by one, with no shortcuts. Rows, note
// ends, instrument keys and handlers come from the library's own helpers, so what is spelled out
// here is the choice of channel and the order of writes. The events must be sorted by time: one
// whose row has already passed would never match the current row and would block those behind it.
plain_placement place_plainly(const song& source, const waveset& waves, const conversion_plan& plan) {
    struct plain_channel {
        // -1 equals no song note, so a channel that holds nothing is never matched, not even by
        // note 0.
        std::int32_t note = -1;
        std::int32_t start = -1;  // -1: free
        std::uint32_t end = 0;    // 0: none
        // Outlives the note that set it: a new note without an effect inherits it, and a note-off
        // or a release clears it.
        effect_handler handler = nullptr;
    };
    plain_placement out;
    const std::span<const note_event> events = events_of(source);
    if (events.empty()) return out;
    std::vector<std::int32_t> rows;
    for (const note_event& event : events) rows.push_back(static_cast<std::int32_t>(event_row(plan, event.time)));
    out.last_row = rows.back();
    const auto channels = static_cast<std::size_t>(plan.channel_total);
    // Whole patterns are made up to the one holding the last row. With 5 rows per pattern and last
    // row 12 that is 12 / 5 + 1 = 3 patterns, or 15 rows.
    out.pattern_count = static_cast<std::size_t>(out.last_row / plan.pattern_rows + 1);
    // If all tracks have zero channels there are no cells, but the last row, pattern count and
    // instrument count are still worked out.
    out.cells.resize(out.pattern_count * static_cast<std::size_t>(plan.pattern_rows) * channels);
    const auto at = [&](std::int32_t row, std::size_t c) -> cell& {
        return out.cells[static_cast<std::size_t>(row) * channels + c];
    };
    std::vector<plain_channel> state(channels);
    const note_ends ends(plan, source, waves);
    const key_indexer keys(source, plan);
    std::map<std::size_t, std::uint8_t> instrument_of_key;
    std::size_t next = 0;
    for (std::int32_t row = 0; row <= out.last_row; ++row) {
        for (; next < events.size() && rows[next] == row; ++next) {
            const note_event& event = events[next];
            // A key seen for the first time gets the map's size before insertion plus 1, so the
            // first gets 1 and the third 3; a known key keeps its number. This comes before the
            // channel search, because note-offs and notes that find no channel take numbers too.
            const std::uint8_t instrument =
                instrument_of_key.try_emplace(keys.key_of(event).index(), instrument_of_key.size() + 1)
                    .first->second;
            const auto first = static_cast<std::size_t>(plan.track_first_channel[event.track]);
            const std::size_t last = first + static_cast<std::size_t>(plan.track_channels[event.track]);
            if (event.on == 0) {
                // At most one channel of a track holds a given note, since a strike goes to the
                // channel that already holds it, so the search can stop at the first match. A
                // released channel still holds its note and is cut as well.
                for (std::size_t c = first; c < last; ++c) {
                    if (state[c].note == event.note) {
                        state[c] = plain_channel{};
                        at(row, c) = cell{254, 0, 0, 0, 0};
                        break;
                    }
                }
                continue;
            }
            // Without this, a note on a track with no channels would fall through to `first`,
            // which is another track's channel or lies past the end of the row.
            if (first == last) continue;
            // The release comes before the choice, so the channel freed here can be taken by this
            // very note. It stops after one channel; others that have finished stay busy until
            // later note-ons. An end of 2 allows release from row 2 on.
            for (std::size_t c = first; c < last; ++c) {
                if (state[c].end != 0 && state[c].end <= static_cast<std::uint32_t>(row)) {
                    state[c] = plain_channel{state[c].note};  // released, keeping its note
                    break;
                }
            }
            std::size_t chosen = last;
            // A channel that holds the same note wins over every free channel, whether the note
            // still sounds or was released.
            for (std::size_t c = first; c < last && chosen == last; ++c) {
                if (state[c].note == event.note) chosen = c;
            }
            if (chosen == last) {
                // A free channel has start -1, lower than any row, so free channels go before busy
                // ones and the oldest busy one comes next. The strict comparison keeps the lowest
                // channel on equal starts.
                chosen = first;
                for (std::size_t c = first; c < last; ++c) {
                    if (state[c].start < state[chosen].start) chosen = c;
                }
            }
            plain_channel& channel = state[chosen];
            channel.note = event.note;
            // Moving the start also starts an inherited handler again, since handlers are given
            // the rows passed since this one.
            channel.start = row;
            channel.end = ends.end_row(event.track, static_cast<std::uint32_t>(row));
            if (const effect_handler own = handler_for(event.pitch_fx, event.volume_fx); own != nullptr) {
                channel.handler = own;
            }
            // Replaces the whole cell, so a cut or an earlier note written on this row and channel
            // disappears.
            at(row, chosen) = cell{static_cast<std::uint8_t>(std::min(event.note + 35, 119)), instrument, 0, 0, 0};
        }
        // Leaves before the handlers run, so the last event's row holds nothing but notes and
        // cuts.
        if (row == out.last_row) break;
        // Runs after all events of the row, so each channel's final note decides. The handler adds
        // to the cell that note was written in, and is called on rows without events too; on the
        // note's own row it gets 0.
        for (std::size_t c = 0; c < channels; ++c) {
            if (state[c].handler != nullptr) state[c].handler(at(row, c), row - state[c].start, plan.speed);
        }
    }
    out.instrument_count = static_cast<std::int32_t>(instrument_of_key.size());
    return out;
}

// The first cell in which placement and its plain rule differ, if any.
::testing::AssertionResult same_as_plain_placement(const song& source, const waveset& waves,
                                                   const conversion_plan& plan) {
    module placed = new_module("test", plan, source);
    const std::int32_t last_row = place_events(placed, source, waves, plan);
    const plain_placement expected = place_plainly(source, waves, plan);
    // The totals are compared first. Once the pattern counts agree, the pattern lookups in the
    // loop below stay in range.
    if (last_row != expected.last_row) return ::testing::AssertionFailure() << "last row " << last_row;
    if (placed.instrument_count != expected.instrument_count)
        return ::testing::AssertionFailure() << "instruments " << placed.instrument_count;
    if (placed.patterns.size() != expected.pattern_count)
        return ::testing::AssertionFailure() << "patterns " << placed.patterns.size();
    const auto channels = static_cast<std::size_t>(plan.channel_total);
    const std::size_t rows = expected.pattern_count * static_cast<std::size_t>(plan.pattern_rows);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::vector<cell>& cells = placed.patterns[row / static_cast<std::size_t>(plan.pattern_rows)].cells;
        for (std::size_t c = 0; c < channels; ++c) {
            // Patterns hold their cells separately, while the expected cells run on through the
            // song. With 5-row patterns, row 7 is row 2 of pattern 1 on one side and simply row 7
            // on the other.
            const cell& got = cells[(row % static_cast<std::size_t>(plan.pattern_rows)) * channels + c];
            const cell& want = expected.cells[row * channels + c];
            if (got != want) {
                // The int{} conversions matter for the output: a std::uint8_t sent to a stream
                // prints as a character, not as a number.
                return ::testing::AssertionFailure()
                       << "row " << row << " channel " << c << ": note " << int{got.note} << " instrument "
                       << int{got.instrument} << " volume " << int{got.volume} << " command " << int{got.command}
                       << " value " << int{got.command_value} << ", plainly note " << int{want.note}
                       << " instrument " << int{want.instrument} << " volume " << int{want.volume} << " command "
                       << int{want.command} << " value " << int{want.command_value};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PlaceEvents, RandomSongsGetTheCellsOfThePlainRule) {
    // A looped wave (notes last until their note-off), one shorter than a
    // row at speed 64 and one of 2 rows at speed 64 (128 rows at speed 1).
    const waveset waves =
        make_waveset({make_wave("loop", 100, 0, 50), make_wave("short", 100), make_wave("two", 11025)});
    // Speeds at which effect_rows is 256, 86, 4, 2 and 1.
    const std::int32_t speeds[] = {1, 3, 64, 128, 256, 1000};
    // Zeros are repeated to make notes without an effect common, 3 of 7 here. Such notes are the
    // ones that inherit a handler.
    const std::uint8_t pitch_effects[] = {0, 0, 0, 1, 2, 8, 9};
    const std::uint8_t volume_effects[] = {0, 0, 1, 4, 5, 6, 7, 8};
    const std::int32_t row_steps[] = {1, 2, 6, 40};
    // A fixed seed gives the same songs on each run of a build, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 random(14);
    // Gives 0 to n - 1; n must not be 0, as it is the divisor.
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 3000; ++round) {
        const std::int32_t speed = speeds[below(std::size(speeds))];
        const std::int32_t row_step = row_steps[below(std::size(row_steps))];
        std::vector<track_to_write> tracks(1 + below(3));
        std::vector<bool> note_offs;
        for (track_to_write& track : tracks) {
            track.wave = static_cast<std::uint8_t>(below(3));
            note_offs.push_back(below(4) != 0);
        }
        std::vector<event_to_write> events;
        std::int32_t row = 0;
        const std::size_t event_count = 1 + below(40);
        for (std::size_t i = 0; i < event_count; ++i) {
            // The first event is always on row 0, and about half of the later ones stay on the row
            // of the event before. The row never goes down, which keeps the events in time order.
            if (i != 0 && below(2) == 0) row += 1 + static_cast<std::int32_t>(below(static_cast<std::size_t>(row_step)));
            // The first time unit of the row at this speed.
            const auto time = static_cast<std::uint32_t>((std::int64_t{row} * 120 * speed + 63) / 64);
            const auto track = static_cast<std::uint8_t>(below(tracks.size()));
            // Just three notes, so strikes of a held note and note-offs that find their channel
            // happen often.
            const auto note = static_cast<std::uint8_t>(60 + below(3));
            const auto pitch_fx = pitch_effects[below(std::size(pitch_effects))];
            const auto volume_fx = volume_effects[below(std::size(volume_effects))];
            events.push_back(note_offs[track] && below(3) == 0 ? note_off(time, track, note, pitch_fx, volume_fx)
                                                               : note_on(time, track, note, pitch_fx, volume_fx));
        }
        const song source = make_song(tracks, events);
        conversion_plan plan = plan_for(source, waves);
        // Changes the speed alone. The channel counts were made before it, so they may be too low
        // or too high for notes whose ends fall on other rows now.
        plan.speed = speed;
        // With 5-row patterns, notes and effects cross pattern borders often, and anything tied to
        // 64 rows shows up.
        plan.pattern_rows = below(2) == 0 ? 64 : 5;
        if (below(2) == 0) {
            // Fewer channels than the notes need, or none, on some tracks.
            for (std::int32_t& count : plan.track_channels) count = static_cast<std::int32_t>(below(4));
            lay_out_channels(plan);
        }
        ASSERT_TRUE(same_as_plain_placement(source, waves, plan)) << "round " << round;
    }
}

TEST(PlaceEvents, RandomSongsWithWideTracksGetTheCellsOfThePlainRule) {
    // Tracks of 1 to 64 channels, each playing a few notes more or fewer
    // than it has channels, many on a row: notes struck again while they
    // sound, channels claimed while all are busy, finished channels waiting
    // to be released, note-offs of notes no channel holds.
    const waveset waves = make_waveset({make_wave("loop", 100, 0, 50), make_wave("short", 100),
                                        make_wave("two", 11025), make_wave("mid", 2000)});
    const std::int32_t speeds[] = {1, 3, 64};
    const std::uint8_t pitch_effects[] = {0, 0, 0, 1, 2, 8};
    const std::uint8_t volume_effects[] = {0, 0, 1, 5, 7, 8};
    std::mt19937 random(23);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 2000; ++round) {
        // Channels per track, 64 at most in all.
        const std::size_t track_count = round % 2 == 0 ? 1 : 1 + below(4);
        std::vector<std::int32_t> widths;
        std::size_t used = 0;
        for (std::size_t t = 0; t < track_count; ++t) {
            // One channel is kept back for each track still to come. With 64 channels and four
            // tracks, the first has 64 - 0 - 3 = 61 to choose from and takes 1 to 31 of them; the
            // last may take all that remain. So every track gets at least one channel and the sum
            // stays within max_channels.
            const std::size_t room = max_channels - used - (track_count - t - 1);
            widths.push_back(static_cast<std::int32_t>(1 + below(t + 1 == track_count ? room : room / 2 + 1)));
            used += static_cast<std::size_t>(widths.back());
        }
        std::vector<track_to_write> tracks(track_count);
        std::vector<bool> note_offs;
        std::vector<std::size_t> lowest_notes;
        std::vector<std::size_t> note_counts;
        for (std::size_t t = 0; t < track_count; ++t) {
            tracks[t].wave = static_cast<std::uint8_t>(below(4));
            note_offs.push_back(below(4) != 0);
            const auto width = static_cast<std::size_t>(widths[t]);
            // A track of 8 channels gets 8 + (0 to 5) - (0 to 3), so 5 to 13 notes. The
            // subtraction is unsigned but cannot wrap: for width 1 it takes away at most 1, giving
            // 0, which the max raises to 1 so that below() has a valid argument.
            note_counts.push_back(std::max<std::size_t>(1, width + below(width / 4 + 4) - below(width / 4 + 2)));
            // The notes lie either at the bottom of the range, with note 0 among them, or at the
            // top up to 127, where cell notes are held to 119. 13 notes at the top are 115 to 127.
            lowest_notes.push_back(below(2) == 0 ? 0 : 128 - note_counts.back());
        }
        const std::size_t row_chance = std::size_t{1} << below(6);  // a new row once in this many events
        const std::size_t off_chance = 2 + below(3);
        std::vector<event_to_write> events;
        std::int32_t row = 0;
        const std::int32_t speed = speeds[below(std::size(speeds))];
        const std::size_t event_count = 1 + below(400);
        for (std::size_t i = 0; i < event_count; ++i) {
            if (i != 0 && below(row_chance) == 0) row += 1 + static_cast<std::int32_t>(below(3));
            // Rounds up to the first time unit of the row. At speed 3, row 1 starts at 360 / 64 =
            // 5.625 and (360 + 63) / 64 gives 6; time 5 would still be on row 0.
            const auto time = static_cast<std::uint32_t>((std::int64_t{row} * 120 * speed + 63) / 64);
            const std::size_t track = below(track_count);
            const auto note = static_cast<std::uint8_t>(lowest_notes[track] + below(note_counts[track]));
            const auto pitch_fx = pitch_effects[below(std::size(pitch_effects))];
            const auto volume_fx = volume_effects[below(std::size(volume_effects))];
            const auto track_number = static_cast<std::uint8_t>(track);
            events.push_back(note_offs[track] && below(off_chance) == 0
                                 ? note_off(time, track_number, note, pitch_fx, volume_fx)
                                 : note_on(time, track_number, note, pitch_fx, volume_fx));
        }
        const song source = make_song(tracks, events);
        // The plan made by hand: the notes may need more channels than a
        // module has, which build_plan refuses.
        conversion_plan plan;
        plan.speed = speed;
        // The first event is on row 0, for which the formula above gives (0 + 63) / 64 = 0, so the
        // song starts at time 0.
        plan.first_time = 0;
        classify_tracks(plan, source);
        plan.track_channels = widths;
        lay_out_channels(plan);
        ASSERT_TRUE(same_as_plain_placement(source, waves, plan)) << "round " << round;
    }
}

TEST(PlaceEvents, SongWithoutEventsPlacesNothing) {
    const placed out = place(make_song({{0}}, {}), looped_waves);
    // -1 and not 0, which would mean that the last event is on row 0. There are no patterns
    // either, so the cells cannot be read through at() here.
    EXPECT_EQ(out.last_row, -1);
    EXPECT_EQ(out.result.pattern_count, 0);
    EXPECT_EQ(out.result.sample_count, 0);
    EXPECT_EQ(out.result.instrument_count, 0);
}

}  // namespace
}  // namespace ddm2it
