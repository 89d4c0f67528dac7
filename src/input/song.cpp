#include "input/song.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "common/large_pages.h"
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

// The file's event arrays, as columns of one record per event: the times,
// then the seven byte fields in the order read_stored_song lists them.
constexpr std::array<std::size_t, 8> event_columns{4, 1, 1, 1, 1, 1, 1, 1};
static_assert(std::accumulate(event_columns.begin(), event_columns.end(), std::size_t{0}) == event_bytes);

// Reads the events a block at a time, each block's times and fields together:
// the same bytes as read_event_times and then read_event_field for each
// field, so the same events, but each filled in one go while its block's
// bytes are in the cache, instead of one pass over all the events per array.
// The file's size shows that it holds them all, so room for them is made at
// once, as read_event_times would, and on large pages where the system has
// them: most of the cost of a large song's events is the system making their
// memory page by page.
checked read_event_blocks(byte_reader& reader, std::vector<note_event>& events, std::uint64_t count) {
    events.reserve(static_cast<std::size_t>(count));
    prefer_large_pages(events.data(), events.capacity() * sizeof(note_event));
    return reader.read_columns(
        count, event_columns,
        [&](std::size_t records, const std::array<std::span<const std::uint8_t>, 8>& in) {
            const std::size_t first = events.size();
            events.resize(first + records);
            note_event* const out = events.data() + first;
            for (std::size_t i = 0; i < records; ++i) {
                out[i] = {.time = load_u32(in[0].data() + 4 * i),
                          .track = in[1][i],
                          .note = in[2][i],
                          .on = in[3][i],
                          .aux_a = in[4][i],
                          .pitch_fx = in[5][i],
                          .volume_fx = in[6][i],
                          .aux_b = in[7][i]};
            }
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
    const auto events = static_cast<std::uint64_t>(*event_count);
    if (reader.can_read_columns(events, event_columns)) {
        if (checked read = read_event_blocks(reader, stored.events, events); !read) return read.error();
        return stored;
    }
    if (checked read = read_event_times(reader, stored.events, events); !read) return read.error();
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
