#include "input/sort_events.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ddm2it {

namespace {

// The events are sorted by time in two stable counting passes: first into
// at most 2^coarse_bits buckets of neighbouring times, then each of those by
// the rest of the time, in a scratch copy small enough to stay in cache. When
// the times spread over more values than there are events (and at least
// fewest_times), a final bucket holds a range of times.
constexpr int coarse_bits = 12;
constexpr std::uint64_t fewest_times = 1024;
// Runs of events with one time (or one range of times) this short are put in
// order in place; longer ones by std::stable_sort.
constexpr std::size_t short_run = 32;
// A coarse bucket with more events than this is sorted by std::stable_sort
// instead of through the scratch copy.
constexpr std::size_t largest_scratch = std::size_t{1} << 16;

// A function object rather than a function, so that the sorts inline it.
constexpr auto before = [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; };

// Sorts a run of events by compare_notes, keeping the order of ties.
void sort_run(note_event* first, note_event* last) {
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

time_buckets buckets_for(std::span<const note_event> events) {
    std::uint32_t earliest = pruned_time;
    std::uint32_t latest = 0;
    for (const note_event& e : events) {
        if (e.time == pruned_time) continue;
        earliest = std::min(earliest, e.time);
        latest = std::max(latest, e.time);
    }
    time_buckets buckets;
    const std::uint64_t span = earliest <= latest ? std::uint64_t{latest} - earliest : 0;
    const std::uint64_t most = std::max<std::uint64_t>(events.size(), fewest_times);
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

// Whether the events are in playing order already, as songs often store
// them; the check stops at the first event out of order.
bool in_playing_order(std::span<const note_event> events) {
    return std::is_sorted(events.begin(), events.end(), before);
}

}  // namespace

void sort_events(std::vector<note_event>& events) {
    if (events.size() < 2 || in_playing_order(events)) return;

    const time_buckets buckets = buckets_for(events);
    const int fine_bits = std::max(0, static_cast<int>(std::bit_width(buckets.marker)) - coarse_bits);
    const auto coarse_of = [&](const note_event& e) { return buckets.of(e.time) >> fine_bits; };

    // next[b] is where the next event of coarse bucket b goes; once all are
    // placed it is where bucket b ends, and so where bucket b + 1 begins.
    std::vector<std::uint32_t> next((buckets.marker >> fine_bits) + 1, 0);
    for (const note_event& e : events) ++next[coarse_of(e)];
    begin_positions(next);
    std::vector<note_event> sorted(events.size());
    for (const note_event& e : events) sorted[next[coarse_of(e)]++] = e;
    events = std::move(sorted);

    bucket_scratch scratch;
    std::uint32_t begin = 0;
    for (const std::uint32_t end : next) {
        if (end - begin > 1)
            sort_coarse_bucket(events.data() + begin, events.data() + end, buckets, fine_bits, scratch);
        begin = end;
    }
}

}  // namespace ddm2it
