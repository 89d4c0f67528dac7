#include "convert/song_end.h"

#include "convert/song_rows.h"

namespace ddm2it {

namespace {

// The break after the last order sends a player that loops, or one that
// measures the song, back to the first row, whatever the cell held.
void break_to_first_row(cell& target) {
    target.command = command_pattern_break;
    target.command_value = 0;
}

}  // namespace

void finish_song(module& target, std::int32_t last_row, std::int32_t channel_total,
                 std::int32_t pattern_rows) {
    if (target.patterns.empty()) {
        // No events: one empty pattern, so that players load the module.
        target.patterns.push_back(new_pattern(pattern_rows, channel_total));
        target.pattern_count = 1;
    } else if (channel_total > 0 && last_row > 0) {
        // The song ends after the row before its last event; a pattern that
        // only the last event's row reaches goes with it.
        if (last_row % pattern_rows == 0) {
            target.patterns.pop_back();
            --target.pattern_count;
        }
        break_to_first_row(row_cells(target, pattern_rows, last_row - 1)[0]);
    } else if (channel_total > 0) {
        // Every event lies on row 0: the song is that one row.
        break_to_first_row(row_cells(target, pattern_rows, 0)[0]);
    }

    cell* first_row = row_cells(target, pattern_rows, 0);
    for (std::int32_t c = 0; c < channel_total; ++c) {
        if (first_row[c].note == 0) first_row[c].note = note_cut;
    }

    target.orders.clear();
    for (std::int32_t index = 0; index < target.pattern_count; ++index) {
        target.orders.push_back(static_cast<std::uint8_t>(index));
    }
    target.orders.push_back(order_end);
    target.order_count = target.pattern_count + 1;
}

}  // namespace ddm2it
