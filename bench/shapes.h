// The shapes of song the benchmark measures, each a named generator of a song
// file of a given number of events and of the waveset it plays.
//
//   song        the generated song of song_generator.h, stored track by track
//   presorted   the same events stored in playing order
//   reversed    the same events stored in reverse playing order
//   shuffled    the same events stored in a seeded random order
//   one_row     every event on the first row (16 tracks, 3 notes each)
//   tracks255   255 tracks: 60 play single notes, the rest only note-offs
//   endless     overlapping notes of looped waves that no note-off ends
//   long_notes  overlapping notes that last about 200 rows, re-struck often
//   key_changes an instrument key that changes at every event (16 waves)
//   big_waves   the song beside a waveset of 100 waves of 1 MiB, all used
//   wide_one_row     one track without note-offs, every event on the first
//                    row, 64 notes: 64 channels
//   wide_endless     one track striking 64 notes of a wave that outlasts the
//                    song: 64 channels
//   wide_long_notes  one track striking 64 notes that last about 200 rows
//   (the wide shapes are stored in a seeded random order)
//
// The presorted, reversed and shuffled copies keep every zero-length note of
// the song as a note-on directly followed by its note-off, and the events
// that share a time, track and note in playing order, so that the reader
// prunes the same events and the converted module is the song's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/song.h"

namespace ddm2it::bench {

// The wavesets the shapes play; each is made once per run.
enum class waveset_kind { bench, long_waves, sixteen_waves, big_waves, one_long_wave };

std::vector<std::uint8_t> generate_waveset_of(waveset_kind kind, std::uint64_t seed);
std::string waveset_file_name(waveset_kind kind);

struct shape_generator {
    std::string name;
    waveset_kind waves = waveset_kind::bench;
    // The bytes of a song file of exactly `event_count` events.
    std::vector<std::uint8_t> (*generate)(std::int64_t event_count, std::uint64_t seed) = nullptr;
};

// Every shape, today's song first.
const std::vector<shape_generator>& all_shapes();

// The shape of that name, or null.
const shape_generator* find_shape(std::string_view name);

// A song file's contents as fields, for shapes made by changing another.
struct song_data {
    std::vector<std::uint8_t> track_wave;
    std::vector<std::uint8_t> track_quant;
    std::vector<std::uint8_t> track_vol_left;
    std::vector<std::uint8_t> track_vol_right;
    std::vector<note_event> events;  // in file order
};

song_data decode_song(const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> encode_song(const song_data& data);

}  // namespace ddm2it::bench
