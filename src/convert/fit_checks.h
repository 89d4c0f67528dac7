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

// Rows a module holds: 250 patterns of 64 rows.
inline constexpr std::int64_t max_rows = std::int64_t{max_patterns} * rows_per_pattern;

// Events that name a missing track or an impossible note, and track tables
// shorter than the track count.
checked check_events(const song& source);

// Tracks with events whose wave is missing from the waveset (needs the track
// modes).
checked check_waves(const conversion_plan& plan, const song& source, const waveset& waves);

// Events beyond the last row of a module (needs speed and first time).
checked check_rows(const conversion_plan& plan, const song& source);

// Channels, samples, instruments and sample bytes (needs the whole plan but
// the layout).
checked check_capacity(const conversion_plan& plan, const song& source, const waveset& waves);

}  // namespace ddm2it
