/*
 * Checks the passes that turn a song and a waveset into a conversion plan, and the checks that
 * refuse a song a module cannot hold. The passes build on each other: the speed and the first
 * event's time turn times into rows, the track modes and wave lengths decide how long notes last,
 * and the resulting note counts decide the channels. A plan is either built by plan_for in that
 * order or filled in by hand to test one pass alone. Where a pass uses faster bookkeeping, it is
 * compared with a plainer calculation on pseudo-random input. The checks return an empty text when
 * all is well and a message otherwise.
 */
#include "convert/conversion_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert/effects.h"
#include "support/model_builders.h"

namespace ddm2it {
namespace {

using testing::event_to_write;
using testing::make_song;
using testing::make_wave;
using testing::make_waveset;
using testing::note_off;
using testing::note_on;
using testing::track_to_write;

// The plan steps that come before the channel layout.
conversion_plan plan_for(const song& source, const waveset& waves) {
    conversion_plan plan;
    // The speed and first_time have to be set before count_polyphony, which works in rows, and
    // classify_tracks has to run before it too, because the track mode decides when a note ends.
    plan.speed = song_speed(source);
    const auto events = events_of(source);
    // An empty song has no first event to look at, so its rows count from time 0.
    plan.first_time = events.empty() ? 0 : events.front().time;
    classify_tracks(plan, source);
    count_polyphony(plan, source, waves);
    return plan;
}

TEST(SongSpeed, SixtyFourDividedByTheLargestQuantisation) {
    struct speed_case {
        std::uint8_t quant;
        std::int32_t speed;
    };
    // Beyond 64 the speed is 1, the finest a module plays.
    const speed_case cases[] = {{0, 64}, {1, 64}, {2, 32}, {3, 21}, {4, 16}, {5, 12}, {6, 10}, {7, 9},
                                {8, 8},  {9, 7},  {10, 6}, {11, 5}, {12, 5}, {13, 4}, {16, 4}, {17, 3},
                                {21, 3}, {22, 2}, {32, 2}, {33, 1}, {64, 1}, {65, 1}, {255, 1}};
    // The division drops the remainder: 64 / 3 gives 21 and 64 / 33 gives 1. A quantisation of 0
    // is not divided by and gives 64, the same as 1.
    for (const auto& [quant, speed] : cases) {
        EXPECT_EQ(song_speed(make_song({{1, quant}}, {})), speed) << int{quant};
    }
}

TEST(SongSpeed, TracksWithWaveZeroDoNotCount) {
    // The larger quantisation, 16, belongs to wave 0 and is passed over, so the speed is 64 / 3 =
    // 21. When no track counts, as in the next lines, the speed stays at 64.
    EXPECT_EQ(song_speed(make_song({{0, 16}, {1, 3}}, {})), 21);
    EXPECT_EQ(song_speed(make_song({{0, 16}, {0, 3}}, {})), 64);
    EXPECT_EQ(song_speed(make_song({{2, 0}, {3, 0}}, {})), 64);
    EXPECT_EQ(song_speed(make_song({}, {})), 64);
}

TEST(EventRow, CountsRowsFromTheFirstEvent) {
    conversion_plan plan;
    plan.first_time = 1000;
    plan.speed = 64;  // a row spans 120 time units
    EXPECT_EQ(event_row(plan, 1000), 0);
    // 120 time units are 64 ticks and a row lasts as many ticks as the speed. Here 119 units give
    // 119 * 64 / 120 = 63 ticks, one short of a row.
    EXPECT_EQ(event_row(plan, 1119), 0);
    EXPECT_EQ(event_row(plan, 1120), 1);
    EXPECT_EQ(event_row(plan, 1000 + 240 * 120), 240);

    plan.speed = 8;  // 15 time units
    EXPECT_EQ(event_row(plan, 1014), 0);
    EXPECT_EQ(event_row(plan, 1015), 1);

    plan.speed = 21;  // 120 units are 64 ticks, three whole rows
    // A row at this speed is 39.375 units long, so its length cannot be rounded first. 118 units
    // are 62 whole ticks, and 62 / 21 gives row 2.
    EXPECT_EQ(event_row(plan, 1118), 2);
    EXPECT_EQ(event_row(plan, 1120), 3);
}

TEST(EventRow, LateEventsGetTheirTrueRow) {
    conversion_plan plan;
    plan.speed = 1;
    // 0xFFFFFFFE x 64 does not fit 32 bits; the row is the true quotient.
    EXPECT_EQ(event_row(plan, 0xFFFFFFFEu), 2290649223);
    plan.first_time = 0x80000000u;
    // The distance from the first event is 0x7FFFFFFF. It fits 32 bits, but its product with 64
    // does not, so the expected value is worked out in 64 bits.
    EXPECT_EQ(event_row(plan, 0xFFFFFFFFu), std::int64_t{0x7FFFFFFF} * 64 / 120);
}

TEST(RowCounter, AgreesWithEventRowInAnyOrder) {
    // Times on both sides of row boundaries met going forward and going back,
    // times in no order, and times far beyond the last row, at every speed.
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        conversion_plan plan;
        plan.speed = static_cast<std::int32_t>(1 + random() % 64);
        plan.first_time = static_cast<std::uint32_t>(random());
        // Gives the earliest time that falls on a row, rounding up by adding 63 before dividing by
        // 64. At speed 1, row 1 starts at (120 + 63) / 64 = 2 units: 2 * 64 / 120 is 1, while 1 *
        // 64 / 120 is still 0.
        const auto start_of = [&plan](std::uint64_t row) {
            return plan.first_time +
                   static_cast<std::uint32_t>((row * 120 * static_cast<std::uint64_t>(plan.speed) + 63) / 64);
        };
        // One counter answers all 320 times of a round, so an answer that wrongly depended on the
        // calls before it would differ from event_row, which is given only the plan and the time.
        row_counter rows(plan);
        for (int i = 0; i < 40; ++i) {
            const auto row = static_cast<std::uint64_t>(random() % 20000);
            for (const std::uint32_t time : {start_of(row) - 1, start_of(row), start_of(row) - 1,
                                             start_of(row + 1) - 1, start_of(row + 1), start_of(row + 1) - 1,
                                             start_of(row) + 1, static_cast<std::uint32_t>(random())}) {
                ASSERT_EQ(rows.row_of(time), event_row(plan, time))
                    << "speed " << plan.speed << ", first time " << plan.first_time << ", time " << time;
            }
        }
    }
}

TEST(NoteEndRow, ByTrackModeAndWave) {
    const waveset waves = make_waveset({make_wave("loop", 20, 0, 10), make_wave("rate", 11025),
                                        make_wave("short", 86), make_wave("tick", 87)});
    conversion_plan plan;
    plan.track_mode = {track_mode_note_ons,  track_mode_note_offs, track_mode_note_offs,
                       track_mode_note_offs, track_mode_note_offs, track_mode_note_offs};
    // Each entry is a track's wave number. Tracks 0, 1 and 5 share the looped wave, and 0 and 1
    // differ only in mode, which shows that the mode is looked at before the wave.
    const song source = make_song({{0}, {0}, {1}, {2}, {3}, {0}}, {});

    plan.speed = 1;
    // No note-offs: a note lasts one row, whatever its wave.
    EXPECT_EQ(note_end_row(plan, source, waves, 0, 7), 8u);
    // A looped wave lasts until the note-off.
    EXPECT_EQ(note_end_row(plan, source, waves, 1, 7), never_ends);
    // 11025 samples last 128 ticks.
    EXPECT_EQ(note_end_row(plan, source, waves, 2, 7), 7u + 128);
    // Fewer than 87 samples last no tick.
    EXPECT_EQ(note_end_row(plan, source, waves, 3, 7), 7u);
    // 87 * 128 / 11025 is just above 1, so this wave lasts one tick, whereas 86 samples stay just
    // below one.
    EXPECT_EQ(note_end_row(plan, source, waves, 4, 7), 8u);

    plan.speed = 64;
    // At 64 ticks a row, 128 ticks are two rows, so the end is 7 + 2. The single tick on the next
    // line is less than a row and adds nothing.
    EXPECT_EQ(note_end_row(plan, source, waves, 2, 7), 9u);
    EXPECT_EQ(note_end_row(plan, source, waves, 4, 7), 7u);
    // A note of no length struck on row 0 ends on row 0. The polyphony count below uses the value
    // 0 for a silent note, which gives such notes a special result.
    EXPECT_EQ(note_end_row(plan, source, waves, 3, 0), 0u);
}

TEST(NoteEndRow, LongWavesGetTheirTrueLength) {
    wave huge;
    huge.name = "huge";
    huge.length = 0x7FFFFFFF;  // only the length is read
    const waveset waves = make_waveset({huge});
    conversion_plan plan;
    plan.track_mode = {track_mode_note_offs};
    plan.speed = 1;
    const song source = make_song({{0}}, {});
    // 0x7FFFFFFF x 128 / 11025, which 32-bit arithmetic would wrap.
    EXPECT_EQ(note_end_row(plan, source, waves, 0, 10), 10u + 24932236u);
    // An end beyond the 32-bit range stays below the never-ending mark.
    EXPECT_EQ(note_end_row(plan, source, waves, 0, 0xFFFFFF00u), latest_end_row);
}

TEST(ClassifyTracks, NoteOffsWinOverNoteOns) {
    const song source =
        make_song({{}, {}, {}, {}}, {note_on(0, 0, 60), note_on(0, 1, 60), note_off(5, 2, 60),
                                     note_off(10, 1, 60), note_on(12, 0, 61), note_on(20, 1, 62)});
    conversion_plan plan;
    classify_tracks(plan, source);
    // 2 stands for note-ons alone, 1 for a track with a note-off and 0 for a track without events.
    // Track 1 keeps its 1 although another note-on follows the note-off, and track 2 needs no
    // note-on to get it.
    EXPECT_EQ(plan.track_mode, (std::vector<std::uint8_t>{2, 1, 1, 0}));
}

// One track playing one wave, with the number of channels it must be given.
struct polyphony_case {
    const char* what;
    wave sound;
    std::vector<event_to_write> events;
    std::int32_t channels;
};

TEST(CountPolyphony, ChannelsAreTheMostNotesSoundingAtOnce) {
    const wave looped = make_wave("loop", 100, 0, 50);
    const wave tiny = make_wave("tiny", 10);        // 0 rows at any speed
    const wave two_rows = make_wave("two", 11025);  // 128 ticks: 2 rows at speed 64
    // The single track uses wave 0, which does not count for the speed, so the speed is 64 and a
    // row is 120 time units. A two-row note struck at 0 ends on row 2: a note at 240 falls on row
    // 2 and takes over its channel, while one at 239 is still on row 1 and needs a second. The
    // zero-row cases open or close with a note-off because that puts the track in the mode where
    // the wave's length counts; with note-ons alone each note would last one row.
    const std::vector<polyphony_case> cases = {
        {"looped: a second note before the first one's note-off",
         looped,
         {note_on(0, 0, 60), note_on(5000, 0, 62), note_off(9000, 0, 60), note_off(9000, 0, 62)},
         2},
        {"looped: a note after the first one's note-off",
         looped,
         {note_on(0, 0, 60), note_off(5000, 0, 60), note_on(5000, 0, 62), note_off(9000, 0, 62)},
         1},
        {"re-struck note before its note-off",
         looped,
         {note_on(0, 0, 60), note_on(100, 0, 60), note_on(900, 0, 60), note_off(1000, 0, 60)},
         1},
        {"no note-offs: notes on different rows share a channel",
         looped,
         {note_on(0, 0, 60), note_on(120, 0, 62), note_on(240, 0, 64), note_on(360, 0, 65)},
         1},
        {"no note-offs: a chord on one row needs a channel per note",
         looped,
         {note_on(0, 0, 60), note_on(240, 0, 60), note_on(240, 0, 64), note_on(240, 0, 67)},
         3},
        {"unlooped: the note ends by time",
         two_rows,
         {note_on(0, 0, 60), note_on(240, 0, 62), note_off(300, 0, 62)},
         1},
        {"unlooped: a note before the end of the one before",
         two_rows,
         {note_on(0, 0, 60), note_on(239, 0, 62), note_off(300, 0, 62)},
         2},
        {"zero-row chord after row 0 needs one channel",
         tiny,
         {note_off(0, 0, 10), note_on(120, 0, 60), note_on(120, 0, 62), note_on(120, 0, 64)},
         1},
        {"zero-row notes on row 0 are never finished",
         tiny,
         {note_on(0, 0, 60), note_on(0, 0, 62), note_off(10, 0, 60), note_off(10, 0, 62),
          note_on(600, 0, 64)},
         3},
        {"a zero-row note struck twice on row 0 counts twice",
         tiny,
         {note_on(0, 0, 60), note_on(1, 0, 60), note_off(2, 0, 60)},
         2},
        {"a note-off with no sounding note changes nothing",
         looped,
         {note_off(0, 0, 61), note_on(0, 0, 60), note_off(10, 0, 61), note_on(20, 0, 62),
          note_off(30, 0, 62)},
         2},
    };
    for (const polyphony_case& tested : cases) {
        const song source = make_song({{0}}, tested.events);
        const conversion_plan plan = plan_for(source, make_waveset({tested.sound}));
        EXPECT_EQ(plan.track_channels, std::vector<std::int32_t>{tested.channels}) << tested.what;
    }
}

TEST(CountPolyphony, TracksAreCountedApart) {
    const waveset waves = make_waveset({make_wave("loop", 100, 0, 50)});
    const song source =
        make_song({{0}, {0}, {0}}, {note_on(0, 0, 60), note_on(0, 1, 60), note_on(0, 1, 64),
                                    note_off(100, 0, 60), note_off(100, 1, 60), note_off(100, 1, 64)});
    // The last track has no events and gets no channel.
    EXPECT_EQ(plan_for(source, waves).track_channels, (std::vector<std::int32_t>{1, 2, 0}));
}

// The count as a sweep over all 128 notes of the event's track on every
// event, for comparison with the program's faster bookkeeping.
std::vector<std::int32_t> swept_polyphony(const conversion_plan& plan, const song& source,
                                          const waveset& waves) {
    const auto tracks = static_cast<std::size_t>(source.track_count);
    std::vector<std::int32_t> active(tracks, 0);
    std::vector<std::int32_t> channels(tracks, 0);
    // One entry for each note of each track, holding the row on which the note ends; 0 means that
    // nothing sounds. A note whose true end is row 0 is stored as 0 as well, so it is counted when
    // struck but not taken off again. Two such notes on row 0 followed by a later one therefore
    // make 3.
    std::vector<std::uint32_t> end_rows(tracks * 128, 0);
    for (const note_event& event : events_of(source)) {
        const auto row = static_cast<std::uint32_t>(event_row(plan, event.time));
        for (std::size_t note = 0; note < 128; ++note) {
            std::uint32_t& entry = end_rows[event.track * 128 + note];
            // Notes that have ended are taken off before the event itself is handled, so a note
            // ending on this row frees its channel for one struck on the same row.
            if (entry != 0 && entry <= row) {
                entry = 0;
                --active[event.track];
            }
        }
        std::uint32_t& slot = end_rows[event.track * 128 + event.note];
        if (event.on != 0) {
            // A note struck again while it sounds keeps its channel and only gets a new end row.
            // The peak is updated here alone, because nowhere else does the number of sounding
            // notes rise.
            if (slot == 0) channels[event.track] = std::max(channels[event.track], ++active[event.track]);
            slot = note_end_row(plan, source, waves, event.track, row);
        } else if (slot != 0) {
            --active[event.track];
            slot = 0;
        }
    }
    return channels;
}

TEST(CountPolyphony, AgreesWithASweepOverEveryNote) {
    const waveset waves = make_waveset({make_wave("tiny", 30), make_wave("short", 700),
                                        make_wave("long", 6000), make_wave("loop", 50, 0, 20)});
    // The fixed seed gives the same rounds on each run, so the round number printed on a failure
    // is enough to find it again.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<track_to_write> tracks;
        for (int t = 0; t < 4; ++t) {
            tracks.push_back(
                {static_cast<std::uint8_t>(random() % 4), static_cast<std::uint8_t>(random() % 9)});
        }
        std::vector<event_to_write> events;
        std::uint32_t time = static_cast<std::uint32_t>(random() % 3);
        for (int i = 0; i < 200; ++i) {
            // About three events in four share the time of the one before, which makes chords and
            // notes that end and start on the same row common.
            time += static_cast<std::uint32_t>(random() % 4 == 0 ? random() % 60 : 0);
            const auto track = static_cast<std::uint8_t>(random() % 4);
            // Only six different notes are used per track, so re-struck notes and note-offs that
            // find their note come up often. Track 3 takes notes 0 to 5 and so covers the low end
            // of the range.
            const auto note = static_cast<std::uint8_t>(random() % 6 + (track == 3 ? 0 : 60));
            const bool on = track == 2 || random() % 2 == 0;  // track 2 has no note-offs
            events.push_back(on ? note_on(time, track, note) : note_off(time, track, note));
        }
        // Playing order: time, track, note-offs first, higher note first.
        std::stable_sort(events.begin(), events.end(), [](const event_to_write& a, const event_to_write& b) {
            if (a.time != b.time) return a.time < b.time;
            if (a.track != b.track) return a.track < b.track;
            // Note-offs carry 0 and sort first, so at equal times a track's old notes free their
            // channels before new ones are counted. The times already rise, so the sort only moves
            // events that share one.
            if (a.on != b.on) return a.on < b.on;
            return a.note > b.note;
        });
        const song source = make_song(tracks, events);
        const conversion_plan plan = plan_for(source, waves);
        ASSERT_EQ(plan.track_channels, swept_polyphony(plan, source, waves)) << "round " << round;
    }
}

TEST(LayOutChannels, PanVolumeRunsAndConsoleLines) {
    const waveset waves = make_waveset({make_wave("piano", 1), make_wave("bass", 1)});
    const song source = make_song(
        {{1, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 255, 255}, {1, 0, 255, 0}, {1, 0, 0, 255}, {9, 0, 10, 30}}, {});
    conversion_plan plan;
    // Modes and channel counts are set by hand, so the layout is tested without the passes before
    // it. Tracks 2 and 5 have no channels and must not move the tracks behind them.
    plan.track_mode = {1, 2, 0, 1, 2, 0};
    plan.track_channels = {2, 1, 0, 1, 3, 0};
    module target = new_module("song", 64);
    std::string console;
    lay_out_channels(plan, source, waves, target, console);

    // A track's first channel is the sum of the counts before it: 0, 2, 3, 3, 4, 7. Track 2
    // therefore shares its number with track 3, but has no channel there.
    EXPECT_EQ(plan.track_first_channel, (std::vector<std::int32_t>{0, 2, 3, 3, 4, 7}));
    EXPECT_EQ(plan.channel_total, 7);
    // pan = 32 + ((right - left) >> 3), flooring; volume = (left + right) / 4.
    const std::vector<std::uint8_t> pans = {31, 31, 32, 0, 63, 63, 63};
    const std::vector<std::uint8_t> volumes = {0, 0, 0, 63, 63, 63, 63};
    for (std::size_t c = 0; c < 64; ++c) {
        // Channels that belong to no track keep the defaults of new_module, pan 32 and volume 64.
        EXPECT_EQ(target.channel_pan[c], c < 7 ? pans[c] : 32) << c;
        EXPECT_EQ(target.channel_volume[c], c < 7 ? volumes[c] : 64) << c;
    }
    // A line holds the track, its first channel plus channel count, its wave number with the name,
    // and its mode. Wave 9 does not exist in this waveset of two, so its name is left empty.
    EXPECT_EQ(console,
              "0: 0+2, ti=1 (bass) tm=1\n"
              "1: 2+1, ti=0 (piano) tm=2\n"
              "2: 3+0, ti=0 (piano) tm=0\n"
              "3: 3+1, ti=1 (bass) tm=1\n"
              "4: 4+3, ti=1 (bass) tm=2\n"
              "5: 7+0, ti=9 () tm=0\n");
}

TEST(LayOutChannels, EqualVolumesCentreAndLoudestIs127) {
    const waveset waves = make_waveset({make_wave("w", 1)});
    const song source = make_song({{0, 0, 255, 255}, {0, 0, 10, 30}, {0, 0, 30, 10}}, {});
    conversion_plan plan;
    plan.track_mode = {2, 2, 2};
    plan.track_channels = {1, 1, 1};
    module target = new_module("song", 64);
    std::string console;
    lay_out_channels(plan, source, waves, target, console);
    EXPECT_EQ(target.channel_pan[0], 32);
    // (255 + 255) / 4 drops the remainder and gives 127. Equal sides leave the pan at the centre
    // however loud they are.
    EXPECT_EQ(target.channel_volume[0], 127);
    EXPECT_EQ(target.channel_pan[1], 34);  // 32 + (20 >> 3)
    EXPECT_EQ(target.channel_volume[1], 10);
    EXPECT_EQ(target.channel_pan[2], 29);  // 32 + (-20 >> 3) = 32 - 3
}

TEST(NewModule, HeaderValuesAndChannelDefaults) {
    const module target = new_module("abcdefghijklmnopqrstuvwxyz0123", 21);
    // The name is cut after 25 characters, which leaves the place at index 25 for the closing
    // zero.
    EXPECT_EQ(text_of(target.song_name), "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(target.song_name[25], '\0');
    EXPECT_EQ(target.global_volume, 128);
    EXPECT_EQ(target.initial_tempo, 160);
    EXPECT_EQ(target.initial_speed, 21);
    EXPECT_EQ(target.separation, 0);
    EXPECT_EQ(target.pattern_count, 0);
    EXPECT_EQ(target.sample_count, 0);
    EXPECT_EQ(target.instrument_count, 0);
    for (std::size_t c = 0; c < 64; ++c) {
        EXPECT_EQ(target.channel_pan[c], 32);
        EXPECT_EQ(target.channel_volume[c], 64);
    }
}

TEST(Checks, EventsMustNameATrackAndANote) {
    EXPECT_EQ(check_events(make_song({{}, {}}, {note_on(0, 1, 127)})), "");
    // Tracks count from 0, so a song with 2 tracks has only tracks 0 and 1. The message names the
    // position of the offending event, here the second.
    EXPECT_EQ(check_events(make_song({{}, {}}, {note_on(0, 1, 60), note_on(0, 2, 60)})),
              "event 1 names track 2 but the song has 2 tracks");
    EXPECT_EQ(check_events(make_song({{}}, {note_off(0, 0, 128)})),
              "event 0 has note 128, a song note is below 128");
    song short_tables = make_song({{}, {}}, {});
    short_tables.track_quant.pop_back();
    // The track count still says 2 while one of the tables it covers holds a single entry; reading
    // it up to the count would run past its end. Only the refusal is tested here, not its wording.
    EXPECT_NE(check_events(short_tables), "");
    song short_events = make_song({{}}, {note_on(0, 0, 60)});
    // The count claims one event more than the song stores.
    short_events.event_count = 2;
    EXPECT_NE(check_events(short_events), "");
}

TEST(Checks, TracksWithEventsMustNameAWaveOfTheWaveset) {
    const waveset waves =
        make_waveset({make_wave("a", 1), make_wave("b", 1), make_wave("c", 1), make_wave("d", 1)});
    // Track 1 has no events: its wave is not looked at.
    const song source = make_song({{3}, {200}, {9}}, {note_on(0, 0, 60), note_on(0, 2, 60)});
    conversion_plan plan;
    classify_tracks(plan, source);
    EXPECT_EQ(check_waves(plan, source, waves), "track 2 uses wave 9 but the waveset has 4 waves");
    EXPECT_EQ(check_waves(plan, source, make_waveset({make_wave("a", 1)})),
              "track 0 uses wave 3 but the waveset has 1 wave");
    // The plan still marks tracks 0 and 2 as having events, but track 2 now names wave 0, so the
    // same check passes.
    EXPECT_EQ(check_waves(plan, make_song({{3}, {200}, {0}}, {note_on(0, 0, 60)}), waves), "");
}

TEST(Checks, EventsMustFallWithin250Patterns) {
    // Speed 1: a row is 120 / 64 time units.
    const song fits = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(29999, 0, 60)});
    conversion_plan plan = plan_for(fits, make_waveset({make_wave("a", 1), make_wave("b", 1)}));
    EXPECT_EQ(check_rows(plan, fits), "");

    // Row 16000 itself is never played, so a last event there still fits.
    const song last_row_dropped = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(30000, 0, 60)});
    EXPECT_EQ(check_rows(plan, last_row_dropped), "");

    // 30002 is the first time that reaches row 16001, since 30001 * 64 / 120 still gives 16000.
    const song late = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(30002, 0, 60)});
    EXPECT_EQ(check_rows(plan, late), "event 1 falls on row 16001, a module holds 16000 rows");

    // A row whose 32-bit computation would wrap to an early one.
    const song wrapping = make_song({{1, 64}}, {note_on(0, 0, 60), note_off(0xFFFFFFFEu, 0, 60)});
    EXPECT_EQ(check_rows(plan, wrapping), "event 1 falls on row 2290649223, a module holds 16000 rows");

    const song slow = make_song({{1, 1}}, {note_on(5, 0, 60), note_off(5 + 16001 * 120, 0, 60)});
    // The plan made for the first song is reused, so its speed and first time are changed to suit
    // this one. Rows count from the first event at 5, so the note-off lies exactly 16001 rows of
    // 120 units later.
    plan.speed = 64;
    plan.first_time = 5;
    EXPECT_EQ(check_rows(plan, slow), "event 1 falls on row 16001, a module holds 16000 rows");
}

TEST(Checks, AtMost64Channels) {
    std::vector<event_to_write> events;
    // All 65 notes start on row 0 and none can end before the last is struck, so each needs a
    // channel of its own. Taking one away leaves 64, which is still accepted.
    for (std::uint8_t note = 0; note < 65; ++note) events.push_back(note_on(0, 0, note));
    const waveset waves = make_waveset({make_wave("loop", 10, 0, 5)});
    const song crowded = make_song({{0}}, events);
    EXPECT_EQ(check_capacity(plan_for(crowded, waves), crowded, waves),
              "it needs 65 channels, a module holds 64");
    events.pop_back();
    const song full = make_song({{0}}, events);
    EXPECT_EQ(check_capacity(plan_for(full, waves), full, waves), "");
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
        // The last wave goes without its third choice, which leaves 42 * 3 + 2 = 128 instruments,
        // exactly the limit.
        if (index < 42) events.push_back(note_on(0, index, 60, 3));
    }
    init_envelope_presets();
    const waveset waves = make_waveset(sounds);
    const song fits = make_song(tracks, events);
    EXPECT_EQ(check_capacity(plan_for(fits, waves), fits, waves), "");

    // This adds the third choice for wave 42. It starts no note, yet it makes the 129th
    // instrument.
    events.push_back(note_off(10, 42, 60, 3));
    const song crowded = make_song(tracks, events);
    EXPECT_EQ(check_capacity(plan_for(crowded, waves), crowded, waves),
              "it needs 129 instruments, a module holds 128");

    // Numbers above 8 and effects without an envelope make no new instrument.
    events.back().pitch_fx = 9;
    const song same = make_song(tracks, events);
    EXPECT_EQ(check_capacity(plan_for(same, waves), same, waves), "");
}

TEST(Checks, SampleDataMustFitAFileOf2GiB) {
    wave big;
    big.name = "big";
    big.length = 1500000000;  // only the length is read
    big.loop_length = 1;
    const waveset waves = make_waveset({big, big, big});
    // Tracks 1 and 2 share a wave, and a wave's samples count once, while the third wave is not
    // used at all. The sum is therefore 2 * 1500000000, which also passes the signed 32-bit range
    // and must not wrap.
    const song two = make_song({{0}, {1}, {1}}, {note_on(0, 0, 60), note_on(0, 1, 60), note_on(0, 2, 60)});
    EXPECT_EQ(check_capacity(plan_for(two, waves), two, waves),
              "its samples need 3000000000 bytes, a module file holds 2 GiB");
    const song one = make_song({{0}, {0}}, {note_on(0, 0, 60), note_on(0, 1, 61)});
    EXPECT_EQ(check_capacity(plan_for(one, waves), one, waves), "");

    wave edge = big;
    // The samples may take up to 16 MiB less than 2^31 - 1, which is 2130706431 bytes. This wave
    // alone meets that limit and passes; the one-byte wave on the second track takes the sum past
    // it.
    edge.length = 0x7FFFFFFF - (16 << 20);
    const waveset edge_waves = make_waveset({edge, make_wave("one", 1)});
    const song at_edge = make_song({{0}, {1}}, {note_on(0, 0, 60), note_on(0, 1, 60)});
    EXPECT_EQ(check_capacity(plan_for(at_edge, edge_waves), at_edge, edge_waves),
              "its samples need 2130706432 bytes, a module file holds 2 GiB");
    const song edge_only = make_song({{0}}, {note_on(0, 0, 60)});
    EXPECT_EQ(check_capacity(plan_for(edge_only, edge_waves), edge_only, edge_waves), "");
}

}  // namespace
}  // namespace ddm2it
