/*
 * Decides whether a song fits a module, answering with an empty result or the reason for refusal,
 * and changes nothing it reads. The row check turns the last event's time into a row and rounds up
 * to whole patterns. The capacity check walks the events with the same keys placement uses, so
 * both arrive at the same samples and instruments. Events must have passed their check before the
 * others use their tracks as indices, and waves theirs before their lengths are added up.
 */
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
// The largest total that still passes: 2147483647 - 16777216 = 2130706431 bytes.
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
    // Summed in 64 bits, since two waves of 2^30 each would already overflow 32.
    std::int64_t sample_bytes = 0;
};

made_counts count_made(const conversion_plan& plan, const song& source, const waveset& waves) {
    std::vector<bool> wave_used(wave_index_count, false);
    std::vector<std::uint8_t> key_used(instrument_key_count, 0);
    made_counts made;
    const key_indexer keys(source, plan);
    for (const note_event& event : events_of(source)) {
        const instrument_key key = keys.key_of(event);
        std::uint8_t& used = key_used[key.index()];
        // A key seen before brings neither a new instrument nor a new wave, so the wave is looked
        // at on a key's first use only. Two keys that share a wave count as two instruments and
        // one sample.
        if (used != 0) continue;
        used = 1;
        ++made.instruments;
        if (!wave_used[key.wave]) {
            wave_used[key.wave] = true;
            ++made.samples;
            // A negative length counts as 0, so it cannot lower the total and hide other samples'
            // bytes.
            made.sample_bytes += std::max(waves.waves[key.wave].length, 0);
        }
    }
    return made;
}

// An event as the listing shows it, by its time (signed) and its track.
std::string the_event(const note_event& event) {
    return "the event at time " + std::to_string(static_cast<std::int32_t>(event.time)) + " on track " +
           std::to_string(event.track);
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
    // A list longer than the count passes; only one that is too short is refused.
    if (source.event_count < 0 || static_cast<std::size_t>(source.event_count) > source.events.size()) {
        return fail("its event list does not hold its " + plural(source.event_count, "event"));
    }
    for (const note_event& event : events_of(source)) {
        if (const checked fits = check_event(event.track, event.note, source.track_count); !fits) {
            return fail(the_event(event) + " " + fits.reason());
        }
    }
    return {};
}

checked check_waves(const conversion_plan& plan, const song& source, const waveset& waves) {
    for (std::size_t track = 0; track < plan.track_mode.size(); ++track) {
        // Wave numbers start at 0: with 10 waves, 9 passes and 10 is refused. Silent tracks may
        // name any wave.
        if (plan.track_mode[track] != track_mode_silent && source.track_wave[track] >= waves.waves.size()) {
            return fail("track " + std::to_string(track) + " uses wave " +
                        std::to_string(source.track_wave[track]) + " but the waveset has " +
                        plural(static_cast<std::int64_t>(waves.waves.size()), "wave"));
        }
    }
    return {};
}

std::int64_t rows_needed(const conversion_plan& plan, const song& source) {
    const std::span<const note_event> events = events_of(source);
    if (events.empty()) return 1;
    const bool has_note_on =
        std::any_of(events.begin(), events.end(), [](const note_event& event) { return event.on != 0; });
    const std::int64_t last_row = event_row(plan, events.back().time);
    // With the last event on row 128, a song with a note-on needs rows 0 to 127, so 128 rows or
    // two patterns of 64; one without needs 129 rows and a third pattern.
    return std::max<std::int64_t>(has_note_on ? last_row : last_row + 1, 1);
}

// Rounds up, and needs `pattern_rows` of at least 1: 128 rows of 64 give 191 / 64 = 2, 129 give
// 192 / 64 = 3.
std::int64_t patterns_for(std::int64_t rows, std::int32_t pattern_rows) {
    return std::max<std::int64_t>((rows + pattern_rows - 1) / pattern_rows, 1);
}

checked check_rows(const conversion_plan& plan, const song& source) {
    const std::int64_t rows = rows_needed(plan, source);
    if (patterns_for(rows, plan.pattern_rows) <= plan.most_patterns) return {};
    // Rows never decrease along the events, so the last event lies furthest.
    const note_event& last = events_of(source).back();
    return fail(the_event(last) + " falls on row " + std::to_string(event_row(plan, last.time)) +
                ": the song needs " + std::to_string(rows) + " rows, a module holds " +
                std::to_string(std::int64_t{plan.most_patterns} * plan.pattern_rows));
}

checked check_capacity(const conversion_plan& plan, const song& source, const waveset& waves) {
    if (checked fits = within(channels_needed(plan), max_channels, "channels"); !fits) return fits;
    const made_counts made = count_made(plan, source, waves);
    // This limit also keeps placement's instrument numbers, which start at 1 and are stored in a
    // byte, from wrapping.
    if (checked fits = within(made.instruments, max_instruments, "instruments"); !fits) return fits;
    if (checked fits = within(made.samples, max_samples, "samples"); !fits) return fits;
    if (made.sample_bytes > max_sample_bytes) {
        return fail("its samples need " + std::to_string(made.sample_bytes) +
                    " bytes, a module file holds 2 GiB");
    }
    return {};
}

}  // namespace ddm2it
