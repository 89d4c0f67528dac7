#include "input/sort_events.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/large_pages.h"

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
// times never fall, or never rise (pruned ones aside), skip all that: only
// their runs of one time that are out of order are sorted, after the runs
// are turned round when the times fall; events made of a few runs, each
// nearly in order (as songs stored track by track are), are merged instead
// (see merge_few_runs below).
constexpr int coarse_bits = 12;
constexpr std::uint64_t fewest_times = 1024;
// Runs of events this short are put in order in place.
constexpr std::size_t short_run = 32;
// Runs of many times this short are sorted by std::stable_sort; longer ones
// in counting passes over the time.
constexpr std::size_t largest_merge = std::size_t{1} << 16;

// A function object rather than a function, so that the sorts inline it.
constexpr auto before = [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; };

// An event's bytes as two words: an event moved as words, chosen by a
// condition, moves without a branch (as a whole event it does not, or
// through the stack); and it is stored in two stores that do not overlap
// (as a whole event it is not), so that a load of it soon after finds it.
struct event_words {
    std::uint64_t low;
    std::uint32_t high;
};
static_assert(sizeof(note_event) == sizeof(std::uint64_t) + sizeof(std::uint32_t));

event_words words_of(const note_event& e) {
    event_words w;
    std::memcpy(&w.low, &e, sizeof w.low);
    std::memcpy(&w.high, reinterpret_cast<const unsigned char*>(&e) + sizeof w.low, sizeof w.high);
    return w;
}

void put_words(note_event& e, const event_words& w) {
    std::memcpy(static_cast<void*>(&e), &w.low, sizeof w.low);
    std::memcpy(reinterpret_cast<unsigned char*>(&e) + sizeof w.low, &w.high, sizeof w.high);
}

// Reverses the order of the events from `first` to `last`.
void reverse_events(note_event* first, note_event* last) {
    for (; last - first > 1; ++first) {
        --last;
        const event_words front = words_of(*first);
        put_words(*first, words_of(*last));
        put_words(*last, front);
    }
}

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

// Which way the times of the events go, pruned ones aside, and how many are
// pruned, when the times never fall (as when a song stores its events in
// playing order, or in time order only) or never rise (stored back to
// front); nothing when they do both. The check stops as soon as they have.
struct one_way_times {
    bool falling = false;  // the times never rise (and fall at least once)
    std::size_t pruned = 0;
};

std::optional<one_way_times> times_one_way(std::span<const note_event> events) {
    one_way_times found;
    bool rose = false;
    std::uint32_t previous = pruned_time;  // none yet
    for (const note_event& e : events) {
        if (e.time == pruned_time) {
            ++found.pruned;
            continue;
        }
        if (previous != pruned_time) {
            rose |= e.time > previous;
            found.falling |= e.time < previous;
            if (rose && found.falling) return std::nullopt;
        }
        previous = e.time;
    }
    return found;
}

// Puts a run of events of one time in order, when it is not in order
// already. `spare` has room for the run.
void put_time_in_order(note_event* first, note_event* last, note_event* spare) {
    if (std::is_sorted(first, last, before)) return;
    sort_run(first, last, spare, true);
}

// The end of the run of events of one time that starts at `first`.
note_event* end_of_time(note_event* first, note_event* end) {
    note_event* last = first + 1;
    for (; last < end && last->time == first->time; ++last) {
    }
    return last;
}

// Sorts events whose times go one way but for `times.pruned` pruned ones:
// the pruned events move to the end, keeping their order; events whose
// times fall get their runs of one time in the reverse order, each run kept
// as it is (so that ties stay in the order they came), which puts their
// times in rising order too; then each run of one time that is out of order
// is put in order on its own.
void sort_runs_of_one_time(std::vector<note_event>& events, one_way_times times) {
    std::size_t kept = events.size();
    if (times.pruned > 0) {
        std::vector<note_event> tail;
        tail.reserve(times.pruned);
        kept = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const note_event e = events[i];
            if (e.time == pruned_time) {
                tail.push_back(e);
            } else {
                if (kept != i) events[kept] = e;
                ++kept;
            }
        }
        std::copy(tail.begin(), tail.end(), events.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    // Reversing all the events and then each run of one time again
    // reverses the order of the runs only.
    if (times.falling) reverse_events(events.data(), events.data() + kept);
    std::vector<note_event> spare;  // room for the longest run sorted by counting passes
    note_event* const end = events.data() + events.size();
    for (note_event* first = events.data(); first < end;) {
        note_event* const last = end_of_time(first, end);
        if (times.falling && first->time != pruned_time) reverse_events(first, last);
        const auto count = static_cast<std::size_t>(last - first);
        if (count > short_run && spare.size() < count) spare.resize(count);
        put_time_in_order(first, last, spare.data());
        first = last;
    }
}

// Songs are mostly stored track by track, each track in playing order but
// for a few neighbouring events (a chord's notes, its note-offs at times of
// their own): a few long runs, each nearly in order. Such events are sorted
// by putting each run in order on its own, by insertion, and merging the
// runs. Any split of the events into runs gives std::stable_sort's order
// this way: each run sorted stably holds its ties in the order they came,
// and the merge takes ties from the earlier run first; the runs lie one
// after another in the events, so ties come out in the order they came.
// Pruned events sort after all others (their time is the latest), so they
// stay out of the runs and go to the end, keeping their order.
constexpr std::size_t most_runs = 256;
constexpr int run_bits = 8;  // a run's number, in the low bits of a merge key
// A run ends where its next event would move back further than this.
constexpr std::size_t farthest_move = 16;
// Beyond the first few runs, runs shorter than this on average are not
// tracks stored one after another but events in no order to speak of (a
// run of falling times is farthest_move + 1 events long): the merge gives
// up on them early, having spent little.
constexpr std::size_t first_runs = 8;
constexpr std::size_t shortest_runs = 256;

// The key of compare_notes in one number: time, track, note-on flag, and
// the note counted down (higher notes first), so that a < b exactly when
// compare_notes(a, b) < 0.
std::uint64_t key_of(const note_event& e) {
    return std::uint64_t{e.time} << 17 | std::uint64_t{e.track} << 9 | (e.on != 0 ? 256u : 0u) |
           (255u - e.note);
}

// The merge writes its result in place, a block of block_events events at a
// time, without a second array of the events' size (whose fresh pages would
// cost more than the merge itself): each block goes where the merge has
// taken every event already, or while no such block is free, into a small
// spare array; the blocks are put in order at the end. The merge runs in
// `lanes` lanes side by side, each writing its own part of the result from
// its own part of each run (see cut_runs), so that the matches of one
// lane's event do not wait for those of the event before; the parts of the
// runs are merged as runs of their own here. A block holds events of the
// merge not taken yet only when a part's next event or a part's start lies
// in it, so at most 2 x parts of them do; each lane asks for a block at
// once, and the last block, when shorter than the rest, is never written
// before the end: as many spare blocks as that never run out.
constexpr std::size_t block_events = 2048;
constexpr std::size_t lanes = 2;

struct merge_blocks {
    note_event* data = nullptr;           // the runs, and then the merge's result
    std::size_t total = 0;                // how many events the runs hold
    std::span<const std::size_t> starts;  // part k is [starts[k], starts[k + 1])
    std::size_t data_blocks = 0;
    std::vector<note_event> spare;  // spare blocks, numbered on from data_blocks
    std::vector<std::uint16_t>
        runs_left;                     // per block of data, how many parts have events in it not taken yet
    std::vector<std::size_t> unfreed;  // per part, the first block it has not given up yet
    std::vector<std::size_t> free;     // blocks the merge may write
    std::vector<std::size_t> placed;   // where each block of the result lies
};

note_event* block_at(merge_blocks& m, std::size_t block) {
    return block < m.data_blocks ? m.data + block * block_events
                                 : m.spare.data() + (block - m.data_blocks) * block_events;
}

// How many events block `block` of the result holds.
std::size_t block_size(const merge_blocks& m, std::size_t block) {
    return std::min(block_events, m.total - block * block_events);
}

merge_blocks blocks_for(note_event* data, std::span<const std::size_t> starts) {
    merge_blocks m;
    m.data = data;
    m.starts = starts;
    const std::size_t parts = starts.size() - 1;
    m.total = starts[parts];
    m.data_blocks = (m.total + block_events - 1) / block_events;
    const std::size_t spares = std::min(2 * parts + lanes + 2, m.data_blocks);
    m.spare.resize(spares * block_events);
    m.runs_left.resize(m.data_blocks);
    m.unfreed.resize(parts);
    for (std::size_t part = 0; part < parts; ++part) {
        m.unfreed[part] = starts[part] / block_events;
        if (starts[part + 1] == starts[part]) {
            // An empty part holds no block, and gives none up.
            m.unfreed[part] = (starts[part] + block_events - 1) / block_events;
            continue;
        }
        for (std::size_t block = m.unfreed[part]; block <= (starts[part + 1] - 1) / block_events; ++block)
            ++m.runs_left[block];
    }
    for (std::size_t block = m.data_blocks + spares; block > m.data_blocks; --block)
        m.free.push_back(block - 1);
    m.placed.resize(m.data_blocks);
    return m;
}

// Where block `block` of the result is written.
note_event* block_of_result(merge_blocks& m, std::size_t block) {
    const std::size_t at = m.free.back();
    m.free.pop_back();
    m.placed[block] = at;
    return block_at(m, at);
}

// Frees the blocks that part `part`, whose next event is at `next`, has left.
void free_blocks_left(merge_blocks& m, std::size_t part, std::size_t next) {
    const std::size_t end = m.starts[part + 1];
    for (std::size_t& block = m.unfreed[part];
         block * block_events < end && next >= std::min(end, (block + 1) * block_events); ++block) {
        if (--m.runs_left[block] == 0 && (block + 1) * block_events <= m.total) m.free.push_back(block);
    }
}

// Puts the blocks of the result in order in the data, each moved once, but
// for one per cycle of blocks that take each other's places.
void put_blocks_in_order(merge_blocks& m) {
    constexpr std::size_t none = ~std::size_t{0};
    std::vector<std::size_t> held(m.data_blocks, none);  // which block of the result a block of data holds
    for (std::size_t block = 0; block < m.data_blocks; ++block) {
        if (m.placed[block] < m.data_blocks) held[m.placed[block]] = block;
    }
    const auto move_block = [&](std::size_t from, std::size_t to) {
        const note_event* const source = block_at(m, from);
        std::copy(source, source + block_size(m, to), m.data + to * block_events);
        m.placed[to] = to;
    };
    // A block of data that holds none of the result starts a chain of moves,
    // each into the place the one before left, that ends with a spare block.
    for (std::size_t start = 0; start < m.data_blocks; ++start) {
        if (held[start] != none) continue;
        for (std::size_t to = start;;) {
            const std::size_t from = m.placed[to];
            move_block(from, to);
            if (from >= m.data_blocks) break;
            to = from;
        }
    }
    // The spare blocks are free now; the rest are cycles, each begun by
    // putting the block in its first place aside.
    note_event* const aside = m.spare.data();
    for (std::size_t start = 0; start < m.data_blocks; ++start) {
        if (m.placed[start] == start) continue;
        std::copy(m.data + start * block_events, m.data + start * block_events + block_size(m, held[start]),
                  aside);
        std::size_t to = start;
        while (m.placed[to] != start) {
            const std::size_t from = m.placed[to];
            move_block(from, to);
            to = from;
        }
        std::copy(aside, aside + block_size(m, to), m.data + to * block_events);
        m.placed[to] = to;
    }
}

// Where each run [starts[k], starts[k + 1]) of `data`, in order, is cut so
// that the events before the cuts are the first `rank` events of the merge:
// all events of keys below some key, and of the events of that key, the
// first ones of the runs in run order (as the merge takes ties).
void cut_runs(const note_event* data, std::span<const std::size_t> starts, std::size_t rank,
              std::span<std::size_t> cuts) {
    const std::size_t runs = starts.size() - 1;
    const auto keys_before = [&](std::size_t run, std::uint64_t key, bool or_equal) {
        const note_event* const cut = std::partition_point(
            data + starts[run], data + starts[run + 1],
            [&](const note_event& e) { return or_equal ? key_of(e) <= key : key_of(e) < key; });
        return static_cast<std::size_t>(cut - data);
    };
    const auto taken_by = [&](std::uint64_t key) {
        std::size_t taken = 0;
        for (std::size_t run = 0; run < runs; ++run) taken += keys_before(run, key, true) - starts[run];
        return taken;
    };
    // The smallest key that the first `rank` events reach.
    std::uint64_t low = 0;
    std::uint64_t high = std::uint64_t{1} << 49;  // above every key
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (taken_by(middle) >= rank) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    std::size_t left = rank;
    for (std::size_t run = 0; run < runs; ++run) {
        cuts[run] = keys_before(run, low, false);
        left -= cuts[run] - starts[run];
    }
    for (std::size_t run = 0; run < runs; ++run) {
        const std::size_t ties = keys_before(run, low, true) - cuts[run];
        const std::size_t taken = std::min(left, ties);
        cuts[run] += taken;
        left -= taken;
    }
}

// The parts of the runs that the lanes merge: lane k takes part
// [parts[r * lanes + k], parts[r * lanes + k + 1]) of run r, and writes the
// result from firsts[k] on, a whole number of blocks from the start.
struct lane_parts {
    std::vector<std::size_t> parts;
    std::array<std::size_t, lanes + 1> firsts;
};

lane_parts parts_for(const note_event* data, std::span<const std::size_t> starts) {
    const std::size_t runs = starts.size() - 1;
    const std::size_t total = starts[runs];
    lane_parts p;
    p.parts.resize(runs * lanes + 1);
    p.parts[runs * lanes] = total;
    std::vector<std::size_t> cuts(runs);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        p.firsts[lane] = total / lanes * lane / block_events * block_events;
        cut_runs(data, starts, p.firsts[lane], cuts);
        for (std::size_t run = 0; run < runs; ++run) p.parts[run * lanes + lane] = cuts[run];
    }
    p.firsts[lanes] = total;
    return p;
}

// How far ahead in its run the merge asks for a run's events to be fetched
// into the cache: the merge reads at as many places at once as there are
// parts of runs, more than the processor follows by itself.
constexpr std::ptrdiff_t fetch_ahead = 32;

// Asks for the event fetch_ahead events after `at` in a run that ends at
// `end` (or the run's last one) to be fetched.
void fetch_ahead_of(const note_event* at, const note_event* end) {
    __builtin_prefetch(end - at > fetch_ahead ? at + fetch_ahead : at);
}

// A loser tree over merge keys: the key of a run's next event with the
// run's number below it, so that ties go to the lower number; each node
// keeps the loser of its match, and the run of the winner moves on and
// replays its matches up to the root.
template <int levels>
struct loser_tree {
    static constexpr std::size_t leaves = std::size_t{1} << levels;
    static constexpr std::uint64_t done =
        ~std::uint64_t{0};  // a run with nothing left, or a leaf without a run
    // Each run's next event, the end of the run, and the merge key of the
    // event after the next one, worked out ahead so that the matches of the
    // next event need not wait for it.
    std::array<const note_event*, leaves> next;
    std::array<const note_event*, leaves> end;
    std::array<std::uint64_t, leaves> coming;
    std::array<std::uint64_t, leaves> losers;
    std::uint64_t winner = done;

    std::uint64_t key_at(std::size_t run, const note_event* at) const {
        return at < end[run] ? key_of(*at) << run_bits | run : done;
    }
};

// The tree over lane `lane`'s parts of the runs; its first matches are
// played bottom up: winners[node] is the winner of node's match.
template <int levels>
loser_tree<levels> tree_of_lane(const note_event* data, const lane_parts& p, std::size_t lane) {
    using tree = loser_tree<levels>;
    const std::size_t runs = (p.parts.size() - 1) / lanes;
    tree t;
    std::array<std::uint64_t, 2 * tree::leaves> winners;
    for (std::size_t run = 0; run < tree::leaves; ++run) {
        if (run < runs) {
            t.next[run] = data + p.parts[run * lanes + lane];
            t.end[run] = data + p.parts[run * lanes + lane + 1];
            t.coming[run] = t.next[run] < t.end[run] ? t.key_at(run, t.next[run] + 1) : tree::done;
        }
        winners[tree::leaves + run] = run < runs ? t.key_at(run, t.next[run]) : tree::done;
    }
    for (std::size_t node = tree::leaves - 1; node > 0; --node) {
        winners[node] = std::min(winners[2 * node], winners[2 * node + 1]);
        t.losers[node] = std::max(winners[2 * node], winners[2 * node + 1]);
    }
    t.winner = winners[1];
    return t;
}

// Moves the tree's winner `winner` to `to`, plays the matches of its run's
// next event and gives the new winner. The winner is passed in and out
// rather than kept in the tree, so that it stays in a register.
template <int levels>
inline std::uint64_t take_winner(loser_tree<levels>& t, std::uint64_t winner, note_event& to) {
    const std::size_t run = winner & ((std::size_t{1} << run_bits) - 1);
    const note_event* const at = t.next[run]++;
    to = *at;
    fetch_ahead_of(at, t.end[run]);
    std::uint64_t moving = t.coming[run];
    t.coming[run] = at + 1 < t.end[run] ? t.key_at(run, at + 2) : loser_tree<levels>::done;
    std::size_t node = loser_tree<levels>::leaves + run;
    for (int level = 0; level < levels; ++level) {
        node >>= 1;
        const std::uint64_t loser = t.losers[node];
        const bool wins = loser < moving;
        t.losers[node] = wins ? moving : loser;
        moving = wins ? loser : moving;
    }
    return moving;
}

// Merges the runs [starts[k], starts[k + 1]) of `data`, each in order, in
// place (see merge_blocks), keeping the order of ties and taking ties from
// the earlier run first: the lanes, each a loser tree, write a block each
// at a time, an event of each in turn.
template <int levels>
void merge_levels(note_event* data, std::span<const std::size_t> starts) {
    const lane_parts p = parts_for(data, starts);
    std::array<loser_tree<levels>, lanes> trees;
    std::array<std::uint64_t, lanes> winners;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        trees[lane] = tree_of_lane<levels>(data, p, lane);
        winners[lane] = trees[lane].winner;
    }
    merge_blocks blocks = blocks_for(data, p.parts);
    for (std::size_t first = 0;; first += block_events) {
        std::array<note_event*, lanes> to{};
        std::array<std::size_t, lanes> count{};
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::size_t begin = p.firsts[lane] + first;
            if (begin >= p.firsts[lane + 1]) continue;
            to[lane] = block_of_result(blocks, begin / block_events);
            count[lane] = std::min(block_events, p.firsts[lane + 1] - begin);
        }
        const std::size_t all_lanes = *std::min_element(count.begin(), count.end());
        const std::size_t any_lane = *std::max_element(count.begin(), count.end());
        if (any_lane == 0) break;
        for (std::size_t out = 0; out < all_lanes; ++out) {
            for (std::size_t lane = 0; lane < lanes; ++lane)
                winners[lane] = take_winner(trees[lane], winners[lane], to[lane][out]);
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            for (std::size_t out = all_lanes; out < count[lane]; ++out)
                winners[lane] = take_winner(trees[lane], winners[lane], to[lane][out]);
        }
        const std::size_t runs = starts.size() - 1;
        for (std::size_t run = 0; run < runs; ++run) {
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                free_blocks_left(blocks, run * lanes + lane,
                                 static_cast<std::size_t>(trees[lane].next[run] - data));
            }
        }
    }
    put_blocks_in_order(blocks);
}

// merge_levels for each height of the loser tree, 0 to 8 (most_runs runs),
// so that the matches of each event are unrolled.
static_assert(most_runs == std::size_t{1} << 8, "a tree for most_runs runs is 8 high");
template <std::size_t... heights>
constexpr auto merges_by_height(std::index_sequence<heights...>) {
    return std::array{&merge_levels<static_cast<int>(heights)>...};
}
constexpr auto merges = merges_by_height(std::make_index_sequence<9>{});

// Merges as merge_levels does, with the tree's height fixed at compile time.
void merge_runs(note_event* data, std::span<const std::size_t> starts) {
    const auto height = static_cast<std::size_t>(std::bit_width(std::bit_ceil(starts.size() - 1)) - 1);
    merges[std::min(height, merges.size() - 1)](data, starts);
}

// The runs of merge_few_runs as they are gathered: the events kept, pruned
// ones aside, close up in place at the front of the events, each run put in
// order as it grows; the pruned ones go aside, in their order.
struct gathered_runs {
    std::array<std::size_t, most_runs + 1> starts;  // run k is [starts[k], starts[k + 1])
    std::size_t runs = 1;
    std::size_t kept = 0;
    std::vector<note_event> pruned;
};

// The last run as it grows. gather_runs keeps it in a variable of its own,
// apart from gathered_runs, so that it stays in registers: the events are
// stored as words, which may alias anything, and the fields of a record
// that is passed around would be stored and loaded again after each event.
struct growing_run {
    std::size_t first = 0;     // where it starts
    std::size_t end = 0;       // where the events kept so far end
    std::uint64_t latest = 0;  // the key of its last event
    std::uint64_t second = 0;  // the key of the one before it, 0 if none
    event_words last{};        // its last event
};

// `a` where `mask` is all ones, `b` where it is zero: a choice of words
// without a branch.
event_words choose(std::uint64_t mask, const event_words& a, const event_words& b) {
    const auto mask_high = static_cast<std::uint32_t>(mask);
    return {(a.low & mask) | (b.low & ~mask), (a.high & mask_high) | (b.high & ~mask_high)};
}

// The event goes last or before the last of the run, the common ways (its
// key is at least `second`), no further back. Which of the two is as good as
// random in a song's chords, so it is not a branch: the last event is
// stored one place on, and the event over it or before it.
void put_last_or_before_last(note_event* data, growing_run& run, const note_event& at, std::uint64_t key) {
    const bool before_last = key < run.latest;
    const event_words moving = words_of(at);
    put_words(data[run.end], run.last);
    put_words(data[run.end - (before_last ? 1 : 0)], moving);
    ++run.end;
    // Masks rather than conditions, which the compiler may turn into branches.
    const std::uint64_t mask = std::uint64_t{0} - (before_last ? 1u : 0u);
    run.last = choose(mask, run.last, moving);
    const std::uint64_t latest = run.latest;
    run.latest = (latest & mask) | (key & ~mask);
    run.second = (key & mask) | (latest & ~mask);
}

// Whether the event, which goes before the last two of the run, moves back
// at most farthest_move places.
bool near_enough(const note_event* data, const growing_run& run, std::uint64_t key) {
    return run.end - run.first <= farthest_move || key >= key_of(data[run.end - farthest_move - 1]);
}

// The event goes into its place in the run, after the events it ties with;
// the run's last event stays last.
void insert_into_run(note_event* data, growing_run& run, const note_event& at, std::uint64_t key) {
    const note_event moving = at;
    std::size_t hole = run.end;
    for (; hole > run.first && key < key_of(data[hole - 1]); --hole) data[hole] = data[hole - 1];
    data[hole] = moving;
    ++run.end;
    run.second = key_of(data[run.end - 2]);
}

// Whether the runs so far, ending at `kept`, leave room for another: at most
// most_runs, and beyond the first few, long ones on average.
bool room_for_a_run(const gathered_runs& g, std::size_t kept) {
    return g.runs < most_runs && g.runs < first_runs + kept / shortest_runs;
}

// The event starts a run of its own after `run`, at `run.end`.
void start_run(note_event* data, gathered_runs& g, growing_run& run, const note_event& at,
               std::uint64_t key) {
    g.starts[g.runs++] = run.end;
    run.first = run.end;
    data[run.end++] = at;
    run.last = words_of(at);
    run.latest = key;
    run.second = 0;
}

// Adds events from `i` on to the run while each goes last or before last
// (see put_last_or_before_last), the common way: in a loop of its own with
// the run in local variables, so that they stay in registers. Gives where
// it stops: the end, or an event that goes another way.
std::size_t extend_run(note_event* data, std::size_t i, std::size_t count, growing_run& run) {
    growing_run r = run;
    for (; i < count; ++i) {
        const note_event& at = data[i];
        if (at.time == pruned_time) break;
        const std::uint64_t key = key_of(at);
        if (key < r.second) break;
        put_last_or_before_last(data, r, at, key);
    }
    run = r;
    return i;
}

// Splits the events into runs as above; gives false, having put the pruned
// events back before the events not read yet (they tie with no other
// events), when there are too many runs.
bool gather_runs(std::vector<note_event>& events, gathered_runs& g) {
    const std::size_t count = events.size();
    note_event* const data = events.data();
    g.starts[0] = 0;
    growing_run run;
    for (std::size_t i = 0; i < count; ++i) {
        if (run.end > run.first) i = extend_run(data, i, count, run);
        if (i == count) break;
        const note_event& at = data[i];
        if (at.time == pruned_time) {
            g.pruned.push_back(at);
            continue;
        }
        const std::uint64_t key = key_of(at);
        if (run.end == run.first) {  // the first event kept
            data[run.end++] = at;
            run.last = words_of(at);
            run.latest = key;
        } else if (near_enough(data, run, key)) {
            insert_into_run(data, run, at, key);
        } else if (room_for_a_run(g, run.end)) {
            start_run(data, g, run, at, key);
        } else {
            std::copy(g.pruned.begin(), g.pruned.end(), data + run.end);
            return false;
        }
    }
    g.kept = run.end;
    g.starts[g.runs] = g.kept;
    return true;
}

// Merges the gathered runs in place and puts the pruned events after them,
// in order.
void merge_gathered_runs(std::vector<note_event>& events, gathered_runs& g) {
    if (g.runs > 1) merge_runs(events.data(), std::span(g.starts).first(g.runs + 1));
    note_event* const tail = events.data() + g.kept;
    std::copy(g.pruned.begin(), g.pruned.end(), tail);
    // The pruned events' own array is free now: room for their sort.
    if (g.pruned.size() > 1) put_time_in_order(tail, tail + g.pruned.size(), g.pruned.data());
}

// Sorts events made of at most most_runs runs, as above, and gives true;
// gives false when there are more, leaving the events in an order whose
// stable sort is the same as theirs.
bool merge_few_runs(std::vector<note_event>& events) {
    gathered_runs g;
    if (!gather_runs(events, g)) return false;
    merge_gathered_runs(events, g);
    return true;
}

// Sorts the events by time buckets (see above). `room` has room for the events.
void sort_by_time_buckets(std::vector<note_event>& events, std::vector<note_event>& room) {
    const time_buckets buckets = buckets_for(events);
    const int fine_bits = std::max(0, static_cast<int>(std::bit_width(buckets.marker)) - coarse_bits);
    const auto coarse_of = [&](const note_event& e) { return buckets.of(e.time) >> fine_bits; };

    // next[b] is where the next event of coarse bucket b goes; once all are
    // placed it is where bucket b ends, and so where bucket b + 1 begins.
    std::vector<std::uint32_t> next((buckets.marker >> fine_bits) + 1);
    counting_pass(events.data(), events.size(), room.data(), coarse_of, next);
    events.swap(room);
    // The events as they came are not needed any more: their array is the
    // spare room of the passes that follow.
    note_event* const spare = room.data();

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

// The largest room asked for on large pages (see room_for).
constexpr std::size_t largest_large_page_room = std::size_t{32} << 20;

// Room for `count` events. Up to largest_large_page_room bytes it is asked
// for on large pages where the system offers them: the room is touched all
// over at once, and 2 MiB pages take a page fault each where 4 KiB ones take
// 512; such a room comes from the heap (the program keeps blocks below
// 32 MiB there), where the array the sort leaves free then holds the
// conversion's patterns and the module's bytes, so its pages serve twice. A
// larger room is
// handed back to the system as soon as the sort is done, and it comes right
// after the events took their own large pages: the system then often has no
// free large pages left and makes them by moving memory about while the sort
// waits, which costs far more than the page faults it saves.
std::vector<note_event> room_for(std::size_t count) {
    std::vector<note_event> room;
    room.reserve(count);
    const std::size_t bytes = count * sizeof(note_event);
    if (bytes <= largest_large_page_room) prefer_large_pages(room.data(), bytes);
    room.resize(count);
    return room;
}

}  // namespace

void sort_events(std::vector<note_event>& events) {
    if (events.size() < 2) return;
    if (const std::optional<one_way_times> times = times_one_way(events)) {
        sort_runs_of_one_time(events, *times);
        return;
    }
    if (merge_few_runs(events)) return;
    std::vector<note_event> room = room_for(events.size());
    sort_by_time_buckets(events, room);
}

}  // namespace ddm2it
