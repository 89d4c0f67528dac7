/*
 * Composes the songs that the player tests convert and play, each aimed at one feature or limit. A
 * song_composer collects notes by row and track, and make turns them into the bytes of a song and
 * a waveset, together with the outcome to expect: audible, silent or refused. A track's quant sets
 * the speed as 64 / quant, which is how the row counts in the comments come about. Many songs
 * close with one more event, as the last event decides how long the song is. player_songs gathers
 * the list, while a few songs can also be asked for singly.
 */
#include "integration/player_songs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fixtures/ddm_files.h"
#include "fixtures/song_composer.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

// Wave indices of the test waveset.
constexpr std::uint8_t sine_loop = 0;   // one looped cycle
constexpr std::uint8_t one_shot = 1;    // 2000 bytes, unlooped: 23 ticks long
// At 23 ticks for 2000 bytes, 40 bytes come to 0.46 of a tick, which leaves no whole one.
constexpr std::uint8_t blip = 2;        // 40 bytes, unlooped: 0 ticks long
constexpr std::uint8_t inner_loop = 3;  // loops over its middle
// 4: a 16-character name; 5: C-5 speed 530.
constexpr std::uint8_t empty_wave = 6;  // no bytes at all

// One sine cycle in unsigned bytes around the middle value 128. The amplitude must stay at or
// below 127 to fit a byte: with 100 and a length of 64, the values run from 228 at i = 16 down to
// 28 at i = 48.
std::vector<std::uint8_t> sine_cycle(int length, double amplitude) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < length; ++i) {
        const double v = 128.0 + amplitude * std::sin(2.0 * std::numbers::pi * i / length);
        data.push_back(static_cast<std::uint8_t>(std::lround(v)));
    }
    return data;
}

// A sine wave that dies away, repeating every `cycle` bytes. Dividing by a third of the length
// leaves about e^-3, or 5%, of the swing at the end, so 110 has shrunk to about 5.
std::vector<std::uint8_t> decaying(int length, int cycle) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < length; ++i) {
        const double v =
            128.0 + 110.0 * std::exp(-i / (length / 3.0)) * std::sin(2.0 * std::numbers::pi * i / cycle);
        data.push_back(static_cast<std::uint8_t>(std::lround(v)));
    }
    return data;
}

// The order of the waves here is what the index constants above refer to, so a new wave belongs at
// the end. every_wave also takes empty_wave to be the last one.
waveset_to_write test_waves() {
    waveset_to_write set;
    set.waves.push_back({.name = "sine loop",
                         .data = sine_cycle(64, 100),
                         .loop_start = 0,
                         .loop_length = 64,
                         .finetune = 768,
                         .length_field = {}});
    set.waves.push_back({.name = "one shot",
                         .data = decaying(2000, 20),
                         .loop_start = 0,
                         .loop_length = 0,
                         .finetune = 0,
                         .length_field = {}});
    set.waves.push_back({.name = "blip",
                         .data = decaying(40, 8),
                         .loop_start = 0,
                         .loop_length = 0,
                         .finetune = 0,
                         .length_field = {}});
    // 100 bytes of attack and three cycles of 100 bytes make 400. The loop covers bytes 100 to
    // 299, two whole cycles, so it joins up smoothly and leaves 100 bytes behind it that are never
    // part of the loop.
    std::vector<std::uint8_t> inner = decaying(100, 25);
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> cycle = sine_cycle(100, 90);
        inner.insert(inner.end(), cycle.begin(), cycle.end());
    }
    set.waves.push_back({.name = "inner loop",
                         .data = inner,
                         .loop_start = 100,
                         .loop_length = 200,
                         .finetune = 10,
                         .length_field = {}});
    set.waves.push_back({.name = "sixteen chars ok",
                         .data = sine_cycle(32, 60),
                         .loop_start = 0,
                         .loop_length = 32,
                         .finetune = 10,
                         .length_field = {}});
    set.waves.push_back({.name = "low tuned",
                         .data = sine_cycle(16, 100),
                         .loop_start = 0,
                         .loop_length = 16,
                         .finetune = -700,
                         .length_field = {}});
    set.waves.push_back(
        {.name = "empty", .data = {}, .loop_start = 0, .loop_length = 0, .finetune = 0, .length_field = {}});
    return set;
}

// `count` small looped waves, for songs that need many samples or instruments.
waveset_to_write many_waves(int count) {
    waveset_to_write set;
    for (int i = 0; i < count; ++i) {
        // Each wave is one byte longer than the one before, and its loop covers all of it, so no
        // two waves hold the same data.
        set.waves.push_back({.name = "wave " + std::to_string(i),
                             .data = sine_cycle(16 + i, 80),
                             .loop_start = 0,
                             .loop_length = 16 + i,
                             .finetune = 100,
                             .length_field = {}});
    }
    return set;
}

// Equal volumes on both sides, as by default, put the track in the middle.
track_to_write track(std::uint8_t wave, std::uint8_t quant, std::uint8_t left = 128,
                     std::uint8_t right = 128) {
    return {.wave = wave, .quant = quant, .vol_left = left, .vol_right = right};
}

// Builds the finished song with its own copy of the waveset bytes, so that songs share nothing.
// Unless told otherwise it uses the test waves and expects to hear something.
player_song make(std::string name, const song_composer& b,
                 expected_outcome expected = expected_outcome::audible,
                 const waveset_to_write& waves = test_waves()) {
    player_song s;
    // Has to come before the next line, which moves `name` away.
    s.display_name = name + ".mus";
    s.name = std::move(name);
    s.song = build_song(b.song());
    s.waveset = build_waveset(waves);
    s.expected = expected;
    return s;
}

// Song note 25 plays C-5.
constexpr std::uint8_t c5 = 25;

player_song every_effect_number(bool pitch) {
    // A note lasts 5 rows here, so each effect is cut off well before its 16 rows are over.
    song_composer b({track(sine_loop, 4)});  // speed 16: effects run for 16 rows
    for (std::uint8_t fx = 0; fx <= 9; ++fx) {
        const int row = fx * 6;
        // Every effect has a note of its own, from c5 for effect 0 to c5 + 9 for effect 9, and one
        // empty row follows each note.
        const auto note = static_cast<std::uint8_t>(c5 + fx);
        if (pitch) {
            b.play(row, 5, 0, note, fx, 0);
        } else {
            b.play(row, 5, 0, note, 0, fx);
        }
    }
    b.on(61, 0, c5);  // ends the song
    return make(pitch ? "every_pitch_effect" : "every_volume_effect", b);
}

player_song effects_together() {
    song_composer b({track(sine_loop, 4), track(inner_loop, 4, 200, 40)});
    // Each pair is a pitch effect and a volume effect.
    const std::uint8_t pairs[][2] = {{2, 1}, {3, 5}, {2, 7}, {3, 8}, {1, 5},
                                     {8, 6}, {4, 5}, {9, 1}, {2, 9}, {3, 6}};
    int row = 0;
    for (const auto& p : pairs) {
        b.play(row, 6, 0, static_cast<std::uint8_t>(c5 + row / 4), p[0], p[1]);
        // Starts two rows into the first track's note and ends one row before it, so both tracks
        // run the same volume effect at once. Volume effect 9 is also tried without a pitch effect
        // here.
        b.play(row + 2, 3, 1, static_cast<std::uint8_t>(c5 - 12), p[1] == 9 ? 0 : p[0], p[1]);
        row += 7;
    }
    b.on(row, 0, c5);
    return make("pitch_and_volume_effects_together", b);
}

// Neither track has a single note-off, so nothing in the song ends a note: the one-shot wave runs
// out by itself, the looped one does not.
player_song track_without_note_offs() {
    song_composer b({track(one_shot, 4, 100, 160), track(sine_loop, 4, 160, 100)});
    for (int row = 0; row < 3; ++row) b.on(row, 0, static_cast<std::uint8_t>(c5 + row));
    // A chord: three channels for this track.
    for (std::uint8_t n : {c5, std::uint8_t(c5 + 4), std::uint8_t(c5 + 7)}) b.on(4, 0, n, 2);
    // Struck twice on one row, then again a row later.
    b.on(6, 0, c5, 0, 0, 0);
    // The last argument is a distance in time units from the start of the row, here 2, so the
    // later strike is a separate event on the same row.
    b.on(6, 0, c5, 3, 0, 2);
    b.on(7, 0, c5, 0, 1);
    // A looped wave on a track without note-offs.
    b.on(8, 1, c5, 1);
    b.on(12, 1, static_cast<std::uint8_t>(c5 + 5), 0, 6);
    b.on(16, 0, c5);
    return make("track_without_note_offs", b);
}

// One wave on two tracks, the first ending its notes and the second never doing so. The instrument
// key tells the two modes apart even where the effects are equal. The tracks sit on opposite
// sides.
player_song both_modes_share_an_instrument() {
    song_composer b({track(sine_loop, 8, 128, 0), track(sine_loop, 8, 0, 128)});
    b.play(0, 4, 0, c5);
    b.on(1, 1, static_cast<std::uint8_t>(c5 + 7));
    b.on(3, 1, static_cast<std::uint8_t>(c5 + 12), 3);
    b.play(5, 4, 0, static_cast<std::uint8_t>(c5 + 3), 3);
    b.on(10, 1, c5);
    return make("both_track_modes", b);
}

// A note struck again is still one note: the note-off on row 4 ends it, and the one on row 5 finds
// nothing.
player_song restruck_notes() {
    song_composer b({track(sine_loop, 8)});
    b.on(0, 0, c5, 1);
    b.on(2, 0, c5);  // struck again while it sounds
    b.off(4, 0, c5);
    b.off(5, 0, c5);  // no note left to end
    b.on(6, 0, c5 + 2, 0, 0, 0);
    b.on(6, 0, c5 + 2, 8, 0, 3);  // twice on one row
    b.off(9, 0, c5 + 2);
    b.off(10, 0, 0);  // note 0 was never struck
    b.on(11, 0, c5);
    return make("restruck_notes", b);
}

player_song chords() {
    song_composer b({track(sine_loop, 8, 90, 170), track(inner_loop, 8, 170, 90)});
    // Sums of constants that fit a byte need no cast in braces; those with a running row do.
    const std::uint8_t am[] = {c5 - 3, c5, c5 + 4, c5 + 9};
    for (const std::uint8_t n : am) b.play(0, 8, 0, n, 0, 1);
    const std::uint8_t f[] = {c5 - 7, c5 - 3, c5};
    for (const std::uint8_t n : f) b.play(8, 8, 0, n, 2);
    // Sounds from row 4 to row 16, over the second half of the first chord and all of the second.
    b.play(4, 12, 0, c5 + 12, 1);  // held across the change of chord
    // The lowest note is c5 - 24 = 1 on row 0, so starting any lower would reach note 0 or wrap
    // around.
    for (int row = 0; row < 16; row += 2) b.play(row, 1, 1, static_cast<std::uint8_t>(c5 - 24 + row));
    b.on(17, 0, c5);
    return make("chords", b);
}

// With 64 rows to a pattern, rows 40 and 300 leave patterns 1 to 3 without an event. The notes of
// the first track overlap from row 301 to 500, long after the first one's effect ended at row 74.
player_song events_far_apart() {
    song_composer b({track(sine_loop, 16), track(one_shot, 16)});  // speed 4: vibrato runs 64 rows
    b.on(10, 0, c5, 1);
    b.on(40, 1, c5);
    b.on(300, 1, c5 + 5);
    b.on(301, 0, c5 + 7, 8);
    b.off(500, 0, c5);
    b.off(700, 0, c5 + 7);
    b.on(701, 1, c5);
    return make("events_far_apart", b);
}

player_song unlooped_waves() {
    song_composer b({track(one_shot, 16), track(blip, 16, 255, 0)});
    // Notes of 23 ticks (5 rows at speed 4) overlapping and following each other.
    b.play(0, 8, 0, c5);
    // Begins on row 2 while the first note is still heard, and has run out when the next begins on
    // row 7.
    b.play(2, 8, 0, c5 + 4);
    b.play(7, 8, 0, c5 + 7);
    // The note-off comes after 2 rows, before the wave's 5 are over, so here it does cut the
    // sound.
    b.play(20, 2, 0, c5 + 12);
    // Notes of no length: a chord of them away from row 0, and one on row 0.
    b.play(0, 1, 1, c5);
    for (std::uint8_t n : {c5, std::uint8_t(c5 + 3), std::uint8_t(c5 + 7)}) b.play(10, 2, 1, n);
    b.on(24, 0, c5);
    return make("unlooped_waves", b);
}

// Quant 0 cannot go through 64 / quant; it stands for the slowest speed, the same as quant 1.
player_song slowest_speed() {
    song_composer b({track(sine_loop, 0), track(one_shot, 0)});  // speed 64: a row per second
    b.on(0, 0, c5, 8);
    b.on(0, 1, c5, 0, 0, 119);  // 119 units later: still row 0
    b.on(1, 1, c5 + 2);
    b.off(5, 0, c5);
    b.on(6, 1, c5);
    return make("speed_64", b);
}

// Notes of about 300 rows outlast the effects' 256, so both the effect and what follows it are
// heard.
player_song fastest_speed() {
    song_composer b({track(inner_loop, 64)});  // speed 1: effects run for 256 rows
    b.on(0, 0, c5, 1);
    b.off(300, 0, c5);
    b.on(301, 0, c5 + 2, 0, 8);
    b.off(600, 0, c5 + 2);
    b.on(601, 0, c5);
    return make("speed_1", b);
}

// By 64 / quant the second track's 3 gives 21, and the first track's 16 would give 4. The first
// one plays wave 0 and has no say.
player_song wave_zero_sets_no_speed() {
    song_composer b({track(sine_loop, 16), track(one_shot, 3)});  // speed 21, not 4
    b.play(0, 4, 0, c5, 1);
    b.on(1, 1, c5);
    b.on(6, 1, c5);
    return make("wave_0_does_not_set_speed", b);
}

player_song pan_and_volume() {
    // Full left and right, the smallest volume on either side, both full, both zero, and an uneven
    // pair. With both at zero, a position worked out from their sum would divide by zero.
    song_composer b({track(sine_loop, 8, 255, 0), track(sine_loop, 8, 0, 255), track(sine_loop, 8, 1, 0),
                     track(sine_loop, 8, 0, 1), track(sine_loop, 8, 255, 255), track(sine_loop, 8, 0, 0),
                     track(sine_loop, 8, 40, 200)});
    // The 7 has to match the number of tracks above.
    for (std::uint8_t t = 0; t < 7; ++t) b.play(t, 4, t, static_cast<std::uint8_t>(c5 + t));
    b.on(12, 0, c5);
    return make("pan_and_volume", b);
}

// Holds one note until `row`, which then ends the song. With patterns of 64 rows, 64 is the first
// row beyond one pattern and 70 lies inside the second.
player_song last_event_on_row(int row) {
    song_composer b({track(sine_loop, 1)});  // speed 64
    b.on(0, 0, c5, 0, 7);
    b.off(row, 0, c5);
    return make("last_event_on_row_" + std::to_string(row), b);
}

player_song c5_speeds_at_the_edges() {
    // Tuning values whose rates fall outside Impulse Tracker's range are held
    // to it: -800 gives a C-5 speed of 1 (not -574), 904,885 gives 9,999,999;
    // 904,884 gives 9,999,990 as it is. The one-shot wave keeps its rate and
    // is heard.
    waveset_to_write waves = test_waves();
    waves.waves[sine_loop].finetune = -800;
    waves.waves[inner_loop].finetune = 904885;
    waves.waves[4].finetune = 904884;
    // All four tracks start together, so the one-shot wave can be heard beside the three with
    // extreme rates.
    song_composer b({track(sine_loop, 8), track(inner_loop, 8), track(4, 8), track(one_shot, 8)});
    b.play(0, 30, 0, c5);
    b.play(0, 30, 1, c5);
    b.play(0, 30, 2, c5);
    b.play(0, 30, 3, c5);
    b.on(31, 0, c5);
    return make("c5_speeds_held_to_impulse_trackers_range", b, expected_outcome::audible, waves);
}

player_song notes_above_b9() {
    // Song notes 85 and up would pass B-9; the module holds no note fades.
    song_composer b({track(sine_loop, 8), track(one_shot, 8)});
    // Note 25 is Impulse Tracker's 60, so 84 is 119, which is B-9, its highest note. 85 would be
    // 120, a value it reads as a note fade.
    b.play(0, 4, 0, 84);
    b.play(4, 4, 0, 85);
    b.play(8, 4, 0, 127);
    b.on(1, 1, 100);
    b.on(13, 0, c5);
    return make("notes_above_b9", b);
}

// 64 / 65 is 0 as well as 64 / 200 in whole numbers, and a module cannot play at speed 0.
player_song quant_above_64() {
    song_composer b({track(sine_loop, 200), track(one_shot, 65)});  // speed 64 / 200 would be 0
    b.play(0, 100, 0, c5, 1);
    b.on(50, 1, c5);
    b.on(120, 0, c5);
    return make("quant_above_64", b);
}

player_song long_display_name() {
    song_composer b({track(sine_loop, 8)});
    b.play(0, 4, 0, c5);
    b.on(5, 0, c5);
    player_song s = make("long_display_name", b);
    // Set after make, which derives this name from the other one. Even without its ending it has
    // 27 characters, more than the 26 bytes an Impulse Tracker header has for a song name.
    s.display_name = "a song name of thirty chars.mus";
    return s;
}

player_song starts_with_note_off() {
    song_composer b({track(sine_loop, 8), track(one_shot, 8)});
    // Ends a note that was never struck, on the very first row.
    b.off(0, 0, c5);
    b.on(0, 1, c5);
    b.play(2, 4, 0, c5 + 4);
    b.on(8, 1, c5);
    return make("starts_with_note_off", b);
}

player_song every_wave() {
    std::vector<track_to_write> tracks;
    // Track number and wave number are the same, which the loop below relies on.
    for (std::uint8_t w = 0; w <= empty_wave; ++w) tracks.push_back(track(w, 8));
    song_composer b(tracks);
    for (std::uint8_t w = 0; w <= empty_wave; ++w) {
        b.play(w, 6, w, static_cast<std::uint8_t>(c5 + w), w % 2 == 0 ? 2 : 0);
    }
    b.on(14, 0, c5);
    return make("every_wave", b);
}

// `waves` tracks, one per wave, each playing its wave with no pitch envelope,
// the rising and the falling one: three instruments per wave.
player_song three_instruments_per_wave(int waves, expected_outcome expected) {
    std::vector<track_to_write> tracks;
    for (int w = 0; w < waves; ++w) tracks.push_back(track(static_cast<std::uint8_t>(w), 8));
    song_composer b(tracks);
    // The three values the pitch selector can take, so each makes a separate instrument for the
    // same wave.
    const std::uint8_t envelopes[] = {0, 2, 3};
    for (int w = 0; w < waves; ++w) {
        for (int k = 0; k < 3; ++k) {
            b.play(w * 3 + k, 1, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(c5 + k),
                   envelopes[k]);
        }
    }
    // Track 0 without an effect uses the first instrument again, so this closing note does not
    // raise the count.
    b.on(waves * 3 + 1, 0, c5);
    return make(std::to_string(waves * 3) + "_instruments", b, expected, many_waves(waves));
}

// All notes start on row 0 and differ in pitch, so each needs a channel. They begin at 10, which
// keeps even the 65th, note 74, below the range that passes B-9.
player_song big_chord(int notes, expected_outcome expected) {
    song_composer b({track(sine_loop, 8)});
    for (int i = 0; i < notes; ++i) b.play(0, 4, 0, static_cast<std::uint8_t>(10 + i));
    b.on(5, 0, c5);
    return make("chord_of_" + std::to_string(notes), b, expected);
}

// No single track comes near the limit; only the sum over all tracks does.
player_song channels_across_tracks() {
    // 13 tracks of 5 notes each: 65 channels.
    std::vector<track_to_write> tracks(13, track(sine_loop, 8));
    song_composer b(tracks);
    for (std::uint8_t t = 0; t < 13; ++t) {
        for (std::uint8_t k = 0; k < 5; ++k) b.play(0, 4, t, static_cast<std::uint8_t>(c5 + k));
    }
    b.on(5, 0, c5);
    return make("65_channels_on_13_tracks", b, expected_outcome::refused);
}

player_song rows_needed(int last_row, expected_outcome expected) {
    song_composer b({track(sine_loop, 1)});  // speed 64
    b.on(0, 0, c5);
    b.off(last_row, 0, c5);
    // Named like the songs of last_event_on_row, so the two must not be given the same row, or
    // their names would be equal.
    return make("last_event_on_row_" + std::to_string(last_row), b, expected);
}

// Speed 1: a row lasts 1/64 s. The song plays `last_row` rows.
player_song long_song(int last_row, expected_outcome expected) {
    // An event on row `last_row`, counted from 0, leaves exactly that many rows before it, so
    // 40000 needs 40000 rows and 40001 needs one more.
    song_composer b({track(sine_loop, 64)});
    b.on(0, 0, c5, 0, 8);
    b.on(3, 0, c5 + 4);
    b.off(last_row, 0, c5);
    return make("song_of_" + std::to_string(last_row) + "_rows_at_speed_1", b, expected);
}

// Works on its own copy of the song and adds the rows to its name, so a song can stand in the list
// both with and without a fixed pattern length.
player_song with_rows_per_pattern(player_song s, std::int32_t rows) {
    s.name += "_in_patterns_of_" + std::to_string(rows) + "_rows";
    s.rows_per_pattern = rows;
    return s;
}

// Zero is allowed and gives a song without tracks as well as without events.
player_song no_events(int tracks) {
    song_composer b(std::vector<track_to_write>(static_cast<std::size_t>(tracks), track(sine_loop, 8)));
    return make("no_events_" + std::to_string(tracks) + "_tracks", b, expected_outcome::silent);
}

// The offsets 0, 30 and 90 all lie within the 120 units of row 0. The first track's note ends on
// the row it starts on, so what is heard has to come from the second.
player_song all_on_row_zero() {
    song_composer b({track(sine_loop, 1), track(one_shot, 1)});  // speed 64: 120 units per row
    b.on(0, 0, c5);
    b.on(0, 1, c5 + 4, 0, 0, 30);
    b.off(0, 0, c5, 90);
    return make("all_events_on_row_0", b, expected_outcome::audible);
}

// Note-offs alone still give the song a length, but nothing to hear.
player_song no_note_ons() {
    song_composer b({track(sine_loop, 8)});
    b.off(0, 0, c5);
    b.off(3, 0, c5 + 1);
    b.off(6, 0, c5);
    return make("no_note_ons", b, expected_outcome::silent);
}

player_song all_notes_cut() {
    song_composer b({track(sine_loop, 1), track(one_shot, 1)});  // speed 64
    b.on(0, 0, c5);
    b.off(0, 0, c5, 10);  // a note-off on its note's row: the note never sounds
    b.on(2, 1, c5, 0, 0, 5);
    // 5 and 50 units lie on the same row, as do 0 and 100 below, so these notes are cut as well.
    b.off(2, 1, c5, 50);
    b.on(3, 0, c5 + 2, 1, 0, 0);
    b.off(3, 0, c5 + 2, 100);
    b.off(4, 1, c5);
    return make("all_notes_cut", b, expected_outcome::silent);
}

}  // namespace

player_song song_of_250_patterns() {
    // 16000 rows in patterns of 64 make exactly 250. The length is fixed because the converter
    // would otherwise choose longer patterns above 200 x 64 = 12800 rows.
    return with_rows_per_pattern(rows_needed(16000, expected_outcome::audible), 64);
}

// The first track has no note-offs and the second has, so the drum starts only after the held note
// has ended on row 1.
player_song drum_hits_after_held_notes(bool struck_twice) {
    song_composer b({track(one_shot, 8), track(one_shot, 8)});
    b.play(0, 1, 1, c5 + 7);
    if (struck_twice) b.on(2, 0, c5);
    b.on(3, 0, c5);
    // Keeps the song going until row 12, well after the last drum hit.
    b.off(12, 1, c5 + 7);  // no note left to end: the song's last event
    return make(struck_twice ? "drum_hits_after_held_notes" : "one_drum_hit_after_held_notes", b);
}

player_song held_notes_after_a_drum() {
    // The first track is silent at volume 0 on both sides, yet its looped note is never ended and
    // goes on beside the second track's notes.
    song_composer b({track(inner_loop, 8, 0, 0), track(inner_loop, 8)});
    b.on(0, 0, c5);
    b.on(1, 1, c5);
    b.on(3, 1, c5);  // struck again while it sounds
    b.off(5, 1, c5);
    b.off(12, 1, c5 + 1);  // no note left to end: the song's last event
    return make("held_notes_after_a_drum", b);
}

player_song dense_cells_on_64_channels() {
    song_composer b(std::vector<track_to_write>(64, track(one_shot, 64)));  // speed 1
    for (int row = 0; row < 200; ++row) {
        for (std::uint8_t t = 0; t < 64; ++t) {
            // The parity changes with every row of a track, so note and both effects always differ
            // from the cell above. Pattern packing then cannot leave them out as repeats, which
            // makes the 64 x 200 cells as large as possible.
            const bool odd = (row + t) % 2 != 0;
            b.on(row, t, static_cast<std::uint8_t>(odd ? c5 : c5 + 1), odd ? 2 : 0, odd ? 7 : 8);
        }
    }
    b.on(200, 0, c5);
    return make("dense_cells_on_64_channels", b);
}

player_song ends_on_a_fade_out() {
    song_composer b({track(sine_loop, 1)});  // speed 64: a row per second
    b.play(0, 3, 0, c5);
    // At this speed an effect takes 4 rows, so the note-off one row later comes while it is still
    // running and is also the last event.
    b.on(5, 0, c5 + 2, 0, 8);
    b.off(6, 0, c5 + 2);
    return make("ends_on_a_fade_out", b);
}

std::vector<std::uint8_t> example_song_file() {
    // Read from the source directory when the tests run, so the files have to be there then, not
    // only at build time.
    return read_file(DDM2IT_SOURCE_DIR "/examples/demo.mus");
}

std::vector<std::uint8_t> example_waveset_file() {
    return read_file(DDM2IT_SOURCE_DIR "/examples/waves.wst");
}

player_song bundled_example() {
    player_song s;
    s.name = "bundled_example";
    s.display_name = "demo.mus";
    s.song = example_song_file();
    s.waveset = example_waveset_file();
    return s;
}

// Builds every song anew on each call. The lines that set refusal_mentions act on the song added
// last, so each has to stay right behind its push_back.
std::vector<player_song> player_songs() {
    std::vector<player_song> songs;
    songs.push_back(bundled_example());
    songs.push_back(every_effect_number(true));
    songs.push_back(every_effect_number(false));
    songs.push_back(effects_together());
    songs.push_back(track_without_note_offs());
    songs.push_back(both_modes_share_an_instrument());
    songs.push_back(restruck_notes());
    songs.push_back(chords());
    songs.push_back(events_far_apart());
    songs.push_back(unlooped_waves());
    songs.push_back(slowest_speed());
    songs.push_back(fastest_speed());
    songs.push_back(wave_zero_sets_no_speed());
    songs.push_back(pan_and_volume());
    songs.push_back(last_event_on_row(64));
    songs.push_back(last_event_on_row(70));
    songs.push_back(long_display_name());
    songs.push_back(starts_with_note_off());
    songs.push_back(every_wave());
    songs.push_back(c5_speeds_at_the_edges());
    songs.push_back(notes_above_b9());
    songs.push_back(quant_above_64());
    songs.push_back(three_instruments_per_wave(20, expected_outcome::audible));
    songs.push_back(big_chord(64, expected_outcome::audible));
    songs.push_back(no_events(1));
    songs.push_back(no_events(0));
    songs.push_back(all_on_row_zero());
    songs.push_back(no_note_ons());
    songs.push_back(all_notes_cut());
    songs.push_back(big_chord(65, expected_outcome::refused));
    songs.back().refusal_mentions = "65 channels";
    songs.push_back(channels_across_tracks());
    songs.back().refusal_mentions = "65 channels";
    // 43 waves with three pitch selectors each make 129 instruments.
    songs.push_back(three_instruments_per_wave(43, expected_outcome::refused));
    songs.back().refusal_mentions = "129 instruments";
    // Longer than 200 patterns of 64 rows: longer patterns, 200 at most.
    songs.push_back(rows_needed(240 * 64, expected_outcome::audible));
    songs.push_back(rows_needed(16001, expected_outcome::audible));
    songs.push_back(drum_hits_after_held_notes(true));
    songs.push_back(held_notes_after_a_drum());
    songs.push_back(ends_on_a_fade_out());
    // 12800 rows just fit 200 patterns of 64 and 12801 do not; 40000 fill 200 patterns of 200
    // rows, the most there can be.
    for (const int last_row : {12800, 12801, 16000, 40000}) {
        songs.push_back(long_song(last_row, expected_outcome::audible));
    }
    songs.push_back(long_song(40001, expected_outcome::refused));
    songs.back().refusal_mentions = "the song needs 40001 rows, a module holds 40000";
    songs.push_back(with_rows_per_pattern(bundled_example(), 128));
    songs.push_back(with_rows_per_pattern(long_song(16000, expected_outcome::audible), 128));
    // With the length fixed at 128 the limit is 250 patterns, or 32000 rows, so this song is
    // refused although it would fit without the fixed length.
    songs.push_back(with_rows_per_pattern(long_song(32001, expected_outcome::refused), 128));
    songs.back().refusal_mentions = "the song needs 32001 rows, a module holds 32000";
    return songs;
}

}  // namespace ddm2it::testing
