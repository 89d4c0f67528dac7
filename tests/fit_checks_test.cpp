#include "convert/fit_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/model_builders.h"

namespace ddm2it {
namespace {

using namespace testing;  // the record builders of support/model_builders.h

// Why building the plan refuses the song, or "" when it fits.
std::string refusal_of(const song& source, const waveset& waves) {
    const result<conversion_plan> plan = build_plan(source, waves, {});
    return plan ? "" : plan.reason();
}

TEST(Checks, EventsMustNameATrackAndANote) {
    EXPECT_EQ(check_events(make_song({{}, {}}, {note_on(0, 1, 127)})).reason(), "");
    EXPECT_EQ(check_events(make_song({{}, {}}, {note_on(0, 1, 60), note_on(0, 2, 60)})).reason(),
              "the event at time 0 on track 2 has track 2 but the song has 2 tracks");
    EXPECT_EQ(check_events(make_song({{}}, {note_off(0, 0, 128)})).reason(),
              "the event at time 0 on track 0 has note 128, notes go up to 127");
    song short_tables = make_song({{}, {}}, {});
    short_tables.track_quant.pop_back();
    EXPECT_NE(check_events(short_tables).reason(), "");
    song short_events = make_song({{}}, {note_on(0, 0, 60)});
    short_events.event_count = 2;
    EXPECT_NE(check_events(short_events).reason(), "");
}

TEST(Checks, TracksWithEventsMustNameAWaveOfTheWaveset) {
    const waveset waves =
        make_waveset({make_wave("a", 1), make_wave("b", 1), make_wave("c", 1), make_wave("d", 1)});
    // Track 1 has no events: its wave is not looked at.
    const song source = make_song({{3}, {200}, {9}}, {note_on(0, 0, 60), note_on(0, 2, 60)});
    conversion_plan plan;
    classify_tracks(plan, source);
    EXPECT_EQ(check_waves(plan, source, waves).reason(), "track 2 uses wave 9 but the waveset has 4 waves");
    EXPECT_EQ(check_waves(plan, source, make_waveset({make_wave("a", 1)})).reason(),
              "track 0 uses wave 3 but the waveset has 1 wave");
    EXPECT_EQ(check_waves(plan, make_song({{3}, {200}, {0}}, {note_on(0, 0, 60)}), waves).reason(), "");
}

TEST(Checks, RowsNeededAreTheRowsPlayed) {
    conversion_plan plan;
    plan.speed = 64;  // a row is 120 time units
    EXPECT_EQ(rows_needed(plan, make_song({{0}}, {})), 1);
    EXPECT_EQ(rows_needed(plan, make_song({{0}}, {note_on(0, 0, 60)})), 1);
    // With a note-on the song ends after the row before its last event.
    EXPECT_EQ(rows_needed(plan, make_song({{0}}, {note_on(0, 0, 60), note_off(10 * 120, 0, 60)})), 10);
    // Without one, the last event's row is played as well.
    EXPECT_EQ(rows_needed(plan, make_song({{0}}, {note_off(0, 0, 60), note_off(10 * 120, 0, 60)})), 11);

    EXPECT_EQ(patterns_for(1, 64), 1);
    EXPECT_EQ(patterns_for(64, 64), 1);
    EXPECT_EQ(patterns_for(65, 64), 2);
    EXPECT_EQ(patterns_for(12801, 65), 197);
}

TEST(Checks, EventsMustFallWithinTheModulesPatterns) {
    // Speed 1: a row is 120 / 64 time units; 250 patterns of 64 rows.
    const song fits = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(29999, 0, 60)});
    conversion_plan plan = plan_for(fits, make_waveset({make_wave("a", 1), make_wave("b", 1)}));
    plan.pattern_rows = 64;
    plan.most_patterns = 250;
    EXPECT_EQ(check_rows(plan, fits).reason(), "");

    // Row 16000 itself is never played, so a last event there still fits.
    const song last_row_dropped = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(30000, 0, 60)});
    EXPECT_EQ(check_rows(plan, last_row_dropped).reason(), "");

    const song late = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(30002, 2, 60)});
    EXPECT_EQ(check_rows(plan, late).reason(),
              "the event at time 30002 on track 2 falls on row 16001: the song needs 16001 rows, a module "
              "holds 16000");

    // A row whose 32-bit computation would wrap to an early one; the time as
    // the listing shows it.
    const song wrapping = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(0xFFFFFFFEu, 0, 60)});
    EXPECT_EQ(check_rows(plan, wrapping).reason(),
              "the event at time -2 on track 0 falls on row 2290649223: the song needs 2290649223 rows, a "
              "module holds 16000");

    const song slow = make_song({{1, 1}}, {note_on(5, 0, 60), note_off(5 + 16001 * 120, 0, 60)});
    plan.speed = 64;
    plan.first_time = 5;
    plan.pattern_rows = 200;
    plan.most_patterns = 80;
    EXPECT_EQ(check_rows(plan, slow).reason(),
              "the event at time 1920125 on track 0 falls on row 16001: the song needs 16001 rows, a module "
              "holds 16000");
}

TEST(Checks, AtMost64Channels) {
    std::vector<event_to_write> events;
    for (std::uint8_t note = 0; note < 65; ++note) events.push_back(note_on(0, 0, note));
    const waveset waves = make_waveset({make_wave("loop", 10, 0, 5)});
    const song crowded = make_song({{0}}, events);
    EXPECT_EQ(refusal_of(crowded, waves), "it needs 65 channels, a module holds 64");
    events.pop_back();
    const song full = make_song({{0}}, events);
    EXPECT_EQ(refusal_of(full, waves), "");
}

TEST(Checks, AtMost128InstrumentsCountingNoteOffs) {
    // 43 waves with three pitch envelope choices each (none, rising,
    // falling): 129 instruments, the last made by a note-off.
    std::vector<wave> sounds;
    std::vector<track_to_write> tracks;
    std::vector<event_to_write> events;
    for (std::uint8_t index = 0; index < 43; ++index) {
        sounds.push_back(make_wave(std::to_string(index), 4, 0, 2));
        tracks.push_back({index});
        // One note struck again: one channel per track.
        events.push_back(note_on(0, index, 60, 0));
        events.push_back(note_on(0, index, 60, 2));
        if (index < 42) events.push_back(note_on(0, index, 60, 3));
    }
    const waveset waves = make_waveset(sounds);
    const song fits = make_song(tracks, events);
    EXPECT_EQ(refusal_of(fits, waves), "");

    events.push_back(note_off(10, 42, 60, 3));
    const song crowded = make_song(tracks, events);
    EXPECT_EQ(refusal_of(crowded, waves), "it needs 129 instruments, a module holds 128");

    // Numbers above 8 and effects without an envelope make no new instrument.
    events.back().pitch_fx = 9;
    const song same = make_song(tracks, events);
    EXPECT_EQ(refusal_of(same, waves), "");
}

TEST(Checks, SampleDataMustFitAFileOf2GiB) {
    wave big;
    big.name = "big";
    big.length = 1500000000;  // only the length is read
    big.loop_length = 1;
    const waveset waves = make_waveset({big, big, big});
    const song two = make_song({{0}, {1}, {1}}, {note_on(0, 0, 60), note_on(0, 1, 60), note_on(0, 2, 60)});
    EXPECT_EQ(refusal_of(two, waves), "its samples need 3000000000 bytes, a module file holds 2 GiB");
    const song one = make_song({{0}, {0}}, {note_on(0, 0, 60), note_on(0, 1, 61)});
    EXPECT_EQ(refusal_of(one, waves), "");

    wave edge = big;
    edge.length = 0x7FFFFFFF - (16 << 20);
    const waveset edge_waves = make_waveset({edge, make_wave("one", 1)});
    const song at_edge = make_song({{0}, {1}}, {note_on(0, 0, 60), note_on(0, 1, 60)});
    EXPECT_EQ(refusal_of(at_edge, edge_waves),
              "its samples need 2130706432 bytes, a module file holds 2 GiB");
    const song edge_only = make_song({{0}}, {note_on(0, 0, 60)});
    EXPECT_EQ(refusal_of(edge_only, edge_waves), "");
}

}  // namespace
}  // namespace ddm2it
