// The checks that a song fits a module, each run as soon as the plan holds
// what it needs; a song that fails one is refused before anything is built.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "convert/module.h"
#include "convert/plan.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// Events that name a missing track or an impossible note, and track tables
// shorter than the track count.
checked check_events(const song& source);

// Tracks with events whose wave is missing from the waveset (needs the track
// modes).
checked check_waves(const conversion_plan& plan, const song& source, const waveset& waves);

// The rows the module plays: up to the row before the last event when the
// song ends with a pattern break, which it has when it has a note-on; else up
// to and with the last event's row, every pattern an event reaches staying.
// At least one (needs speed and first time).
std::int64_t rows_needed(const conversion_plan& plan, const song& source);

// The patterns of `pattern_rows` rows that `rows` rows take; at least one.
std::int64_t patterns_for(std::int64_t rows, std::int32_t pattern_rows);

// A song longer than `most_patterns` patterns of `pattern_rows` rows (needs
// speed, first time and the pattern rows).
checked check_rows(const conversion_plan& plan, const song& source);

// Channels, samples, instruments and sample bytes (needs the whole plan but
// the layout).
checked check_capacity(const conversion_plan& plan, const song& source, const waveset& waves);

}  // namespace ddm2it
