// What a converted module holds and how long it plays, in the words of the
// line that batch mode (and the web page) prints for each song.
#pragma once

#include <cstdint>
#include <string>

#include "convert/module.h"

namespace ddm2it {

// The rows the module plays: every row of each pattern in the order list, up
// to and including a row with a pattern break.
std::int64_t rows_played(const module& target);

// The time that `rows` rows of `speed` ticks last at 64 ticks a second, to
// the nearest second: "m:ss", or "h:mm:ss" from an hour on.
std::string duration_text(std::int64_t rows, std::int32_t speed);

// "3 patterns, 8 channels, 6 samples, 10 instruments, 0:24".
std::string summary_of(const module& target);

}  // namespace ddm2it
