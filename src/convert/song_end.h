// The end of the song: the pattern break after the row before the last
// event, note cuts on channels that start silent, and the order list.
#pragma once

#include <cstdint>

#include "convert/module.h"

namespace ddm2it {

// Ends the song after the row before the last event (`last_row`, -1 when
// there is none) with a pattern break to row 0, cuts every channel that does
// not start with a note, and builds the order list. The module's patterns
// have `pattern_rows` rows.
void finish_song(module& target, std::int32_t last_row, std::int32_t channel_total,
                 std::int32_t pattern_rows);

}  // namespace ddm2it
