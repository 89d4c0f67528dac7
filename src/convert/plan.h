// The plan of a conversion, made before anything is built: the speed, what
// each track's events say about how its notes end, how many channels each
// track needs and where its channels lie. Building it checks that the song
// fits a module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "convert/module.h"
#include "convert/options.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// What a track's events say about how its notes end.
inline constexpr std::uint8_t track_mode_silent = 0;     // no events
inline constexpr std::uint8_t track_mode_note_offs = 1;  // at least one note-off
inline constexpr std::uint8_t track_mode_note_ons = 2;   // note-ons, no note-off

// The most patterns of a module that Impulse Tracker and every player load
// whole; a song is fitted into these unless the rows per pattern are forced.
inline constexpr std::int32_t patterns_for_every_player = 200;

struct conversion_plan {
    std::int32_t speed = 1;                            // ticks per row
    std::uint32_t first_time = 0;                      // time of the first event, which lands on row 0
    std::int32_t pattern_rows = default_pattern_rows;  // rows of every pattern
    std::int32_t most_patterns = max_patterns;         // patterns the song may fill
    // One entry per track that events can name (tracks_with_events); every
    // track above those is silent, has no channels, and its first channel is
    // `channel_total`.
    std::vector<std::uint8_t> track_mode;
    std::vector<std::int32_t> track_channels;       // channels each track gets
    std::vector<std::int32_t> track_first_channel;  // index of each track's first channel
    std::int32_t channel_total = 0;
};

// The events in use: the first `event_count` of the song's list.
std::span<const note_event> events_of(const song& source);

// Tracks that every per-track table of the song covers.
std::size_t track_total(const song& source);

// Ticks per row: 64 divided by the largest quantisation of a track with a
// non-zero wave (at least 1), and never below 1.
std::int32_t song_speed(const song& source);

// Sets `pattern_rows` and `most_patterns` for a song that plays `rows` rows:
// as the options force them, in up to 250 patterns; else 64 when the song
// fits 200 patterns of 64 rows, else the fewest rows (up to 200) with which it
// fits 200 patterns. A song that does not fit is left to check_rows.
void choose_pattern_rows(conversion_plan& plan, std::int64_t rows, const conversion_options& options);

// Fills `track_mode`.
void classify_tracks(conversion_plan& plan, const song& source);

// Fills `track_channels`: the most notes of each track that sound at once.
// The events must be in playing order, as read_song leaves them.
void count_polyphony(conversion_plan& plan, const song& source, const waveset& waves);

// The channels all tracks need together.
std::int64_t channels_needed(const conversion_plan& plan);

// Gives each track its run of channels and sets `channel_total`. The tracks
// must need at most `max_channels` channels together.
void lay_out_channels(conversion_plan& plan);

// The whole plan, every check passed; or why the song does not fit a module.
result<conversion_plan> build_plan(const song& source, const waveset& waves,
                                   const conversion_options& options);

// A module with its header values, each channel's pan and volume from its
// track, and empty lists.
module new_module(std::string_view display_name, const conversion_plan& plan, const song& source);

// Hands one line per track to `print_line`: the track, its first channel,
// its channel count, its wave and the wave's name, and its mode.
void print_track_lines(const conversion_plan& plan, const song& source, const waveset& waves,
                       const line_sink& print_line);

}  // namespace ddm2it
