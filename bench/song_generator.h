// Large, valid, deterministic songs and a matching waveset for the benchmark.
//
// A generated song has 16 tracks: tracks 0 to 14 play chords of one to three
// notes, each note closed by a note-off (so each track needs at most three
// channels), and track 15 plays single notes without note-offs, at most one per
// row. Every note carries a seeded mix of pitch and volume effects, and about
// one chord in a hundred has an extra zero-length note that the reader prunes.
// The events are stored track by track, each track in time order. The song's
// length in rows and its speed are chosen from the event count so that the
// module stays inside 64 channels and 16000 rows (250 patterns).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "random_stream.h"

namespace ddm2it::bench {

inline constexpr std::uint64_t default_seed = 0x5eed'0dd2'17c0'ffeeULL;
inline constexpr std::int64_t smallest_song = 100;
inline constexpr std::int64_t largest_song = 50'000'000;

// What the generator picks for a given number of events.
struct song_shape {
    std::int64_t event_count = 0;  // events in the file, pruned ones included
    std::int32_t track_count = 0;
    std::int32_t quant = 0;         // track_quant of every track
    std::int32_t speed = 0;         // 64 / quant: ticks per row
    std::int32_t rows = 0;          // every event lands on a row below this
    std::int64_t single_notes = 0;  // events of the track without note-offs
};

// The shape of a song of `event_count` events (smallest_song to largest_song).
song_shape shape_for(std::int64_t event_count);

// The bytes of a song file of exactly `event_count` events. With `duplicates`,
// about one chord in twenty also stores its first note-on and note-off twice,
// equal on every sort key but differing in other fields.
std::vector<std::uint8_t> generate_song(std::int64_t event_count, std::uint64_t seed = default_seed,
                                        bool duplicates = false);

// The bytes of the waveset that generated songs play: eight waves, four looped.
std::vector<std::uint8_t> generate_waveset(std::uint64_t seed = default_seed);

// One wave of a generated waveset; a looped wave loops from byte 100 to 200
// bytes before its end.
struct wave_layout {
    std::int32_t length = 0;
    bool looped = false;
};

// The waves of generate_waveset(seed).
std::vector<wave_layout> bench_waves();

// A waveset of the given waves, named "bench wave N", with a saw shape and
// some noise; generate_waveset(bench_waves(), seed) is generate_waveset(seed).
std::vector<std::uint8_t> generate_waveset(std::span<const wave_layout> layouts, std::uint64_t seed);

// The effect numbers the generator gives a note: mostly none, otherwise
// handlers, envelopes, numbers that do nothing and numbers above 8.
std::uint8_t pick_pitch_fx(random_stream& r);
std::uint8_t pick_volume_fx(random_stream& r);

// Time units in a row at `speed` ticks per row.
std::uint32_t units_per_row(std::int32_t speed);

}  // namespace ddm2it::bench
