// The steps of read_song, one function each, so that each can be timed on its
// own. read_song runs them in this order, then sort_events and events_in_use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "input/byte_reader.h"
#include "input/song.h"

namespace ddm2it {

// The song as the file stores it: the track settings, and every event in
// file order, nothing pruned; `event_count` is the file's N.
result<song> read_stored_song(byte_reader& reader);

// Checks, in file order, each event's track and note against what the
// open-note table can hold, and gives the pruned marker as its time to every
// note-on whose note-off comes at the same time, and to that note-off. A
// note-off pairs with the latest open note-on of its track and note earlier
// in the file; either way it closes that slot.
checked prune_zero_length_notes(std::span<note_event> events, std::int32_t track_count);

// The number of events before the pruned ones at the end of a sorted list.
std::int32_t events_in_use(const std::vector<note_event>& events);

}  // namespace ddm2it
