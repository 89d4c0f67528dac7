// Placement: the events written into the module's patterns, each note-on on
// a channel of its own track and each note-off on the channel of its note,
// with the effects of sounding notes on the rows between, and the samples and
// instruments made on first use.
#pragma once

#include <cstdint>

#include "convert/module.h"
#include "convert/plan.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// Writes every event into the module's patterns, making samples and
// instruments on first use. Returns the row of the last event, or -1 when
// there is none.
std::int32_t place_events(module& target, const song& source, const waveset& waves,
                          const conversion_plan& plan);

}  // namespace ddm2it
