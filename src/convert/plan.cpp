#include "convert/plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "convert/fit_checks.h"
#include "convert/timing.h"

namespace ddm2it {

namespace {

constexpr std::int32_t ticks_per_whole_row = 64;  // speed = this / largest quantisation
constexpr std::int32_t centre_pan = 32;
constexpr std::int32_t full_channel_volume = 64;
constexpr std::int32_t module_global_volume = 128;
constexpr std::int32_t module_tempo = 160;

// The sounding notes of one track, for the polyphony count.
//
// All notes of a track last the same number of rows (see note_ends), and the
// events come in playing order, so their rows never go down: a note struck
// later never ends earlier. The notes waiting for their end row are therefore
// kept in a list in the order they were last struck, which is also the order
// of their end rows; finishing notes from the list's front while their end row
// has come finishes exactly the notes whose end row has come, as looking at
// every note of the track would, and each event costs a few stores.
struct sounding_notes {
    // The list's sentinel: its `next` is the front, its `previous` the back.
    static constexpr std::uint8_t list_end = notes_per_track;

    std::int32_t active = 0;
    std::int32_t most_active = 0;
    // Per note the end row of the sounding note; 0 = not sounding. The
    // sentinel's is `never_ends`, which no row reaches (a row stays below
    // 2^32 - 1: it is at most (2^32 - 1) * 64 / 120), so an empty list
    // finishes nothing.
    std::array<std::uint32_t, notes_per_track + 1> end_rows{};
    // The list, linked through the sentinel: it holds the sounding notes with
    // an end row other than 0 and `never_ends`. A note not in it links to
    // itself, so that taking it out again changes nothing.
    std::array<std::uint8_t, notes_per_track + 1> next{};
    std::array<std::uint8_t, notes_per_track + 1> previous{};

    sounding_notes() {
        for (std::uint8_t note = 0; note <= list_end; ++note) {
            next[note] = note;
            previous[note] = note;
        }
        end_rows[list_end] = never_ends;
    }

    void finish_up_to(std::uint32_t row) {
        for (std::uint8_t front = next[list_end]; end_rows[front] <= row; front = next[list_end]) {
            take_out(front);
            end_rows[front] = 0;
            --active;
        }
    }

    // A note-on (`end_row` the end row of its note) or a note-off (`end_row`
    // 0). A note struck while it still sounds needs no further channel; it
    // only gets the new end row, the latest of the track's, and goes to the
    // back. A note-off of a note that does not sound changes nothing. Worked
    // out without branching on the kind of event, which comes in no
    // predictable order.
    void play(std::uint8_t note, bool on, std::uint32_t end_row) {
        std::uint32_t& slot = end_rows[note];
        active += static_cast<std::int32_t>(on) - static_cast<std::int32_t>(slot != 0);
        most_active = std::max(most_active, active);
        slot = end_row;
        take_out(note);
        if (end_row - 1 < never_ends - 1) put_at_back(note);  // neither 0 nor `never_ends`
    }

    void take_out(std::uint8_t note) {
        const std::uint8_t before = previous[note];
        const std::uint8_t after = next[note];
        next[before] = after;
        previous[after] = before;
        next[note] = note;
        previous[note] = note;
    }

    void put_at_back(std::uint8_t note) {
        const std::uint8_t last = previous[list_end];
        previous[note] = last;
        next[note] = list_end;
        next[last] = note;
        previous[list_end] = note;
    }
};

void append_number(std::string& text, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not
// one: a lead byte, its continuation bytes, and no overlong form, surrogate
// or code point beyond U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    // The second byte's range that rules out overlong forms, surrogates and
    // code points beyond U+10FFFF.
    const unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

// `name` cut to at most `room` bytes: for a name in UTF-8, after its last
// whole character that fits; any other name after `room` bytes.
std::string_view cut_to_whole_characters(std::string_view name, std::size_t room) {
    std::size_t whole = 0;  // the bytes of the whole characters that fit
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = utf8_sequence_length(name.substr(at));
        if (length == 0) return name.substr(0, room);
        if (at + length <= room) whole = at + length;
        at += length;
    }
    return name.substr(0, whole);
}

}  // namespace

std::span<const note_event> events_of(const song& source) {
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(source.event_count, 0)), source.events.size());
    return {source.events.data(), count};
}

std::size_t track_total(const song& source) {
    const std::size_t declared = static_cast<std::size_t>(std::max(source.track_count, 0));
    return std::min({declared, source.track_wave.size(), source.track_quant.size(),
                     source.track_vol_left.size(), source.track_vol_right.size()});
}

std::int32_t song_speed(const song& source) {
    std::int32_t largest = 1;
    for (std::size_t track = 0; track < track_total(source); ++track) {
        if (source.track_wave[track] != 0) {
            largest = std::max<std::int32_t>(largest, source.track_quant[track]);
        }
    }
    return std::max(ticks_per_whole_row / largest, 1);
}

void choose_pattern_rows(conversion_plan& plan, std::int64_t rows, const conversion_options& options) {
    if (options.rows_per_pattern != 0) {
        plan.pattern_rows = options.rows_per_pattern;
        plan.most_patterns = max_patterns;
        return;
    }
    plan.most_patterns = patterns_for_every_player;
    const std::int64_t fewest_rows = (rows + patterns_for_every_player - 1) / patterns_for_every_player;
    plan.pattern_rows =
        fewest_rows <= default_pattern_rows
            ? default_pattern_rows
            : static_cast<std::int32_t>(std::min<std::int64_t>(fewest_rows, max_pattern_rows));
}

void classify_tracks(conversion_plan& plan, const song& source) {
    // Per track and kind of event (note-off, note-on) whether the track has
    // one, marked by plain stores: no branch on the kind, which comes in no
    // predictable order, and no reading back of what an event before wrote.
    const std::size_t tracks = tracks_with_events(static_cast<std::int32_t>(track_total(source)));
    std::vector<std::uint8_t> seen(2 * tracks, 0);
    for (const note_event& event : events_of(source)) {
        seen[2 * std::size_t{event.track} + (event.on != 0 ? 1 : 0)] = 1;
    }
    plan.track_mode.resize(tracks);
    for (std::size_t track = 0; track < tracks; ++track) {
        plan.track_mode[track] = seen[2 * track] != 0       ? track_mode_note_offs
                                 : seen[2 * track + 1] != 0 ? track_mode_note_ons
                                                            : track_mode_silent;
    }
}

void count_polyphony(conversion_plan& plan, const song& source, const waveset& waves) {
    std::vector<sounding_notes> tracks(plan.track_mode.size());
    plan.track_channels.assign(plan.track_mode.size(), 0);
    row_counter rows(plan);
    const note_ends ends(plan, source, waves);
    for (const note_event& event : events_of(source)) {
        const auto row = static_cast<std::uint32_t>(rows.row_of(event.time));
        sounding_notes& notes = tracks[event.track];
        notes.finish_up_to(row);
        const bool on = event.on != 0;
        notes.play(event.note, on, on ? ends.end_row(event.track, row) : 0);
    }
    for (std::size_t track = 0; track < tracks.size(); ++track) {
        plan.track_channels[track] = tracks[track].most_active;
    }
}

std::int64_t channels_needed(const conversion_plan& plan) {
    std::int64_t total = 0;
    for (const std::int32_t channels : plan.track_channels) total += channels;
    return total;
}

void lay_out_channels(conversion_plan& plan) {
    plan.track_first_channel.assign(plan.track_channels.size(), 0);
    std::int32_t total = 0;
    for (std::size_t track = 0; track < plan.track_channels.size(); ++track) {
        plan.track_first_channel[track] = total;
        total += plan.track_channels[track];
    }
    plan.channel_total = total;
}

result<conversion_plan> build_plan(const song& source, const waveset& waves,
                                   const conversion_options& options) {
    if (options.rows_per_pattern < 0 || options.rows_per_pattern > max_pattern_rows) {
        return fail("a pattern holds 1 to " + std::to_string(max_pattern_rows) + " rows, not " +
                    std::to_string(options.rows_per_pattern));
    }
    if (checked fits = check_events(source); !fits) return fits.error();
    conversion_plan plan;
    plan.speed = song_speed(source);
    const std::span<const note_event> events = events_of(source);
    plan.first_time = events.empty() ? 0 : events.front().time;
    classify_tracks(plan, source);
    if (checked fits = check_waves(plan, source, waves); !fits) return fits.error();
    choose_pattern_rows(plan, rows_needed(plan, source), options);
    if (checked fits = check_rows(plan, source); !fits) return fits.error();
    count_polyphony(plan, source, waves);
    if (checked fits = check_capacity(plan, source, waves); !fits) return fits.error();
    lay_out_channels(plan);
    return plan;
}

module new_module(std::string_view display_name, const conversion_plan& plan, const song& source) {
    module result;
    set_text(result.song_name, cut_to_whole_characters(display_name, result.song_name.size() - 1));
    result.global_volume = module_global_volume;
    result.initial_tempo = module_tempo;
    result.initial_speed = plan.speed;
    result.channel_pan.fill(static_cast<std::uint8_t>(centre_pan));
    result.channel_volume.fill(static_cast<std::uint8_t>(full_channel_volume));
    for (std::size_t track = 0; track < plan.track_channels.size(); ++track) {
        const std::int32_t left = source.track_vol_left[track];
        const std::int32_t right = source.track_vol_right[track];
        // The shift floors, so the pan runs from 0 (all left) to 63 (all right).
        const auto pan = static_cast<std::uint8_t>(centre_pan + ((right - left) >> 3));
        const auto volume = static_cast<std::uint8_t>((left + right) / 4);
        const auto first = static_cast<std::size_t>(plan.track_first_channel[track]);
        const auto channels = static_cast<std::size_t>(plan.track_channels[track]);
        std::fill_n(result.channel_pan.begin() + static_cast<std::ptrdiff_t>(first), channels, pan);
        std::fill_n(result.channel_volume.begin() + static_cast<std::ptrdiff_t>(first), channels, volume);
    }
    result.samples.reserve(max_samples);
    result.instruments.reserve(max_instruments);
    result.patterns.reserve(max_patterns + 1);  // the last event may open one that finish_song drops
    return result;
}

void print_track_lines(const conversion_plan& plan, const song& source, const waveset& waves,
                       const line_sink& print_line) {
    std::string line;
    const std::size_t tracks = track_total(source);
    for (std::size_t track = 0; track < tracks; ++track) {
        const bool planned = track < plan.track_mode.size();
        const std::uint8_t wave_index = source.track_wave[track];
        line.clear();
        append_number(line, static_cast<std::int64_t>(track));
        line += ": ";
        append_number(line, planned ? plan.track_first_channel[track] : plan.channel_total);
        line += '+';
        append_number(line, planned ? plan.track_channels[track] : 0);
        line += ", ti=";
        append_number(line, wave_index);
        line += " (";
        if (wave_index < waves.waves.size()) line += waves.waves[wave_index].name;
        line += ") tm=";
        append_number(line, planned ? plan.track_mode[track] : track_mode_silent);
        print_line(line);
    }
}

}  // namespace ddm2it
