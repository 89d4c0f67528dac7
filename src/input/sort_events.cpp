#include "input/sort_events.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ddm2it {

namespace {

// The events are sorted by time in two stable counting passes: first into
// at most 2^coarse_bits buckets of neighbouring times, then each of those by
// the rest of the time. When the times spread over more values than there
// are events (and at least fewest_times), a final bucket holds a range of
// times. A run of events of one time is then put in order by two more
// stable counting passes, over the note and over the track and on flag (a
// long run of a range of times by those and one over the time). The passes
// that move events out of place use the array the events came in, free once
// the first pass is done, so that no more memory is needed. Events whose
// times never fall (pruned ones aside) skip all that: only their runs of one
// time that are out of order are sorted.
constexpr int coarse_bits = 12;
constexpr std::uint64_t fewest_times = 1024;
// Runs of events this short are put in order in place.
constexpr std::size_t short_run = 32;
// Runs of many times this short are sorted by std::stable_sort; longer ones
// in counting passes over the time.
constexpr std::size_t largest_merge = std::size_t{1} << 16;

// A function object rather than a function, so that the sorts inline it.
constexpr auto before = [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; };

// Sorts a short run of events by compare_notes in place, keeping the order of ties.
void insertion_sort(note_event* first, note_event* last) {
    for (note_event* next = first + 1; next < last; ++next) {
        const note_event moving = *next;
        note_event* hole = next;
        for (; hole > first && before(moving, hole[-1]); --hole) *hole = hole[-1];
        *hole = moving;
    }
}

// Moves `count` events from `from` to `to` in the order of `digit`, keeping
// the order of events with equal digits; `next` has a slot for every digit,
// and afterwards holds where the events of each digit end.
template <typename Digit>
void counting_pass(const note_event* from, std::size_t count, note_event* to, Digit digit,
                   std::span<std::uint32_t> next) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t i = 0; i < count; ++i) ++next[digit(from[i])];
    std::uint32_t position = 0;
    for (std::uint32_t& slot : next) position += std::exchange(slot, position);
    for (std::size_t i = 0; i < count; ++i) to[next[digit(from[i])]++] = from[i];
}

// Sorts a run of events by the keys of compare_notes after the time: track
// ascending, note-offs first, higher notes first, keeping the order of ties.
// `spare` has room for the run.
void sort_after_time(note_event* first, note_event* last, note_event* spare) {
    const auto count = static_cast<std::size_t>(last - first);
    std::array<std::uint32_t, 512> next;
    counting_pass(
        first, count, spare, [](const note_event& e) { return std::size_t{255u - e.note}; },
        std::span(next).first(256));
    counting_pass(
        spare, count, first,
        [](const note_event& e) { return std::size_t{e.track} << 1 | (e.on != 0 ? 1u : 0u); }, next);
}

// Sorts a long run of events of a range of times by compare_notes, keeping
// the order of ties: by the keys after the time, then by the time in one
// pass. A run longer than largest_merge lies in a bucket of at most 2^16
// times (buckets_for gives as many buckets as events), so the time's offset
// in the run fits the pass; were it ever wider, std::stable_sort sorts it.
void sort_range_of_times(note_event* first, note_event* last, note_event* spare) {
    const auto [low, high] = std::minmax_element(
        first, last, [](const note_event& a, const note_event& b) { return a.time < b.time; });
    const std::uint32_t earliest = low->time;
    constexpr std::uint32_t widest = 0xFFFF;
    if (high->time - earliest > widest) {
        std::stable_sort(first, last, before);
        return;
    }
    const auto count = static_cast<std::size_t>(last - first);
    sort_after_time(first, last, spare);
    std::vector<std::uint32_t> next(std::size_t{widest} + 1);
    counting_pass(
        first, count, spare, [earliest](const note_event& e) { return e.time - earliest; }, next);
    std::copy(spare, spare + count, first);
}

// Sorts a run of events of one time bucket by compare_notes, keeping the
// order of ties; `one_time` when the bucket holds a single time. `spare` has
// room for the run.
void sort_run(note_event* first, note_event* last, note_event* spare, bool one_time) {
    const auto count = static_cast<std::size_t>(last - first);
    const auto same_time = [first](const note_event& e) { return e.time == first->time; };
    if (count <= short_run) {
        insertion_sort(first, last);
    } else if (one_time || std::all_of(first, last, same_time)) {
        sort_after_time(first, last, spare);
    } else if (count <= largest_merge) {
        std::stable_sort(first, last, before);
    } else {
        sort_range_of_times(first, last, spare);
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

// Sorts the events of one coarse bucket by the low `fine_bits` bits of their
// time bucket, then each run of one time bucket by compare_notes. `spare` has
// room for the bucket; `next` is kept from one bucket to the next.
void sort_coarse_bucket(note_event* first, note_event* last, note_event* spare, const time_buckets& buckets,
                        int fine_bits, std::vector<std::uint32_t>& next) {
    const bool one_time = buckets.shift == 0;
    if (fine_bits == 0) {
        sort_run(first, last, spare, one_time);
        return;
    }
    const auto size = static_cast<std::size_t>(last - first);
    if (size <= short_run) {
        insertion_sort(first, last);
        return;
    }
    const std::size_t mask = (std::size_t{1} << fine_bits) - 1;
    const auto fine_of = [&](const note_event& e) { return buckets.of(e.time) & mask; };
    next.resize(mask + 1);
    std::copy(first, last, spare);
    counting_pass(spare, size, first, fine_of, next);
    std::uint32_t begin = 0;
    for (const std::uint32_t end : next) {
        if (end - begin > 1) sort_run(first + begin, first + end, spare + begin, one_time);
        begin = end;
    }
}

// How many events are pruned, when the times of the others never fall (as
// when a song stores its events in playing order, or in time order only);
// nothing when a time falls. The check stops at the first time that falls.
std::optional<std::size_t> pruned_if_times_rise(std::span<const note_event> events) {
    std::size_t pruned = 0;
    std::uint32_t latest = 0;
    for (const note_event& e : events) {
        if (e.time == pruned_time) {
            ++pruned;
        } else if (e.time < latest) {
            return std::nullopt;
        } else {
            latest = e.time;
        }
    }
    return pruned;
}

// Sorts events whose times never fall but for `pruned` pruned ones: the
// pruned events move to the end, keeping their order, and then each run of
// one time that is out of order is put in order on its own.
void sort_runs_of_one_time(std::vector<note_event>& events, std::size_t pruned) {
    if (pruned > 0) {
        std::vector<note_event> tail;
        tail.reserve(pruned);
        std::size_t kept = 0;
        for (const note_event& e : events) {
            if (e.time == pruned_time) {
                tail.push_back(e);
            } else {
                events[kept++] = e;
            }
        }
        std::copy(tail.begin(), tail.end(), events.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    std::vector<note_event> spare;  // room for the longest run sorted by counting passes
    note_event* const end = events.data() + events.size();
    for (note_event* first = events.data(); first < end;) {
        note_event* last = first + 1;
        bool in_order = true;
        for (; last < end && last->time == first->time; ++last) {
            if (in_order && before(*last, last[-1])) in_order = false;
        }
        if (!in_order) {
            const auto count = static_cast<std::size_t>(last - first);
            if (count > short_run && spare.size() < count) spare.resize(count);
            sort_run(first, last, spare.data(), true);
        }
        first = last;
    }
}

}  // namespace

void sort_events(std::vector<note_event>& events) {
    if (events.size() < 2) return;
    if (const std::optional<std::size_t> pruned = pruned_if_times_rise(events)) {
        sort_runs_of_one_time(events, *pruned);
        return;
    }

    const time_buckets buckets = buckets_for(events);
    const int fine_bits = std::max(0, static_cast<int>(std::bit_width(buckets.marker)) - coarse_bits);
    const auto coarse_of = [&](const note_event& e) { return buckets.of(e.time) >> fine_bits; };

    // next[b] is where the next event of coarse bucket b goes; once all are
    // placed it is where bucket b ends, and so where bucket b + 1 begins.
    std::vector<std::uint32_t> next((buckets.marker >> fine_bits) + 1);
    std::vector<note_event> sorted(events.size());
    counting_pass(events.data(), events.size(), sorted.data(), coarse_of, next);
    events.swap(sorted);
    // The events as they came are not needed any more: their array is the
    // spare room of the passes that follow.
    note_event* const spare = sorted.data();

    std::vector<std::uint32_t> fine_next;
    std::uint32_t begin = 0;
    for (const std::uint32_t end : next) {
        if (end - begin > 1) {
            sort_coarse_bucket(events.data() + begin, events.data() + end, spare + begin, buckets, fine_bits,
                               fine_next);
        }
        begin = end;
    }
}

}  // namespace ddm2it
