// Putting a song's events into playing order, fast on long songs.
#pragma once

#include <vector>

#include "input/song.h"

namespace ddm2it {

// Sorts `events` by compare_notes, keeping the order of events that tie: the
// result is the one std::stable_sort with compare_notes gives.
void sort_events(std::vector<note_event>& events);

}  // namespace ddm2it
