#include "input/song.h"

#include <algorithm>
#include <string>

#include "input/byte_reader.h"
#include "input/song_steps.h"
#include "input/sort_events.h"

namespace ddm2it {

namespace {

constexpr std::uint64_t event_bytes = 11;  // a 4-byte time and seven byte fields
constexpr std::int32_t no_open_note = -1;

std::string negative_count(const char* what, std::int32_t count) {
    return std::string("the ") + what + " count is negative (" + std::to_string(count) + ")";
}

// Fills `events` (of the file's count) with the next of the file's event
// arrays, an array of one byte per event, through `field`.
checked read_event_field(byte_reader& reader, std::vector<note_event>& events,
                         std::uint8_t note_event::*field) {
    std::size_t next = 0;
    return reader.read_records(events.size(), 1, [&](std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) events[next++].*field = byte;
    });
}

// Reads the events' times, making room for the events as they arrive.
checked read_event_times(byte_reader& reader, std::vector<note_event>& events, std::uint64_t count) {
    // As many as the file can hold, when its size is known.
    events.reserve(
        static_cast<std::size_t>(std::min(count, reader.expected_left().value_or(0) / event_bytes)));
    return reader.read_records(count, 4, [&](std::span<const std::uint8_t> times) {
        std::size_t next = events.size();
        events.resize(next + times.size() / 4);
        for (std::size_t at = 0; at < times.size(); at += 4)
            events[next++].time = load_u32(times.data() + at);
    });
}

}  // namespace

result<song> read_stored_song(byte_reader& reader) {
    if (auto first_word = reader.read_u32(); !first_word) return first_word.error();
    auto event_count = reader.read_i32();
    if (!event_count) return event_count.error();
    auto track_count = reader.read_i32();
    if (!track_count) return track_count.error();
    if (*event_count < 0) return fail(negative_count("event", *event_count));
    if (*track_count < 0) return fail(negative_count("track", *track_count));
    const auto tracks = static_cast<std::uint64_t>(*track_count);

    song stored;
    stored.track_count = *track_count;
    stored.event_count = *event_count;
    for (std::vector<std::uint8_t>* setting :
         {&stored.track_wave, &stored.track_quant, &stored.track_vol_left, &stored.track_vol_right}) {
        if (checked read = reader.append(*setting, tracks); !read) return read.error();
    }
    if (checked read = read_event_times(reader, stored.events, static_cast<std::uint64_t>(*event_count));
        !read)
        return read.error();
    for (std::uint8_t note_event::*field :
         {&note_event::track, &note_event::note, &note_event::on, &note_event::aux_a, &note_event::pitch_fx,
          &note_event::volume_fx, &note_event::aux_b}) {
        if (checked read = read_event_field(reader, stored.events, field); !read) return read.error();
    }
    return stored;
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

result<song> read_song(byte_source& file) {
    byte_reader reader(file);
    auto loaded = read_stored_song(reader);
    if (!loaded) return loaded;
    if (checked pruned = prune_zero_length_notes(loaded->events, loaded->track_count); !pruned)
        return pruned.error();
    sort_events(loaded->events);
    loaded->event_count = events_in_use(loaded->events);
    return loaded;
}

result<song> read_song(std::span<const std::uint8_t> file) {
    byte_source source = memory_source(file);
    return read_song(source);
}

}  // namespace ddm2it
