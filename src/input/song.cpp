#include "input/song.h"

#include <algorithm>
#include <string>

#include "input/byte_reader.h"

namespace ddm2it {

namespace {

constexpr const char* truncated = "file is truncated";
constexpr std::uint64_t track_setting_arrays = 4;
constexpr std::uint64_t event_bytes = 11;  // a 4-byte time and seven byte fields
constexpr std::int32_t no_open_note = -1;

// Builds the events from the planar event part, checking each track and note
// against what the open-note table can hold.
bool build_events(std::span<const std::uint8_t> part, std::int32_t track_count,
                  std::vector<note_event>& events, std::string& error) {
    const std::size_t n = events.size();
    const std::uint8_t* times = part.data();
    const std::uint8_t* tracks = times + 4 * n;
    const std::uint8_t* notes = tracks + n;
    const std::uint8_t* ons = notes + n;
    const std::uint8_t* aux_as = ons + n;
    const std::uint8_t* pitch_fxs = aux_as + n;
    const std::uint8_t* volume_fxs = pitch_fxs + n;
    const std::uint8_t* aux_bs = volume_fxs + n;
    for (std::size_t i = 0; i < n; ++i) {
        note_event& event = events[i];
        event.time = load_u32(times + 4 * i);
        event.track = tracks[i];
        event.note = notes[i];
        event.on = ons[i];
        event.aux_a = aux_as[i];
        event.pitch_fx = pitch_fxs[i];
        event.volume_fx = volume_fxs[i];
        event.aux_b = aux_bs[i];
        if (event.track >= track_count) {
            error = "event " + std::to_string(i) + " has track " + std::to_string(event.track) +
                    " but the song has " + std::to_string(track_count) +
                    (track_count == 1 ? " track" : " tracks");
            return false;
        }
        if (event.note >= notes_per_track) {
            error = "event " + std::to_string(i) + " has note " + std::to_string(event.note) +
                    ", notes go up to " + std::to_string(notes_per_track - 1);
            return false;
        }
    }
    return true;
}

// Marks every note-on whose note-off comes at the same time, and that
// note-off, as pruned. A note-off pairs with the latest open note-on of its
// track and note earlier in the file; either way it closes that slot.
void prune_zero_length_notes(std::vector<note_event>& events, std::int32_t track_count) {
    // Tracks are stored in a byte, so no event names a track above 255.
    const auto used_tracks = static_cast<std::size_t>(std::min(track_count, 256));
    std::vector<std::int32_t> open_note(used_tracks * notes_per_track, no_open_note);
    for (std::size_t i = 0; i < events.size(); ++i) {
        note_event& event = events[i];
        std::int32_t& slot = open_note[std::size_t{event.track} * notes_per_track + event.note];
        if (event.on != 0) {
            slot = static_cast<std::int32_t>(i);
            continue;
        }
        if (slot != no_open_note) {
            note_event& opened = events[static_cast<std::size_t>(slot)];
            if (opened.time == event.time) {
                opened.time = pruned_time;
                event.time = pruned_time;
            }
        }
        slot = no_open_note;
    }
}

// Sorts with compare_notes, events equal on all four keys keeping their file
// order. Songs are mostly stored in playing order already: checking that
// costs one pass and spares the sort.
void sort_into_playing_order(std::vector<note_event>& events) {
    const auto before = [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; };
    if (!std::is_sorted(events.begin(), events.end(), before))
        std::stable_sort(events.begin(), events.end(), before);
}

}  // namespace

int compare_notes(const note_event& a, const note_event& b) {
    if (a.time != b.time) return a.time < b.time ? -1 : 1;
    if (a.track != b.track) return a.track < b.track ? -1 : 1;
    const bool a_on = a.on != 0;
    const bool b_on = b.on != 0;
    if (a_on != b_on) return a_on ? 1 : -1;
    if (a.note != b.note) return a.note > b.note ? -1 : 1;
    return 0;
}

std::optional<song> read_song(std::span<const std::uint8_t> file, std::string& error) {
    byte_reader reader(file);
    const auto first_word = reader.read_u32();
    const auto event_count = reader.read_i32();
    const auto track_count = reader.read_i32();
    if (!first_word || !event_count || !track_count) {
        error = truncated;
        return std::nullopt;
    }
    if (*event_count < 0) {
        error = "the event count is negative (" + std::to_string(*event_count) + ")";
        return std::nullopt;
    }
    if (*track_count < 0) {
        error = "the track count is negative (" + std::to_string(*track_count) + ")";
        return std::nullopt;
    }
    const auto t = static_cast<std::uint64_t>(*track_count);
    const auto n = static_cast<std::uint64_t>(*event_count);
    if (!reader.can_take(track_setting_arrays * t + event_bytes * n)) {
        error = truncated;
        return std::nullopt;
    }

    song result;
    result.track_count = *track_count;
    const auto settings = *reader.take(track_setting_arrays * t);
    const auto tracks = static_cast<std::size_t>(t);
    const auto setting = [&settings, tracks](std::size_t which) {
        const auto bytes = settings.subspan(which * tracks, tracks);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    result.track_wave = setting(0);
    result.track_quant = setting(1);
    result.track_vol_left = setting(2);
    result.track_vol_right = setting(3);

    result.events.resize(static_cast<std::size_t>(n));
    if (!build_events(*reader.take(event_bytes * n), *track_count, result.events, error)) return std::nullopt;

    prune_zero_length_notes(result.events, *track_count);
    sort_into_playing_order(result.events);

    std::int32_t in_use = *event_count;
    while (in_use > 0 && result.events[static_cast<std::size_t>(in_use - 1)].time == pruned_time) --in_use;
    result.event_count = in_use;
    return result;
}

}  // namespace ddm2it
