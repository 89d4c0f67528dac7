// The steps of read_song, one function each, so that each can be timed on its
// own. read_song runs them in this order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/song.h"

namespace ddm2it {

// The planar arrays of a song file's event part, `count` entries each.
struct event_arrays {
    std::size_t count = 0;
    const std::uint8_t* times = nullptr;  // 4 bytes per event, little-endian
    const std::uint8_t* tracks = nullptr;
    const std::uint8_t* notes = nullptr;
    const std::uint8_t* ons = nullptr;
    const std::uint8_t* aux_as = nullptr;
    const std::uint8_t* pitch_fxs = nullptr;
    const std::uint8_t* volume_fxs = nullptr;
    const std::uint8_t* aux_bs = nullptr;
};

// The arrays of an event part of 11 x `count` bytes.
event_arrays event_arrays_of(std::span<const std::uint8_t> part, std::size_t count);

// Checks, in file order, each event's track and note against what the
// open-note table can hold, and sets `pruned` (one entry per event) for every
// note-on whose note-off comes at the same time, and for that note-off. A
// note-off pairs with the latest open note-on of its track and note earlier
// in the file; either way it closes that slot.
bool find_zero_length_notes(const event_arrays& arrays, std::int32_t track_count,
                            std::vector<std::uint8_t>& pruned, std::string& error);

// Fills `events` with the file's events in playing order (compare_notes),
// pruned ones with the pruned marker as their time; events that tie keep
// their file order.
void build_sorted_events(const event_arrays& arrays, const std::vector<std::uint8_t>& pruned,
                         std::vector<note_event>& events);

// The number of events before the pruned ones at the end of a sorted list.
std::int32_t events_in_use(const std::vector<note_event>& events);

}  // namespace ddm2it
