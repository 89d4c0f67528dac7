/*
 * Converts event times to rows by integer division, and wave lengths to note spans. row_counter
 * calls event_row only when a time leaves its cached row; note_ends stores one span per track.
 */
#include "convert/timing.h"

namespace ddm2it {

namespace {

constexpr std::int64_t wave_ticks_per_rate = 128;     // a wave of 11025 samples lasts 128 ticks
constexpr std::int64_t wave_rate = 11025;

}  // namespace

std::int64_t event_row(const conversion_plan& plan, std::uint32_t time) {
    // The difference wraps within 32 bits before widening, so the product below cannot overflow.
    const std::uint64_t since_first = static_cast<std::uint32_t>(time - plan.first_time);
    const std::uint64_t ticks = since_first * ticks_per_second / time_units_per_second;
    return static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(plan.speed));
}

void row_counter::move_to(std::uint32_t time) {
    row_ = event_row(plan_, time);
    row_begin_ = row_start(row_);
    row_end_ = row_start(row_ + 1);
}

std::uint64_t row_counter::row_start(std::int64_t row) const {
    // A row is floor(d * 64 / (120 * speed)) for d time units since the first
    // event, so row r begins at d = ceil(r * 120 * speed / 64).
    const std::uint64_t units =
        static_cast<std::uint64_t>(row) * time_units_per_second * static_cast<std::uint64_t>(plan_.speed);
    // At speed 6, row 1 starts at (720 + 63) / 64 = 12: time 12 is tick 6, time 11 still tick 5 in
    // row 0.
    return (units + ticks_per_second - 1) / ticks_per_second;
}

note_span note_span_of(const conversion_plan& plan, const song& source, const waveset& waves,
                       std::size_t track) {
    if (plan.track_mode[track] == track_mode_note_ons) return {false, 1};
    const wave& sound = waves.waves[source.track_wave[track]];
    if (sound.loop_length != 0) return {true, 0};
    // At speed 6, 11025 samples give 128 / 6 = 21 rows; under one row gives 0.
    return {false, std::int64_t{sound.length} * wave_ticks_per_rate / wave_rate / plan.speed};
}

note_ends::note_ends(const conversion_plan& plan, const song& source, const waveset& waves)
    : spans_(plan.track_mode.size()) {
    for (std::size_t track = 0; track < spans_.size(); ++track) {
        // Silent tracks keep the default zero-row span, their wave never looked up.
        if (plan.track_mode[track] != track_mode_silent)
            spans_[track] = note_span_of(plan, source, waves, track);
    }
}

}  // namespace ddm2it
