// Where events and notes fall in rows: the row of an event's time, and the
// row from which a note counts as finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/plan.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// The module plays at tempo 160, at which a tick lasts 1/64 s.
inline constexpr std::uint64_t ticks_per_second = 64;

// The end row of a note that only its note-off ends.
inline constexpr std::uint32_t never_ends = 0xFFFFFFFFu;

// The highest end row a note of an unlooped wave can get; it stays below
// `never_ends`.
inline constexpr std::uint32_t latest_end_row = 0xFFFFFFFEu;

// The row on which an event at `time` lands, counted from the first event.
// Worked out without overflow, so a late event gets its true row.
std::int64_t event_row(const conversion_plan& plan, std::uint32_t time);

// event_row for many times: the division is worked out only when a time
// falls outside the row of the time before it, which is seldom when the
// times come in order and many share a row.
class row_counter {
  public:
    explicit row_counter(const conversion_plan& plan) : plan_(plan) {}

    std::int64_t row_of(std::uint32_t time) {
        const std::uint64_t since_first = static_cast<std::uint32_t>(time - plan_.first_time);
        if (since_first < row_begin_ || since_first >= row_end_) move_to(time);
        return row_;
    }

  private:
    // Works out the row of `time` and where that row begins and ends.
    void move_to(std::uint32_t time);

    // The first time since the first event that lands on `row`.
    std::uint64_t row_start(std::int64_t row) const;

    const conversion_plan& plan_;
    std::int64_t row_ = 0;
    std::uint64_t row_begin_ = 1;  // an empty row: the first time works its row out
    std::uint64_t row_end_ = 0;
};

// How long the notes of a track last: a number of rows, or until their
// note-off.
struct note_span {
    bool until_note_off = false;
    std::int64_t rows = 0;
};

// One row on a track without note-offs; on a track with note-offs until the
// note-off for a looped wave, else the wave's length in rows.
note_span note_span_of(const conversion_plan& plan, const song& source, const waveset& waves,
                       std::size_t track);

// The row from which a note of `span` that starts on `row` counts as finished.
inline std::uint32_t end_row_of(note_span span, std::uint32_t row) {
    if (span.until_note_off) return never_ends;
    const std::int64_t end = std::int64_t{row} + span.rows;
    return static_cast<std::uint32_t>(end < 0 ? 0 : end > latest_end_row ? latest_end_row : end);
}

// When the notes of each track with events end, their spans worked out once.
class note_ends {
  public:
    note_ends(const conversion_plan& plan, const song& source, const waveset& waves);

    // The row from which a note that starts on `row` on `track` counts as
    // finished; `never_ends` for a looped wave on a track with note-offs.
    // `track` must have events.
    std::uint32_t end_row(std::size_t track, std::uint32_t row) const {
        return end_row_of(spans_[track], row);
    }

  private:
    std::vector<note_span> spans_;
};

}  // namespace ddm2it
