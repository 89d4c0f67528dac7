#include "convert/fit_checks.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "convert/instrument_key.h"
#include "convert/timing.h"

namespace ddm2it {

namespace {

// Sample data beyond this leaves too little room in a file of at most 2 GiB
// for the headers, instruments and patterns.
constexpr std::int64_t pattern_and_header_allowance = std::int64_t{16} << 20;
constexpr std::int64_t max_sample_bytes =
    std::int64_t{std::numeric_limits<std::int32_t>::max()} - pattern_and_header_allowance;

std::string plural(std::int64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// What placement will make: a sample per wave and an instrument per key,
// note-offs included.
struct made_counts {
    std::int64_t samples = 0;
    std::int64_t instruments = 0;
    std::int64_t sample_bytes = 0;
};

made_counts count_made(const song& source, const waveset& waves) {
    std::vector<bool> wave_used(wave_index_count, false);
    std::vector<std::uint8_t> key_used(instrument_key_count, 0);
    made_counts made;
    const key_indexer keys(source);
    for (const note_event& event : events_of(source)) {
        const instrument_key key = keys.key_of(event);
        std::uint8_t& used = key_used[key.index()];
        if (used != 0) continue;
        used = 1;
        ++made.instruments;
        if (!wave_used[key.wave]) {
            wave_used[key.wave] = true;
            ++made.samples;
            made.sample_bytes += std::max(waves.waves[key.wave].length, 0);
        }
    }
    return made;
}

checked within(std::int64_t needed, std::int64_t most, const char* noun) {
    if (needed <= most) return {};
    return fail("it needs " + std::to_string(needed) + " " + noun + ", a module holds " +
                std::to_string(most));
}

}  // namespace

checked check_events(const song& source) {
    if (source.track_count < 0 || track_total(source) != static_cast<std::size_t>(source.track_count)) {
        return fail("its track tables do not cover its " + plural(source.track_count, "track"));
    }
    if (source.event_count < 0 || static_cast<std::size_t>(source.event_count) > source.events.size()) {
        return fail("its event list does not hold its " + plural(source.event_count, "event"));
    }
    const std::span<const note_event> events = events_of(source);
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (const checked fits = check_event(events[index].track, events[index].note, source.track_count);
            !fits) {
            return fail("event " + std::to_string(index) + " " + fits.reason());
        }
    }
    return {};
}

checked check_waves(const conversion_plan& plan, const song& source, const waveset& waves) {
    for (std::size_t track = 0; track < plan.track_mode.size(); ++track) {
        if (plan.track_mode[track] != track_mode_silent && source.track_wave[track] >= waves.waves.size()) {
            return fail("track " + std::to_string(track) + " uses wave " +
                        std::to_string(source.track_wave[track]) + " but the waveset has " +
                        plural(static_cast<std::int64_t>(waves.waves.size()), "wave"));
        }
    }
    return {};
}

checked check_rows(const conversion_plan& plan, const song& source) {
    const std::span<const note_event> events = events_of(source);
    // An event on the row just past the last one still fits when the song
    // ends before the last event's row, whose pattern is then dropped. That
    // needs the pattern break, and so a note-on: without one every pattern
    // an event reaches stays.
    const bool has_note_on =
        std::any_of(events.begin(), events.end(), [](const note_event& event) { return event.on != 0; });
    const std::int64_t last_row = has_note_on ? max_rows : max_rows - 1;
    row_counter rows(plan);
    for (std::size_t index = 0; index < events.size(); ++index) {
        const std::int64_t row = rows.row_of(events[index].time);
        if (row > last_row) {
            return fail("event " + std::to_string(index) + " falls on row " + std::to_string(row) +
                        ", a module holds " + std::to_string(max_rows) + " rows");
        }
    }
    return {};
}

checked check_capacity(const conversion_plan& plan, const song& source, const waveset& waves) {
    if (checked fits = within(channels_needed(plan), max_channels, "channels"); !fits) return fits;
    const made_counts made = count_made(source, waves);
    if (checked fits = within(made.instruments, max_instruments, "instruments"); !fits) return fits;
    if (checked fits = within(made.samples, max_samples, "samples"); !fits) return fits;
    if (made.sample_bytes > max_sample_bytes) {
        return fail("its samples need " + std::to_string(made.sample_bytes) +
                    " bytes, a module file holds 2 GiB");
    }
    return {};
}

}  // namespace ddm2it
