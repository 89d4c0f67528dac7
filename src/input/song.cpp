#include "input/song.h"

#include <algorithm>
#include <string>

#include "input/byte_reader.h"
#include "input/song_steps.h"
#include "input/sort_events.h"

namespace ddm2it {

namespace {

constexpr const char* truncated = "file is truncated";
constexpr std::uint64_t track_setting_arrays = 4;
constexpr std::uint64_t event_bytes = 11;  // a 4-byte time and seven byte fields
constexpr std::int32_t no_open_note = -1;

std::string negative_count(const char* what, std::int32_t count) {
    return std::string("the ") + what + " count is negative (" + std::to_string(count) + ")";
}

}  // namespace

event_arrays event_arrays_of(std::span<const std::uint8_t> part, std::size_t count) {
    event_arrays arrays;
    arrays.count = count;
    arrays.times = part.data();
    arrays.tracks = arrays.times + 4 * count;
    arrays.notes = arrays.tracks + count;
    arrays.ons = arrays.notes + count;
    arrays.aux_as = arrays.ons + count;
    arrays.pitch_fxs = arrays.aux_as + count;
    arrays.volume_fxs = arrays.pitch_fxs + count;
    arrays.aux_bs = arrays.volume_fxs + count;
    return arrays;
}

std::vector<note_event> decode_events(const event_arrays& arrays) {
    std::vector<note_event> events(arrays.count);
    for (std::size_t i = 0; i < arrays.count; ++i) {
        note_event& event = events[i];
        event.time = load_u32(arrays.times + 4 * i);
        event.track = arrays.tracks[i];
        event.note = arrays.notes[i];
        event.on = arrays.ons[i];
        event.aux_a = arrays.aux_as[i];
        event.pitch_fx = arrays.pitch_fxs[i];
        event.volume_fx = arrays.volume_fxs[i];
        event.aux_b = arrays.aux_bs[i];
    }
    return events;
}

checked prune_zero_length_notes(std::span<note_event> events, std::int32_t track_count) {
    std::vector<std::int32_t> open_note(tracks_with_events(track_count) * notes_per_track, no_open_note);
    for (std::size_t i = 0; i < events.size(); ++i) {
        note_event& event = events[i];
        if (const checked fits = check_event(event.track, event.note, track_count); !fits) {
            return fail("event " + std::to_string(i) + " " + fits.reason());
        }
        std::int32_t& slot = open_note[std::size_t{event.track} * notes_per_track + event.note];
        if (event.on != 0) {
            slot = static_cast<std::int32_t>(i);
            continue;
        }
        if (slot != no_open_note) {
            // A slot is emptied when its note-on pairs, so each event is marked at most once.
            note_event& opened = events[static_cast<std::size_t>(slot)];
            if (opened.time == event.time) {
                opened.time = pruned_time;
                event.time = pruned_time;
            }
        }
        slot = no_open_note;
    }
    return {};
}

std::string event_fault(std::uint8_t track, std::uint8_t note, std::int32_t track_count) {
    if (track >= track_count) {
        return "has track " + std::to_string(track) + " but the song has " + std::to_string(track_count) +
               (track_count == 1 ? " track" : " tracks");
    }
    return "has note " + std::to_string(note) + ", notes go up to " + std::to_string(notes_per_track - 1);
}

std::int32_t events_in_use(const std::vector<note_event>& events) {
    auto in_use = static_cast<std::int32_t>(events.size());
    while (in_use > 0 && events[static_cast<std::size_t>(in_use - 1)].time == pruned_time) --in_use;
    return in_use;
}

result<song> read_song(std::span<const std::uint8_t> file) {
    byte_reader reader(file);
    const auto first_word = reader.read_u32();
    const auto event_count = reader.read_i32();
    const auto track_count = reader.read_i32();
    if (!first_word || !event_count || !track_count) return fail(truncated);
    if (*event_count < 0) return fail(negative_count("event", *event_count));
    if (*track_count < 0) return fail(negative_count("track", *track_count));
    const auto t = static_cast<std::uint64_t>(*track_count);
    const auto n = static_cast<std::uint64_t>(*event_count);
    if (!reader.can_take(track_setting_arrays * t + event_bytes * n)) return fail(truncated);

    song loaded;
    loaded.track_count = *track_count;
    const auto settings = *reader.take(track_setting_arrays * t);
    const auto tracks = static_cast<std::size_t>(t);
    const auto setting = [&settings, tracks](std::size_t which) {
        const auto bytes = settings.subspan(which * tracks, tracks);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    loaded.track_wave = setting(0);
    loaded.track_quant = setting(1);
    loaded.track_vol_left = setting(2);
    loaded.track_vol_right = setting(3);

    loaded.events = decode_events(event_arrays_of(*reader.take(event_bytes * n), static_cast<std::size_t>(n)));
    if (checked pruned = prune_zero_length_notes(loaded.events, *track_count); !pruned) return pruned.error();
    sort_events(loaded.events);
    loaded.event_count = events_in_use(loaded.events);
    return loaded;
}

}  // namespace ddm2it
