#include "convert/conversion_passes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "convert/effects.h"
#include "convert/sample_instrument.h"

namespace ddm2it {

namespace {

constexpr std::int32_t ticks_per_whole_row = 64;      // speed = this / largest quantisation
constexpr std::uint64_t ticks_per_second = 64;        // at tempo 160
constexpr std::uint64_t time_units_per_second = 120;  // song times count 1/120 s
constexpr std::int64_t wave_ticks_per_rate = 128;     // a wave of 11025 samples lasts 128 ticks
constexpr std::int64_t wave_rate = 11025;
constexpr std::int32_t centre_pan = 32;
constexpr std::int32_t full_channel_volume = 64;
constexpr std::int32_t module_global_volume = 128;
constexpr std::int32_t module_tempo = 160;

// Sample data beyond this leaves too little room in a file of at most 2 GiB
// for the headers, instruments and patterns.
constexpr std::int64_t pattern_and_header_allowance = std::int64_t{16} << 20;
constexpr std::int64_t max_sample_bytes =
    std::int64_t{std::numeric_limits<std::int32_t>::max()} - pattern_and_header_allowance;

// A channel that holds no note; every song note is 0 or more.
constexpr std::int32_t no_note = -1;
constexpr std::int32_t free_channel = -1;

// Tracks that every per-track table of the song covers.
std::size_t track_total(const song& source) {
    const std::size_t declared = static_cast<std::size_t>(std::max(source.track_count, 0));
    return std::min({declared, source.track_wave.size(), source.track_quant.size(),
                     source.track_vol_left.size(), source.track_vol_right.size()});
}

std::string plural(std::int64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The envelope selectors and the instrument key of an event.
struct instrument_key {
    std::size_t wave = 0;
    std::size_t volume_selector = 0;
    std::size_t pitch_selector = 0;

    std::size_t index() const {
        return (wave * envelope_selector_count + volume_selector) * envelope_selector_count + pitch_selector;
    }
};

instrument_key key_of(const song& source, const note_event& event) {
    const std::uint8_t pitch = effective_fx(event.pitch_fx);
    const std::uint8_t volume = effective_fx(event.volume_fx);
    instrument_key key;
    key.wave = source.track_wave[event.track];
    key.pitch_selector = pitch != 0 && pitch_envelopes[pitch] != nullptr ? pitch : 0;
    key.volume_selector = volume != 0 && volume_envelopes[volume] != nullptr ? volume : 0;
    return key;
}

// A note end row waiting to be reached, for the polyphony count.
struct pending_end {
    std::uint32_t end_row = 0;
    std::uint8_t note = 0;
};

// Orders a heap so that its front holds the earliest end row.
bool ends_later(const pending_end& a, const pending_end& b) {
    return a.end_row > b.end_row;
}

struct channel_state {
    std::int32_t note = no_note;
    std::int32_t start_row = free_channel;
    std::uint32_t end_row = 0;  // 0: none
    effect_handler handler = nullptr;

    void release() {
        start_row = free_channel;
        end_row = 0;
        handler = nullptr;
    }
};

pattern new_pattern(std::int32_t channels) {
    pattern result;
    result.rows = rows_per_pattern;
    result.channels = channels;
    result.cells.resize(static_cast<std::size_t>(rows_per_pattern) * static_cast<std::size_t>(channels));
    return result;
}

// The cells of song row `row`, one per channel.
cell* row_cells(module& target, std::int32_t row) {
    pattern& holder = target.patterns[static_cast<std::size_t>(row / rows_per_pattern)];
    const auto offset =
        static_cast<std::size_t>(row % rows_per_pattern) * static_cast<std::size_t>(holder.channels);
    return holder.cells.data() + offset;
}

std::uint8_t cell_note_of(std::uint8_t song_note) {
    return static_cast<std::uint8_t>(std::min(song_note + module_note_offset, int{highest_note}));
}

}  // namespace

std::span<const note_event> events_of(const song& source) {
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(source.event_count, 0)), source.events.size());
    return {source.events.data(), count};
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

std::int64_t event_row(const conversion_plan& plan, std::uint32_t time) {
    const std::uint64_t since_first = static_cast<std::uint32_t>(time - plan.first_time);
    const std::uint64_t ticks = since_first * ticks_per_second / time_units_per_second;
    return static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(plan.speed));
}

std::uint32_t note_end_row(const conversion_plan& plan, const song& source, const waveset& waves,
                           std::size_t track, std::uint32_t row) {
    if (plan.track_mode[track] == track_mode_note_ons) return row + 1;
    const wave& sound = waves.waves[source.track_wave[track]];
    if (sound.loop_length != 0) return never_ends;
    const std::int64_t rows = std::int64_t{sound.length} * wave_ticks_per_rate / wave_rate / plan.speed;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(row + rows, 0, latest_end_row));
}

void classify_tracks(conversion_plan& plan, const song& source) {
    plan.track_mode.assign(track_total(source), track_mode_silent);
    for (const note_event& event : events_of(source)) {
        std::uint8_t& mode = plan.track_mode[event.track];
        if (event.on == 0) {
            mode = track_mode_note_offs;
        } else if (mode == track_mode_silent) {
            mode = track_mode_note_ons;
        }
    }
}

void count_polyphony(conversion_plan& plan, const song& source, const waveset& waves) {
    const std::size_t tracks = track_total(source);
    // Events name tracks 0 to 255 only; the tracks above have no notes.
    const std::size_t tracks_with_notes = std::min<std::size_t>(tracks, 256);
    std::vector<std::int32_t> active(tracks_with_notes, 0);
    // Per track and note the end row of the sounding note; 0 = not sounding.
    std::vector<std::uint32_t> end_rows(tracks_with_notes * notes_per_track, 0);
    // Per track, the end rows set so far that may still be reached, earliest
    // first. Finishing the notes whose end row has come by taking them from
    // the front of this heap gives the same result as looking at every note
    // of the track: an entry whose note was ended or re-struck since no
    // longer matches its note's end row and is dropped.
    std::vector<std::vector<pending_end>> pending(tracks_with_notes);
    plan.track_channels.assign(tracks, 0);

    for (const note_event& event : events_of(source)) {
        const auto row = static_cast<std::uint32_t>(event_row(plan, event.time));
        const std::size_t track = event.track;
        std::uint32_t* track_end_rows = end_rows.data() + track * notes_per_track;

        std::vector<pending_end>& heap = pending[track];
        while (!heap.empty() && heap.front().end_row <= row) {
            std::pop_heap(heap.begin(), heap.end(), ends_later);
            const pending_end done = heap.back();
            heap.pop_back();
            if (track_end_rows[done.note] == done.end_row) {
                track_end_rows[done.note] = 0;
                --active[track];
            }
        }

        std::uint32_t& end_row = track_end_rows[event.note];
        if (event.on != 0) {
            if (end_row == 0) {
                ++active[track];
                plan.track_channels[track] = std::max(plan.track_channels[track], active[track]);
            }
            end_row = note_end_row(plan, source, waves, track, row);
            if (end_row != 0 && end_row != never_ends) {
                heap.push_back({end_row, event.note});
                std::push_heap(heap.begin(), heap.end(), ends_later);
            }
        } else if (end_row != 0) {
            --active[track];
            end_row = 0;
        }
    }
}

std::int64_t channels_needed(const conversion_plan& plan) {
    std::int64_t total = 0;
    for (const std::int32_t channels : plan.track_channels) total += channels;
    return total;
}

void lay_out_channels(conversion_plan& plan, const song& source, const waveset& waves, module& target,
                      std::string& console) {
    const std::size_t tracks = track_total(source);
    plan.track_first_channel.assign(tracks, 0);
    std::int32_t total = 0;
    for (std::size_t track = 0; track < tracks; ++track) {
        plan.track_first_channel[track] = total;
        const std::int32_t left = source.track_vol_left[track];
        const std::int32_t right = source.track_vol_right[track];
        // The shift floors, so the pan runs from 0 (all left) to 63 (all right).
        const auto pan = static_cast<std::uint8_t>(centre_pan + ((right - left) >> 3));
        const auto volume = static_cast<std::uint8_t>((left + right) / 4);
        const std::int32_t channels = plan.track_channels[track];
        for (std::int32_t k = 0; k < channels; ++k) {
            target.channel_pan[static_cast<std::size_t>(total + k)] = pan;
            target.channel_volume[static_cast<std::size_t>(total + k)] = volume;
        }
        total += channels;

        const std::uint8_t wave_index = source.track_wave[track];
        const std::string_view name = wave_index < waves.waves.size()
                                          ? std::string_view(waves.waves[wave_index].name)
                                          : std::string_view();
        console += std::to_string(track) + ": " + std::to_string(plan.track_first_channel[track]) + "+" +
                   std::to_string(channels) + ", ti=" + std::to_string(wave_index) + " (";
        console += name;
        console += ") tm=" + std::to_string(plan.track_mode[track]) + "\n";
    }
    plan.channel_total = total;
}

std::string check_events(const song& source) {
    if (source.track_count < 0 || track_total(source) != static_cast<std::size_t>(source.track_count)) {
        return "its track tables do not cover its " + plural(source.track_count, "track");
    }
    if (source.event_count < 0 || static_cast<std::size_t>(source.event_count) > source.events.size()) {
        return "its event list does not hold its " + plural(source.event_count, "event");
    }
    const std::span<const note_event> events = events_of(source);
    for (std::size_t index = 0; index < events.size(); ++index) {
        const note_event& event = events[index];
        if (event.track >= source.track_count) {
            return "event " + std::to_string(index) + " names track " + std::to_string(event.track) +
                   " but the song has " + plural(source.track_count, "track");
        }
        if (event.note >= notes_per_track) {
            return "event " + std::to_string(index) + " has note " + std::to_string(event.note) +
                   ", a song note is below " + std::to_string(notes_per_track);
        }
    }
    return {};
}

std::string check_waves(const conversion_plan& plan, const song& source, const waveset& waves) {
    for (std::size_t track = 0; track < plan.track_mode.size(); ++track) {
        if (plan.track_mode[track] != track_mode_silent && source.track_wave[track] >= waves.waves.size()) {
            return "track " + std::to_string(track) + " uses wave " +
                   std::to_string(source.track_wave[track]) + " but the waveset has " +
                   plural(static_cast<std::int64_t>(waves.waves.size()), "wave");
        }
    }
    return {};
}

std::string check_rows(const conversion_plan& plan, const song& source) {
    const std::span<const note_event> events = events_of(source);
    // An event on the row just past the last one still fits when the song
    // ends before the last event's row, whose pattern is then dropped. That
    // needs the pattern break, and so a note-on: without one every pattern
    // an event reaches stays.
    const bool has_note_on =
        std::any_of(events.begin(), events.end(), [](const note_event& event) { return event.on != 0; });
    const std::int64_t last_row = has_note_on ? max_rows : max_rows - 1;
    for (std::size_t index = 0; index < events.size(); ++index) {
        const std::int64_t row = event_row(plan, events[index].time);
        if (row > last_row) {
            return "event " + std::to_string(index) + " falls on row " + std::to_string(row) +
                   ", a module holds " + std::to_string(max_rows) + " rows";
        }
    }
    return {};
}

std::string check_capacity(const conversion_plan& plan, const song& source, const waveset& waves) {
    const std::int64_t channels = channels_needed(plan);
    if (channels > max_channels) {
        return "it needs " + std::to_string(channels) + " channels, a module holds " +
               std::to_string(max_channels);
    }

    // Count what placement will make: a sample per wave and an instrument per
    // key, note-offs included.
    std::vector<bool> wave_used(wave_index_count, false);
    std::vector<bool> key_used(wave_index_count * envelope_selector_count * envelope_selector_count, false);
    std::int64_t samples = 0;
    std::int64_t instruments = 0;
    std::int64_t sample_bytes = 0;
    for (const note_event& event : events_of(source)) {
        const instrument_key key = key_of(source, event);
        if (key_used[key.index()]) continue;
        key_used[key.index()] = true;
        ++instruments;
        if (!wave_used[key.wave]) {
            wave_used[key.wave] = true;
            ++samples;
            sample_bytes += std::max(waves.waves[key.wave].length, 0);
        }
    }
    if (instruments > max_instruments) {
        return "it needs " + std::to_string(instruments) + " instruments, a module holds " +
               std::to_string(max_instruments);
    }
    if (samples > max_samples) {
        return "it needs " + std::to_string(samples) + " samples, a module holds " +
               std::to_string(max_samples);
    }
    if (sample_bytes > max_sample_bytes) {
        return "its samples need " + std::to_string(sample_bytes) + " bytes, a module file holds 2 GiB";
    }
    return {};
}

module new_module(std::string_view display_name, std::int32_t speed) {
    module result;
    set_text(result.song_name, display_name);
    result.global_volume = module_global_volume;
    result.initial_tempo = module_tempo;
    result.initial_speed = speed;
    result.channel_pan.fill(static_cast<std::uint8_t>(centre_pan));
    result.channel_volume.fill(static_cast<std::uint8_t>(full_channel_volume));
    result.samples.reserve(max_samples);
    result.instruments.reserve(max_instruments);
    result.patterns.reserve(max_patterns + 1);  // the last event may open one that finish_song drops
    return result;
}

std::int32_t place_events(module& target, const song& source, const waveset& waves,
                          const conversion_plan& plan) {
    std::vector<channel_state> channels(static_cast<std::size_t>(plan.channel_total));
    // 0 = not made yet, else the 1-based number of the sample or instrument.
    std::vector<std::uint8_t> sample_of_wave(wave_index_count, 0);
    std::vector<std::uint8_t> instrument_of_key(
        wave_index_count * envelope_selector_count * envelope_selector_count, 0);
    std::int32_t last_pattern = -1;
    std::int32_t effect_row = 0;
    std::int32_t row = -1;

    for (const note_event& event : events_of(source)) {
        row = static_cast<std::int32_t>(event_row(plan, event.time));

        // Every row up to this one gets its pattern, also rows no event reaches.
        for (; last_pattern < row / rows_per_pattern; ++last_pattern) {
            target.patterns.push_back(new_pattern(plan.channel_total));
            ++target.pattern_count;
        }

        // Effects run on the rows before this event, with the channels as
        // they stand before it.
        for (; effect_row < row; ++effect_row) {
            cell* cells = row_cells(target, effect_row);
            for (std::size_t c = 0; c < channels.size(); ++c) {
                if (channels[c].handler != nullptr) {
                    channels[c].handler(cells[c], effect_row - channels[c].start_row, plan.speed);
                }
            }
        }

        // The instrument for the event's wave and envelopes, made on first
        // use (by a note-off too), and its sample before it.
        const std::size_t track = event.track;
        const instrument_key key = key_of(source, event);
        std::uint8_t& instrument_number = instrument_of_key[key.index()];
        if (instrument_number == 0) {
            const wave& sound = waves.waves[key.wave];
            std::uint8_t& sample_number = sample_of_wave[key.wave];
            if (sample_number == 0) {
                target.samples.push_back(make_sample(sound));
                sample_number = static_cast<std::uint8_t>(++target.sample_count);
            }
            const envelope_presets presets{volume_envelopes[key.volume_selector], nullptr,
                                           pitch_envelopes[key.pitch_selector]};
            const std::int32_t action = plan.track_mode[track] == track_mode_note_ons
                                            ? new_note_action_continue
                                            : new_note_action_cut;
            target.instruments.push_back(make_instrument(sound.name, sample_number, action, &presets));
            instrument_number = static_cast<std::uint8_t>(++target.instrument_count);
        }

        const auto first = static_cast<std::size_t>(plan.track_first_channel[track]);
        const std::size_t last = first + static_cast<std::size_t>(plan.track_channels[track]);
        if (first == last) continue;
        cell* cells = row_cells(target, row);

        if (event.on == 0) {
            for (std::size_t c = first; c < last; ++c) {
                if (channels[c].note == event.note) {
                    channels[c].release();
                    channels[c].note = no_note;
                    cells[c] = cell{note_cut, 0, 0, 0, 0};
                    break;
                }
            }
            continue;
        }

        // At most one finished channel of the track is released per note-on.
        for (std::size_t c = first; c < last; ++c) {
            if (channels[c].end_row != 0 && channels[c].end_row <= static_cast<std::uint32_t>(row)) {
                channels[c].release();
                break;
            }
        }

        // The channel that holds this note, else the one whose note started
        // earliest (a free channel first).
        std::size_t chosen = last;
        for (std::size_t c = first; c < last; ++c) {
            if (channels[c].note == event.note) {
                chosen = c;
                break;
            }
        }
        if (chosen == last) {
            chosen = first;
            for (std::size_t c = first + 1; c < last; ++c) {
                if (channels[c].start_row < channels[chosen].start_row) chosen = c;
            }
        }

        channel_state& channel = channels[chosen];
        channel.start_row = row;
        channel.end_row = note_end_row(plan, source, waves, track, static_cast<std::uint32_t>(row));
        channel.note = event.note;
        const std::uint8_t pitch = effective_fx(event.pitch_fx);
        const std::uint8_t volume = effective_fx(event.volume_fx);
        if (pitch != 0 && pitch_fx_handlers[pitch] != nullptr) {
            channel.handler = pitch_fx_handlers[pitch];
        } else if (volume != 0 && volume_fx_handlers[volume] != nullptr) {
            channel.handler = volume_fx_handlers[volume];
        }
        cells[chosen] = cell{cell_note_of(event.note), instrument_number, 0, 0, 0};
    }
    return row;
}

void finish_song(module& target, std::int32_t last_row, std::int32_t channel_total) {
    if (target.patterns.empty()) {
        // No events: one empty pattern, so that players load the module.
        target.patterns.push_back(new_pattern(channel_total));
        target.pattern_count = 1;
    } else if (channel_total > 0 && last_row > 0) {
        // The song ends after the row before its last event; a pattern that
        // only the last event's row reaches goes with it.
        if (last_row % rows_per_pattern == 0) {
            target.patterns.pop_back();
            --target.pattern_count;
        }
        row_cells(target, last_row - 1)[0].command = command_pattern_break;
    } else if (channel_total > 0) {
        // Every event lies on row 0: the song is that one row.
        row_cells(target, 0)[0].command = command_pattern_break;
    }

    cell* first_row = row_cells(target, 0);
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
