// The song's rows as the module holds them: consecutive patterns of
// `pattern_rows` rows each, song row r being row r mod pattern_rows of pattern
// r / pattern_rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/module.h"

namespace ddm2it {

// A pattern of zero-filled cells.
inline pattern new_pattern(std::int32_t pattern_rows, std::int32_t channels) {
    pattern result;
    result.rows = pattern_rows;
    result.channels = channels;
    result.cells.resize(static_cast<std::size_t>(pattern_rows) * static_cast<std::size_t>(channels));
    return result;
}

// The cells of song row `row`, one per channel; its pattern must exist.
inline cell* row_cells(module& target, std::int32_t pattern_rows, std::int32_t row) {
    pattern& holder = target.patterns[static_cast<std::size_t>(row / pattern_rows)];
    const auto offset =
        static_cast<std::size_t>(row % pattern_rows) * static_cast<std::size_t>(holder.channels);
    return holder.cells.data() + offset;
}

}  // namespace ddm2it
