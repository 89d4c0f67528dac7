/*
 * Checks the steps that turn a song into a conversion plan and then into a module header. The
 * steps hand results on through conversion_plan: classify_tracks fills track_mode, the polyphony
 * count fills track_channels, and lay_out_channels adds these up into track_first_channel and
 * channel_total, which the header and the console lines then show. Some tests fill the earlier
 * fields by hand to try one step alone; others run the chain through plan_for or build_plan. The
 * polyphony count is also compared with a slower, simpler count on random songs.
 */
#include "convert/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert/timing.h"
#include "support/model_builders.h"

namespace ddm2it {
namespace {

using namespace testing;  // the record builders of support/model_builders.h

// The division rounds down: quantisation 3 gives 64 / 3 = 21 and 7 gives 9. Quantisation 0 counts
// as 1, so it yields 64 instead of a division by zero.
TEST(SongSpeed, SixtyFourDividedByTheLargestQuantisation) {
    struct speed_case {
        std::uint8_t quant;
        std::int32_t speed;
    };
    // Beyond 64 the speed is 1, the finest a module plays.
    const speed_case cases[] = {{0, 64}, {1, 64}, {2, 32}, {3, 21}, {4, 16}, {5, 12}, {6, 10}, {7, 9},
                                {8, 8},  {9, 7},  {10, 6}, {11, 5}, {12, 5}, {13, 4}, {16, 4}, {17, 3},
                                {21, 3}, {22, 2}, {32, 2}, {33, 1}, {64, 1}, {65, 1}, {255, 1}};
    for (const auto& [quant, speed] : cases) {
        // int{quant} makes a failure print a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(song_speed(make_song({{1, quant}}, {})), speed) << int{quant};
    }
}

TEST(SongSpeed, TracksWithWaveZeroDoNotCount) {
    // The 16 belongs to a track with wave 0 and is passed over, so 3 is the largest left: 64 / 3 =
    // 21, where counting the 16 would give 4.
    EXPECT_EQ(song_speed(make_song({{0, 16}, {1, 3}}, {})), 21);
    EXPECT_EQ(song_speed(make_song({{0, 16}, {0, 3}}, {})), 64);
    EXPECT_EQ(song_speed(make_song({{2, 0}, {3, 0}}, {})), 64);
    EXPECT_EQ(song_speed(make_song({}, {})), 64);
}
// Mode 2 means the track has note-ons but no note-off, 1 that it has a note-off, 0 that it has no
// events. Track 1 ends with a note-on at 20 yet stays 1, so a later note-on must not undo the
// mode, and track 2 is 1 with a note-off alone.
TEST(ClassifyTracks, NoteOffsWinOverNoteOns) {
    const song source =
        make_song({{}, {}, {}, {}}, {note_on(0, 0, 60), note_on(0, 1, 60), note_off(5, 2, 60),
                                     note_off(10, 1, 60), note_on(12, 0, 61), note_on(20, 1, 62)});
    conversion_plan plan;
    classify_tracks(plan, source);
    EXPECT_EQ(plan.track_mode, (std::vector<std::uint8_t>{2, 1, 1, 0}));
}

struct polyphony_case {
    const char* what;
    wave sound;
    std::vector<event_to_write> events;
    std::int32_t channels;
};

TEST(CountPolyphony, ChannelsAreTheMostNotesSoundingAtOnce) {
    const wave looped = make_wave("loop", 100, 0, 50);
    // End row 0 also stands for "not sounding". A tiny note struck on row 0 ends on row 0, so it
    // is counted but never released: two of them and a later third make 3. On a later row the end
    // row is not 0, and the next event on that row releases the note first, so a chord of three
    // needs 1 channel.
    const wave tiny = make_wave("tiny", 10);        // 0 rows at any speed
    const wave two_rows = make_wave("two", 11025);  // 128 ticks: 2 rows at speed 64
    // One note-off anywhere on the track puts it in mode 1, where an unlooped note lasts until its
    // end row or its note-off, so the unlooped cases carry one. A two_rows note struck at 0 ends
    // at row 2: time 240 is already row 2 and reuses the channel, while 239 is still row 1 and
    // needs a second. Struck again at 200, on row 1, it lasts until row 3 and overlaps the note at
    // 250.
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
        {"unlooped: a note struck again sounds until its new end row",
         two_rows,
         {note_on(0, 0, 60), note_on(200, 0, 60), note_on(250, 0, 62), note_off(300, 0, 62)},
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
        // The one track has wave 0, which song_speed skips, so every case runs at speed 64, the
        // speed the row counts above rely on.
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
    // The three notes sounding together on tracks 0 and 1 are not added up, and track 2, without
    // events, gets 0 channels.
    EXPECT_EQ(plan_for(source, waves).track_channels, (std::vector<std::int32_t>{1, 2, 0}));
}

// The count as a sweep over all 128 notes of the event's track on every
// event, for comparison with the program's faster bookkeeping.
std::vector<std::int32_t> swept_polyphony(const conversion_plan& plan, const song& source,
                                          const waveset& waves) {
    const auto tracks = static_cast<std::size_t>(source.track_count);
    std::vector<std::int32_t> active(tracks, 0);
    std::vector<std::int32_t> channels(tracks, 0);
    // One slot per track and note, at track * 128 + note, holding the row where the note ends; 0
    // means it is not sounding.
    std::vector<std::uint32_t> end_rows(tracks * 128, 0);
    const note_ends ends(plan, source, waves);
    for (const note_event& event : events_of(source)) {
        const auto row = static_cast<std::uint32_t>(event_row(plan, event.time));
        for (std::size_t note = 0; note < 128; ++note) {
            std::uint32_t& entry = end_rows[event.track * 128 + note];
            // Ended notes are released before the event itself is handled, so a note that ends on
            // this very row leaves its channel to the new one.
            if (entry != 0 && entry <= row) {
                entry = 0;
                --active[event.track];
            }
        }
        std::uint32_t& slot = end_rows[event.track * 128 + event.note];
        if (event.on != 0) {
            // A note struck again while sounding keeps its channel, so active grows only from an
            // empty slot. The peak is taken right after the increase, the one place where a new
            // maximum can arise.
            if (slot == 0) channels[event.track] = std::max(channels[event.track], ++active[event.track]);
            // The end row is renewed on each strike, also for a sounding note. If it comes out as
            // 0, the slot still reads as empty and the increase above is never taken back, which
            // is the row 0 rule the cases above expect.
            slot = ends.end_row(event.track, row);
        } else if (slot != 0) {
            // Reached only for a sounding note, so a stray note-off cannot push the count below
            // zero.
            --active[event.track];
            slot = 0;
        }
    }
    return channels;
}

TEST(CountPolyphony, AgreesWithASweepOverEveryNote) {
    const waveset waves = make_waveset({make_wave("tiny", 30), make_wave("short", 700),
                                        make_wave("long", 6000), make_wave("loop", 50, 0, 20)});
    // The seed is fixed and std::mt19937 gives the same numbers everywhere, so a failing round can
    // be repeated. Adding or reordering a random() call changes every song after it.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<track_to_write> tracks;
        for (int t = 0; t < 4; ++t) {
            // Waves 0 to 3 pick one of the four above, and quantisations 0 to 8 give speeds from
            // 64 down to 8, so the same wave lasts a different number of rows from song to song.
            tracks.push_back(
                {static_cast<std::uint8_t>(random() % 4), static_cast<std::uint8_t>(random() % 9)});
        }
        std::vector<event_to_write> events;
        std::uint32_t time = static_cast<std::uint32_t>(random() % 3);
        for (int i = 0; i < 200; ++i) {
            // Time moves on for about one event in four, and by less than 60, so many events share
            // a time or a row, where the counting rules are hardest to get right.
            time += static_cast<std::uint32_t>(random() % 4 == 0 ? random() % 60 : 0);
            const auto track = static_cast<std::uint8_t>(random() % 4);
            // Six notes per track make repeated strikes and matching note-offs frequent. Track 3
            // uses notes 0 to 5, the low end of the table, the others 60 to 65.
            const auto note = static_cast<std::uint8_t>(random() % 6 + (track == 3 ? 0 : 60));
            const bool on = track == 2 || random() % 2 == 0;  // track 2 has no note-offs
            events.push_back(on ? note_on(time, track, note) : note_off(time, track, note));
        }
        // Playing order: time, track, note-offs first, higher note first.
        std::stable_sort(events.begin(), events.end(), [](const event_to_write& a, const event_to_write& b) {
            if (a.time != b.time) return a.time < b.time;
            if (a.track != b.track) return a.track < b.track;
            // 0 sorts before 1, so at equal times a note-off gives its channel back before a
            // note-on asks for one.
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
    // Modes and channel counts are set by hand, as the song has no events to derive them from.
    // Tracks 2 and 5 get no channels, so their volumes must not show up in the module.
    plan.track_mode = {1, 2, 0, 1, 2, 0};
    plan.track_channels = {2, 1, 0, 1, 3, 0};
    // Must come before new_module and print_track_lines, which use the first channels worked out
    // here: each is the sum of the counts before it, 0, 2, 3, 3, 4, 7.
    lay_out_channels(plan);
    const module target = new_module("song", plan, source);
    std::string console;
    print_track_lines(plan, source, waves, append_lines_to(console));

    EXPECT_EQ(plan.track_first_channel, (std::vector<std::int32_t>{0, 2, 3, 3, 4, 7}));
    EXPECT_EQ(plan.channel_total, 7);
    // pan = 32 + ((right - left) >> 3), flooring; volume = (left + right) / 4.
    const std::vector<std::uint8_t> pans = {31, 31, 32, 0, 63, 63, 63};
    // Track 0 (left 1, right 0) fills channels 0 and 1: -1 >> 3 is -1, so pan 31, and 1 / 4 is
    // volume 0. Track 3 (255, 0) fills channel 3: -255 >> 3 is -32, so pan 0, and 255 / 4 is 63.
    // Track 4 mirrors it on channels 4 to 6 with 32 + 31 = 63.
    const std::vector<std::uint8_t> volumes = {0, 0, 0, 63, 63, 63, 63};
    for (std::size_t c = 0; c < 64; ++c) {
        // Channels from channel_total on keep the defaults, pan 32 and volume 64; the test on c
        // also keeps the index inside the seven expected values.
        EXPECT_EQ(target.channel_pan[c], c < 7 ? pans[c] : 32) << c;
        EXPECT_EQ(target.channel_volume[c], c < 7 ? volumes[c] : 64) << c;
    }
    // Each line gives the track, first channel + channel count, wave number and name, and mode. A
    // track without channels shows the next free channel, and wave 9, past the two waves here,
    // prints an empty name.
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
    lay_out_channels(plan);
    const module target = new_module("song", plan, source);
    std::string console;
    print_track_lines(plan, source, waves, append_lines_to(console));
    EXPECT_EQ(target.channel_pan[0], 32);
    // (255 + 255) / 4 = 127, rounded down from 127.5.
    EXPECT_EQ(target.channel_volume[0], 127);
    EXPECT_EQ(target.channel_pan[1], 34);  // 32 + (20 >> 3)
    EXPECT_EQ(target.channel_volume[1], 10);
    EXPECT_EQ(target.channel_pan[2], 29);  // 32 + (-20 >> 3) = 32 - 3
}

// The title holds 25 bytes; a name in UTF-8 is cut after its last whole
// character that fits, any other name after 25 bytes.
TEST(NewModule, TheTitleEndsOnAWholeCharacter) {
    struct title_case {
        const char* what;
        std::string name;
        std::string title;
    };
    // Two ASCII letters, then two-byte letters that each start at an even offset. Eleven of them
    // reach 24 bytes, and byte 25 would be half of the twelfth, so the title stops at 24.
    const std::string cyrillic =
        "ab\xd0\x94\xd0\xbb\xd0\xb8\xd0\xbd\xd0\xbd\xd0\xbe\xd0\xb5\xd0\xbd\xd0\xb0"
        "\xd0\xb7\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5.mus";  // abДлинноеназвание.mus
    const title_case cases[] = {
        {"two-byte letters, the 25th byte the first of one", cyrillic, cyrillic.substr(0, 24)},
        {"a four-byte character across the end", std::string(23, 'x') + "\xf0\x9f\x8e\xb5.mus",
         std::string(23, 'x')},
        {"a three-byte character ending on the 25th byte", std::string(22, 'x') + "\xe2\x99\xaa.mus",
         std::string(22, 'x') + "\xe2\x99\xaa"},
        {"Latin-1, not UTF-8, cut as bytes", std::string(24, 'x') + "\xe9\xe9.mus",
         std::string(24, 'x') + "\xe9"},
        {"an overlong form is not UTF-8", std::string(24, 'x') + "\xc0\xaf.mus",
         std::string(24, 'x') + "\xc0"},
        {"a short name whole", "\xc3\xa9t\xc3\xa9.mus", "\xc3\xa9t\xc3\xa9.mus"},
    };
    for (const title_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_of(new_module(c.name, conversion_plan{}, song{}).song_name), c.title);
    }
}

TEST(NewModule, HeaderValuesAndChannelDefaults) {
    conversion_plan plan;
    plan.speed = 21;
    const module target = new_module("abcdefghijklmnopqrstuvwxyz0123", plan, song{});
    EXPECT_EQ(text_of(target.song_name), "abcdefghijklmnopqrstuvwxy");
    // The name has 30 characters; 25 are kept and the byte after them stays zero, so the title is
    // always terminated.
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

TEST(LayOutChannels, TracksAboveTheLastAnEventCanNameHaveNoChannels) {
    // Events name tracks 0 to 255 only: the plan's tables stop there, and
    // every track above gets a line with no channels after the last channel.
    std::vector<track_to_write> tracks(300, track_to_write{0});
    tracks[299].wave = 1;
    // Two notes struck together, with no note-off on the track, give track 255 mode 2 and 2
    // channels.
    const song source = make_song(tracks, {note_on(0, 255, 60), note_on(0, 255, 62)});
    const waveset waves = make_waveset({make_wave("a", 1), make_wave("b", 1)});
    const conversion_plan plan = plan_for(source, waves);
    EXPECT_EQ(plan.track_mode.size(), 256u);
    EXPECT_EQ(plan.track_channels.size(), 256u);
    EXPECT_EQ(plan.track_channels[255], 2);
    EXPECT_EQ(plan.channel_total, 2);
    std::vector<std::string> lines;
    // Each line is copied into a string, since the view need not stay valid after the callback
    // returns.
    print_track_lines(plan, source, waves, [&lines](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines[0], "0: 0+0, ti=0 (a) tm=0");
    EXPECT_EQ(lines[255], "255: 0+2, ti=0 (a) tm=2");
    // Track 256 has no entry in the plan's tables, so its line shows channel_total as first
    // channel, with count and mode 0.
    EXPECT_EQ(lines[256], "256: 2+0, ti=0 (a) tm=0");
    EXPECT_EQ(lines[299], "299: 2+0, ti=1 (b) tm=0");
}

// Rows per pattern are rows / 200 rounded up, held between 64 and 200: 12800 rows fit 200 patterns
// of 64, while 12801 need 65. A forced value is taken as it is and raises the pattern limit to
// 250.
TEST(ChoosePatternRows, SixtyFourOrTheFewestThatFit200Patterns) {
    struct rows_case {
        std::int64_t rows;
        std::int32_t forced;
        std::int32_t pattern_rows;
        std::int32_t most_patterns;
    };
    const rows_case cases[] = {
        {1, 0, 64, 200},     {12800, 0, 64, 200},  {12801, 0, 65, 200},
        {13000, 0, 65, 200}, {13001, 0, 66, 200},  {16000, 0, 80, 200},
        {16001, 0, 81, 200}, {40000, 0, 200, 200}, {40001, 0, 200, 200},  // too long: check_rows refuses it
        {1, 128, 128, 250},  {50000, 1, 1, 250},
    };
    for (const rows_case& tested : cases) {
        conversion_plan plan;
        choose_pattern_rows(plan, tested.rows, {tested.forced});
        EXPECT_EQ(plan.pattern_rows, tested.pattern_rows) << tested.rows << " rows, " << tested.forced;
        EXPECT_EQ(plan.most_patterns, tested.most_patterns) << tested.rows << " rows, " << tested.forced;
    }
}

TEST(BuildPlan, RefusesASongThatDoesNotFitWithTheFirstFailedCheck) {
    const waveset waves = make_waveset({make_wave("loop", 10, 0, 5)});
    // The wave is valid here and only the event's track is out of range, so the reason must come
    // from the track check.
    const song bad_track = make_song({{0}}, {note_on(0, 3, 60)});
    const result<conversion_plan> refused = build_plan(bad_track, waves, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(), "the event at time 0 on track 3 has track 3 but the song has 1 track");
    // The reverse case: a valid track whose wave number is past the waveset's single wave.
    const song missing_wave = make_song({{4}}, {note_on(0, 0, 60)});
    EXPECT_EQ(build_plan(missing_wave, waves, {}).reason(), "track 0 uses wave 4 but the waveset has 1 wave");
}

}  // namespace
}  // namespace ddm2it
