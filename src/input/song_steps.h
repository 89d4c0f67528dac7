// The steps of read_song, one function each, so that each can be timed on its
// own. read_song runs them in this order, then sort_events and events_in_use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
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

// The file's events, in file order.
std::vector<note_event> decode_events(const event_arrays& arrays);

// Checks, in file order, each event's track and note against what the
// open-note table can hold, and gives the pruned marker as its time to every
// note-on whose note-off comes at the same time, and to that note-off. A
// note-off pairs with the latest open note-on of its track and note earlier
// in the file; either way it closes that slot.
checked prune_zero_length_notes(std::span<note_event> events, std::int32_t track_count);

// The number of events before the pruned ones at the end of a sorted list.
std::int32_t events_in_use(const std::vector<note_event>& events);

}  // namespace ddm2it
