// The steps of a conversion: the plan (speed, track modes, polyphony, channel
// layout), the checks that the song fits a module, and the placement of the
// events into patterns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert/module.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// What a track's events say about how its notes end.
inline constexpr std::uint8_t track_mode_silent = 0;     // no events
inline constexpr std::uint8_t track_mode_note_offs = 1;  // at least one note-off
inline constexpr std::uint8_t track_mode_note_ons = 2;   // note-ons, no note-off

// The end row of a note that only its note-off ends.
inline constexpr std::uint32_t never_ends = 0xFFFFFFFFu;

// The highest end row a note of an unlooped wave can get; it stays below
// `never_ends`.
inline constexpr std::uint32_t latest_end_row = 0xFFFFFFFEu;

// Rows a module holds: 250 patterns of 64 rows.
inline constexpr std::int64_t max_rows = std::int64_t{max_patterns} * rows_per_pattern;

// Wave indices a track can name: one per byte value.
inline constexpr int wave_index_count = 256;
inline constexpr int envelope_selector_count = 9;  // 0 (none) to 8

struct conversion_plan {
    std::int32_t speed = 1;        // ticks per row
    std::uint32_t first_time = 0;  // time of the first event, which lands on row 0
    std::vector<std::uint8_t> track_mode;
    std::vector<std::int32_t> track_channels;       // channels each track gets
    std::vector<std::int32_t> track_first_channel;  // index of each track's first channel
    std::int32_t channel_total = 0;
};

// The events in use: the first `event_count` of the song's list.
std::span<const note_event> events_of(const song& source);

// Ticks per row: 64 divided by the largest quantisation of a track with a
// non-zero wave (at least 1), and never below 1.
std::int32_t song_speed(const song& source);

// The row on which an event at `time` lands, counted from the first event.
// Worked out without overflow, so a late event gets its true row.
std::int64_t event_row(const conversion_plan& plan, std::uint32_t time);

// The row from which a note that starts on `row` on `track` counts as
// finished; `never_ends` for a looped wave on a track with note-offs.
std::uint32_t note_end_row(const conversion_plan& plan, const song& source, const waveset& waves,
                           std::size_t track, std::uint32_t row);

// Fills `track_mode`.
void classify_tracks(conversion_plan& plan, const song& source);

// Fills `track_channels`: the most notes of each track that sound at once.
void count_polyphony(conversion_plan& plan, const song& source, const waveset& waves);

// The channels all tracks need together.
std::int64_t channels_needed(const conversion_plan& plan);

// Gives each track its run of channels with the track's pan and volume, sets
// `channel_total`, and appends one line per track to `console`. The tracks
// must need at most `max_channels` channels together.
void lay_out_channels(conversion_plan& plan, const song& source, const waveset& waves, module& target,
                      std::string& console);

// Each check returns why the song does not fit a module, or an empty text.
// Events that name a missing track or an impossible note, and track tables
// shorter than the track count.
std::string check_events(const song& source);
// Tracks with events whose wave is missing from the waveset (needs the track modes).
std::string check_waves(const conversion_plan& plan, const song& source, const waveset& waves);
// Events beyond the last row of a module (needs speed and first time).
std::string check_rows(const conversion_plan& plan, const song& source);
// Channels, samples, instruments and sample bytes (needs the whole plan but
// the layout).
std::string check_capacity(const conversion_plan& plan, const song& source, const waveset& waves);

// A module with its header values and channel defaults set and empty lists.
module new_module(std::string_view display_name, std::int32_t speed);

// Writes every event into the module's patterns, making samples and
// instruments on first use. Returns the row of the last event, or -1 when
// there is none.
std::int32_t place_events(module& target, const song& source, const waveset& waves,
                          const conversion_plan& plan);

// Ends the song after the row before the last event with a pattern break,
// cuts every channel that does not start with a note, and builds the order
// list.
void finish_song(module& target, std::int32_t last_row, std::int32_t channel_total);

}  // namespace ddm2it
