#include "input/song.h"

#include <algorithm>
#include <bit>
#include <string>

#include "input/byte_reader.h"
#include "input/song_steps.h"

namespace ddm2it {

namespace {

constexpr const char* truncated = "file is truncated";
constexpr std::uint64_t track_setting_arrays = 4;
constexpr std::uint64_t event_bytes = 11;  // a 4-byte time and seven byte fields
constexpr std::int32_t no_open_note = -1;

// The events are sorted by time in two stable counting passes: first into
// at most 2^coarse_bits buckets of neighbouring times, straight from the
// file's arrays, then each of those by the rest of the time, in a scratch
// copy small enough to stay in cache. When the times spread over more values
// than there are events (and at least fewest_times), a final bucket holds a
// range of times.
constexpr int coarse_bits = 12;
constexpr std::uint64_t fewest_times = 1024;
// Runs of events with one time (or one range of times) this short are put in
// order in place; longer ones by std::stable_sort.
constexpr std::size_t short_run = 32;
// A coarse bucket with more events than this is sorted by std::stable_sort
// instead of through the scratch copy.
constexpr std::size_t largest_scratch = std::size_t{1} << 16;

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

bool find_zero_length_notes(const event_arrays& arrays, std::int32_t track_count,
                            std::vector<std::uint8_t>& pruned, std::string& error) {
    std::vector<std::int32_t> open_note(tracks_with_events(track_count) * notes_per_track, no_open_note);
    pruned.assign(arrays.count, 0);
    for (std::size_t i = 0; i < arrays.count; ++i) {
        const std::uint8_t track = arrays.tracks[i];
        const std::uint8_t note = arrays.notes[i];
        if (const checked fits = check_event(track, note, track_count); !fits) {
            error = "event " + std::to_string(i) + " " + fits.reason();
            return false;
        }
        std::int32_t& slot = open_note[std::size_t{track} * notes_per_track + note];
        if (arrays.ons[i] != 0) {
            slot = static_cast<std::int32_t>(i);
            continue;
        }
        if (slot != no_open_note) {
            const auto opened = static_cast<std::size_t>(slot);
            if (load_u32(arrays.times + 4 * opened) == load_u32(arrays.times + 4 * i)) {
                pruned[opened] = 1;
                pruned[i] = 1;
            }
        }
        slot = no_open_note;
    }
    return true;
}

namespace {

// The time an event sorts by: its own, or the pruned marker.
std::uint32_t sort_time(const event_arrays& arrays, const std::vector<std::uint8_t>& pruned, std::size_t i) {
    return pruned[i] != 0 ? pruned_time : load_u32(arrays.times + 4 * i);
}

// Sorts a run of events by compare_notes, keeping the order of ties.
void sort_run(note_event* first, note_event* last) {
    const auto before = [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; };
    if (static_cast<std::size_t>(last - first) > short_run) {
        std::stable_sort(first, last, before);
        return;
    }
    for (note_event* next = first + 1; next < last; ++next) {
        const note_event moving = *next;
        note_event* hole = next;
        for (; hole > first && before(moving, hole[-1]); --hole) *hole = hole[-1];
        *hole = moving;
    }
}

// Where an event's time falls: times from `earliest` on, `shift` bits
// dropped; the pruned marker after all of them.
struct time_buckets {
    std::uint32_t earliest = 0;
    int shift = 0;
    std::size_t marker = 0;  // the marker's bucket, the last one

    std::size_t of(std::uint32_t time) const {
        return time == pruned_time ? marker : static_cast<std::size_t>((time - earliest) >> shift);
    }
};

time_buckets buckets_for(const event_arrays& arrays, const std::vector<std::uint8_t>& pruned) {
    std::uint32_t earliest = pruned_time;
    std::uint32_t latest = 0;
    for (std::size_t i = 0; i < arrays.count; ++i) {
        const std::uint32_t time = sort_time(arrays, pruned, i);
        if (time == pruned_time) continue;
        earliest = std::min(earliest, time);
        latest = std::max(latest, time);
    }
    time_buckets buckets;
    const std::uint64_t span = earliest <= latest ? std::uint64_t{latest} - earliest : 0;
    const std::uint64_t most = std::max<std::uint64_t>(arrays.count, fewest_times);
    while ((span >> buckets.shift) >= most) ++buckets.shift;
    buckets.earliest = earliest <= latest ? earliest : 0;
    buckets.marker = static_cast<std::size_t>(span >> buckets.shift) + 1;
    return buckets;
}

// Turns counts into the positions where each bucket begins.
void begin_positions(std::vector<std::uint32_t>& counts) {
    std::uint32_t position = 0;
    for (std::uint32_t& slot : counts) {
        const std::uint32_t count = slot;
        slot = position;
        position += count;
    }
}

// The scratch space of sort_coarse_bucket, kept from one bucket to the next.
struct bucket_scratch {
    std::vector<note_event> events;
    std::vector<std::uint32_t> keys;
    std::vector<std::uint32_t> next;
};

// Sorts the events of one coarse bucket by the low `fine_bits` bits of their
// time bucket, then each run of one time bucket by compare_notes.
void sort_coarse_bucket(note_event* first, note_event* last, const time_buckets& buckets, int fine_bits,
                        bucket_scratch& scratch) {
    const auto size = static_cast<std::size_t>(last - first);
    if (fine_bits == 0 || size <= short_run || size > largest_scratch) {
        sort_run(first, last);
        return;
    }
    const std::size_t mask = (std::size_t{1} << fine_bits) - 1;
    scratch.events.assign(first, last);
    scratch.keys.resize(size);
    scratch.next.assign(mask + 1, 0);
    for (std::size_t i = 0; i < size; ++i) {
        const auto key = static_cast<std::uint32_t>(buckets.of(scratch.events[i].time) & mask);
        scratch.keys[i] = key;
        ++scratch.next[key];
    }
    begin_positions(scratch.next);
    for (std::size_t i = 0; i < size; ++i) first[scratch.next[scratch.keys[i]]++] = scratch.events[i];
    std::uint32_t begin = 0;
    for (const std::uint32_t end : scratch.next) {
        if (end - begin > 1) sort_run(first + begin, first + end);
        begin = end;
    }
}

// Stores event i of the file in `event`, with the pruned marker as its time
// when pruned.
void take_event(const event_arrays& arrays, const std::vector<std::uint8_t>& pruned, std::size_t i,
                note_event& event) {
    event.time = sort_time(arrays, pruned, i);
    event.track = arrays.tracks[i];
    event.note = arrays.notes[i];
    event.on = arrays.ons[i];
    event.aux_a = arrays.aux_as[i];
    event.pitch_fx = arrays.pitch_fxs[i];
    event.volume_fx = arrays.volume_fxs[i];
    event.aux_b = arrays.aux_bs[i];
}

// Whether the file holds its events in playing order already, as songs often
// do; the check stops at the first event out of order.
bool in_playing_order(const event_arrays& arrays, const std::vector<std::uint8_t>& pruned) {
    // Only the four keys of compare_notes are filled in.
    const auto keys_of = [&](std::size_t i) {
        note_event keys;
        keys.time = sort_time(arrays, pruned, i);
        keys.track = arrays.tracks[i];
        keys.note = arrays.notes[i];
        keys.on = arrays.ons[i];
        return keys;
    };
    note_event previous = keys_of(0);
    for (std::size_t i = 1; i < arrays.count; ++i) {
        const note_event current = keys_of(i);
        if (compare_notes(current, previous) < 0) return false;
        previous = current;
    }
    return true;
}

}  // namespace

void build_sorted_events(const event_arrays& arrays, const std::vector<std::uint8_t>& pruned,
                         std::vector<note_event>& events) {
    const std::size_t n = arrays.count;
    events.resize(n);
    if (n == 0) return;
    if (in_playing_order(arrays, pruned)) {
        for (std::size_t i = 0; i < n; ++i) take_event(arrays, pruned, i, events[i]);
        return;
    }

    const time_buckets buckets = buckets_for(arrays, pruned);
    const int fine_bits = std::max(0, static_cast<int>(std::bit_width(buckets.marker)) - coarse_bits);
    const auto coarse_of = [&](std::size_t i) {
        return buckets.of(sort_time(arrays, pruned, i)) >> fine_bits;
    };

    // next[b] is where the next event of coarse bucket b goes; once all are
    // placed it is where bucket b ends, and so where bucket b + 1 begins.
    std::vector<std::uint32_t> next((buckets.marker >> fine_bits) + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++next[coarse_of(i)];
    begin_positions(next);
    for (std::size_t i = 0; i < n; ++i) take_event(arrays, pruned, i, events[next[coarse_of(i)]++]);

    bucket_scratch scratch;
    std::uint32_t begin = 0;
    for (const std::uint32_t end : next) {
        if (end - begin > 1)
            sort_coarse_bucket(events.data() + begin, events.data() + end, buckets, fine_bits, scratch);
        begin = end;
    }
}

std::int32_t events_in_use(const std::vector<note_event>& events) {
    auto in_use = static_cast<std::int32_t>(events.size());
    while (in_use > 0 && events[static_cast<std::size_t>(in_use - 1)].time == pruned_time) --in_use;
    return in_use;
}

std::string event_fault(std::uint8_t track, std::uint8_t note, std::int32_t track_count) {
    if (track >= track_count) {
        return "has track " + std::to_string(track) + " but the song has " + std::to_string(track_count) +
               (track_count == 1 ? " track" : " tracks");
    }
    return "has note " + std::to_string(note) + ", notes go up to " + std::to_string(notes_per_track - 1);
}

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

    const event_arrays arrays = event_arrays_of(*reader.take(event_bytes * n), static_cast<std::size_t>(n));
    std::vector<std::uint8_t> pruned;
    if (!find_zero_length_notes(arrays, *track_count, pruned, error)) return std::nullopt;
    build_sorted_events(arrays, pruned, result.events);
    result.event_count = events_in_use(result.events);
    return result;
}

}  // namespace ddm2it
