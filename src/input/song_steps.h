// The steps of read_song, one function each, so that each can be timed on its
// own. read_song runs them in this order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/song.h"

namespace ddm2it {

// Builds `events` (already sized to the file's event count) from the planar
// event part, checking each track and note against what the open-note table
// can hold.
bool build_events(std::span<const std::uint8_t> part, std::int32_t track_count,
                  std::vector<note_event>& events, std::string& error);

// Marks every note-on whose note-off comes at the same time, and that
// note-off, as pruned. A note-off pairs with the latest open note-on of its
// track and note earlier in the file; either way it closes that slot.
void prune_zero_length_notes(std::vector<note_event>& events, std::int32_t track_count);

// Puts the events into playing order (compare_notes), keeping file order for
// events that tie.
void sort_events(std::vector<note_event>& events);

// The number of events before the pruned ones at the end of a sorted list.
std::int32_t events_in_use(const std::vector<note_event>& events);

}  // namespace ddm2it
