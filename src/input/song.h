// The song file: timed note-on/note-off events on numbered tracks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "input/byte_reader.h"

namespace ddm2it {

// Song times count 1/120 s.
inline constexpr std::uint64_t time_units_per_second = 120;

// The time of a pruned event: it sorts after every other time and is trimmed.
inline constexpr std::uint32_t pruned_time = 0xFFFFFFFFu;
inline constexpr int notes_per_track = 128;

// An event stores its track in a byte, so events name tracks 0 to 255 only.
inline constexpr std::int32_t tracks_a_byte_names = 256;

// The tracks of a song of `track_count` tracks that events can name; the
// tracks above it never have events.
inline std::size_t tracks_with_events(std::int32_t track_count) {
    return static_cast<std::size_t>(std::clamp(track_count, 0, tracks_a_byte_names));
}

struct note_event {
    std::uint32_t time = 0;  // 1/120 s; sorted unsigned, listed signed
    std::uint8_t track = 0;
    std::uint8_t note = 0;
    std::uint8_t on = 0;  // non-zero: note-on
    std::uint8_t aux_a = 0;
    std::uint8_t pitch_fx = 0;
    std::uint8_t volume_fx = 0;
    std::uint8_t aux_b = 0;

    friend bool operator==(const note_event&, const note_event&) = default;
};

struct song {
    std::int32_t track_count = 0;
    std::int32_t event_count = 0;  // events in use, after trimming
    std::vector<std::uint8_t> track_wave;
    std::vector<std::uint8_t> track_quant;
    std::vector<std::uint8_t> track_vol_left;
    std::vector<std::uint8_t> track_vol_right;
    std::vector<note_event> events;  // the first event_count are valid, in playing order
};

// Playing order: time (unsigned) ascending, track ascending, note-offs before
// note-ons, higher note first. Negative puts `a` first, positive `b`, 0 ties;
// ties are left to a stable sort, which keeps their file order. Defined here,
// so that the sorts inline it.
inline int compare_notes(const note_event& a, const note_event& b) {
    if (a.time != b.time) return a.time < b.time ? -1 : 1;
    if (a.track != b.track) return a.track < b.track ? -1 : 1;
    const bool a_on = a.on != 0;
    const bool b_on = b.on != 0;
    if (a_on != b_on) return a_on ? 1 : -1;
    if (a.note != b.note) return a.note > b.note ? -1 : 1;
    return 0;
}

// Why an event with `track` and `note` does not fit a song of `track_count`
// tracks ("has note 200, notes go up to 127"), for a message that names the
// event first.
std::string event_fault(std::uint8_t track, std::uint8_t note, std::int32_t track_count);

// Whether an event names a track of the song and a note a track can hold.
inline checked check_event(std::uint8_t track, std::uint8_t note, std::int32_t track_count) {
    if (track < track_count && note < notes_per_track) [[likely]]
        return {};
    return fail(event_fault(track, note, track_count));
}

// Reads a song file, only as far as its counts reach, prunes zero-length
// notes, sorts the events into playing order and trims the pruned ones. A
// damaged file fails with a short reason ("file is truncated", ...), a file
// that cannot be read with the system's reason.
result<song> read_song(byte_source& file);
// The same, of a file held in memory.
result<song> read_song(std::span<const std::uint8_t> file);

}  // namespace ddm2it
