/*
 * Builds the one-line text that sums up a converted module. summary_of takes the counts from the
 * module's own fields, while the playing time takes two steps: rows_played walks the order list
 * for the rows, and duration_text turns them into time at the module's initial speed. The module
 * is only read, so the calls can come in any order.
 */
#include "convert/summary.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "convert/timing.h"

namespace ddm2it {

namespace {

std::string counted(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace

std::int64_t rows_played(const module& target) {
    std::int64_t rows = 0;
    for (const std::uint8_t order : target.orders) {
        if (order == order_end) break;
        // An order that names no stored pattern adds no rows, and the walk goes on.
        if (order >= target.patterns.size()) continue;
        const pattern& played = target.patterns[order];
        // With a width of 0 the search below covers no cells, so every row of the pattern counts.
        const auto width = static_cast<std::size_t>(std::max(played.channels, 0));
        std::int64_t row = 0;
        for (; row < played.rows; ++row) {
            const auto first =
                played.cells.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width);
            if (std::any_of(first, first + static_cast<std::ptrdiff_t>(width),
                            [](const cell& c) { return c.command == command_pattern_break; })) {
                // Counts the row with the break too, as it still plays: a break on row 9 gives 10
                // rows.
                ++row;
                break;
            }
        }
        rows += row;
    }
    return rows;
}

std::string duration_text(std::int64_t rows, std::int32_t speed) {
    const std::int64_t ticks = rows * std::max(speed, 0);
    constexpr auto per_second = static_cast<std::int64_t>(ticks_per_second);
    // Half a second is added before the division to round to nearest: 95 ticks give 127 / 64 = 1,
    // 96 give 128 / 64 = 2.
    const std::int64_t seconds = (ticks + per_second / 2) / per_second;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string summary_of(const module& target) {
    const std::int32_t channels = target.patterns.empty() ? 0 : target.patterns.front().channels;
    return counted(target.pattern_count, "pattern") + ", " + counted(channels, "channel") + ", " +
           counted(target.sample_count, "sample") + ", " + counted(target.instrument_count, "instrument") +
           ", " + duration_text(rows_played(target), target.initial_speed);
}

}  // namespace ddm2it
