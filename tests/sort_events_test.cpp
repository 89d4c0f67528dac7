#include "input/sort_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ddm2it::testing {
namespace {

// What sort_events must give: std::stable_sort with compare_notes.
std::vector<note_event> stably_sorted(std::vector<note_event> events) {
    // compare_notes is a three-way comparison; testing `< 0` makes tied events "not less" in both
    // directions, which std::stable_sort needs in order to keep them in input order. With `<= 0`
    // the ordering would no longer be strict and the behaviour would be undefined.
    std::stable_sort(events.begin(), events.end(),
                     [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; });
    return events;
}

// `count` events whose times come from `time_of`; tracks, notes and on
// flags are drawn from small ranges, so many events agree on all four keys.
// Each event carries its position in aux_a, aux_b and pitch_fx, so that the
// order of ties shows.
std::vector<note_event> events_with(std::size_t count,
                                    const std::function<std::uint32_t(std::size_t)>& time_of,
                                    std::mt19937& random) {
    std::vector<note_event> events(count);
    for (std::size_t i = 0; i < count; ++i) {
        note_event& e = events[i];
        // The time is taken before the three draws below. When time_of uses the same generator,
        // this order decides which numbers each field gets.
        e.time = time_of(i);
        // Track, note and on flag give 3 * 4 * 3 = 36 combinations, so 100,000 events at one time
        // leave nearly 2,800 events to each combination.
        e.track = static_cast<std::uint8_t>(random() % 3);
        e.note = static_cast<std::uint8_t>(60 + random() % 4);
        e.on = static_cast<std::uint8_t>(random() % 3);
        // The position is split over three bytes: 70,000 (0x11170) becomes 0x70, 0x11 and 0x01.
        // Tags stay unique below 16,777,216 events; two bytes would repeat after 65,536, fewer
        // than the largest row holds.
        e.aux_a = static_cast<std::uint8_t>(i);
        e.aux_b = static_cast<std::uint8_t>(i >> 8);
        e.pitch_fx = static_cast<std::uint8_t>(i >> 16);
    }
    return events;
}

// One row of the table: the name shown on failure, the number of events, and a function giving the
// time at a position. That function may draw from the generator passed to it or depend on the
// position alone.
struct shape {
    const char* name;
    std::size_t count;
    std::function<std::uint32_t(std::size_t, std::mt19937&)> time;
};

TEST(SortEvents, GivesWhatAStableSortWithCompareNotesGives) {
    const std::uint32_t far[] = {pruned_time, 0x80000000u, 0xFFFFFFFEu, 0};
    const std::vector<shape> shapes = {
        {"no events", 0, [](std::size_t, std::mt19937&) { return 0u; }},
        {"one event", 1, [](std::size_t, std::mt19937&) { return 7u; }},
        {"two events out of order", 2, [](std::size_t i, std::mt19937&) { return i == 0 ? 9u : 3u; }},
        {"all at one time, a short run", 20, [](std::size_t, std::mt19937&) { return 500u; }},
        {"all at one time, a long run", 100'000, [](std::size_t, std::mt19937&) { return 500u; }},
        {"few times, long runs", 50'000, [](std::size_t, std::mt19937& r) { return 1000 * (r() % 40); }},
        {"times about as many as events", 30'000, [](std::size_t, std::mt19937& r) { return r() % 30'000; }},
        {"times spread far wider than the events", 30'000, [](std::size_t, std::mt19937& r) { return r(); }},
        {"one crowded range among wide times", 150'000,
         [](std::size_t i, std::mt19937& r) {
             return i % 2 == 0 ? 5'000'000 + r() % 100'000 : r() % 4'000'000'000u;
         }},
        {"one long run of a range of times, and a far outlier", 200'000,
         [](std::size_t i, std::mt19937& r) { return i == 7 ? 4'000'000'000u : r() % 3000; }},
        {"runs of a range of times of middle length, and a far outlier", 200'000,
         [](std::size_t i, std::mt19937& r) { return i == 7 ? 4'000'000'000u : r() % 200'000; }},
        {"a mid-sized run of a range of times, and a far outlier", 2'000,
         [](std::size_t i, std::mt19937& r) { return i == 7 ? 4'000'000'000u : r() % 300; }},
        {"in playing order already but for the keys after time", 5000,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(i / 4); }},
        {"times that never fall, pruned markers among them", 20'000,
         [](std::size_t i, std::mt19937& r) {
             return r() % 8 == 0 ? pruned_time : static_cast<std::uint32_t>(i / 3);
         }},
        {"times that never fall, in long runs of one time", 20'000,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(i / 700); }},
        {"times that never fall but for the last", 5000,
         [](std::size_t i, std::mt19937&) { return i == 4999 ? 0u : static_cast<std::uint32_t>(1 + i / 5); }},
        {"times in reverse", 5000,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(10'000 - i); }},
        {"times that never rise, in runs of one time", 20'000,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(20'000 - i / 3); }},
        {"times that never rise, in long runs of one time", 20'000,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(100 - i / 700); }},
        {"times that never rise, pruned markers among them", 20'000,
         [](std::size_t i, std::mt19937& r) {
             return r() % 8 == 0 ? pruned_time : static_cast<std::uint32_t>(20'000 - i / 3);
         }},
        {"times that never rise but for the last", 5000,
         [](std::size_t i, std::mt19937&) {
             return i == 4999 ? 9000u : static_cast<std::uint32_t>(5000 - i / 5);
         }},
        {"times that never rise, from the highest time to 0", 3000,
         [](std::size_t i, std::mt19937&) { return i < 1000   ? 0xFFFFFFFEu
                                                   : i < 2000 ? 7u
                                                              : 0u; }},
        {"pruned markers, the highest bit set, time 0", 20'000,
         [&far](std::size_t, std::mt19937& r) { return r() % 10 == 0 ? far[r() % 4] : 1000 + r() % 5000; }},
        {"nothing but pruned markers", 300, [](std::size_t, std::mt19937&) { return pruned_time; }},
        // Songs stored track by track: runs one after another, each nearly
        // in order (its times fall by a little now and then).
        {"one run nearly in order", 5000,
         [](std::size_t i, std::mt19937& r) { return static_cast<std::uint32_t>(i / 2 + r() % 3); }},
        {"runs one after another, each nearly in order", 32'000,
         [](std::size_t i, std::mt19937& r) { return static_cast<std::uint32_t>(i % 2000 / 2 + r() % 3); }},
        {"runs of the same times, tying across runs, groups of one time out of order", 24'000,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(i % 3000 / 8); }},
        {"runs nearly in order, pruned markers among them", 32'000,
         [](std::size_t i, std::mt19937& r) {
             return r() % 10 == 0 ? pruned_time : static_cast<std::uint32_t>(i % 4000 / 2 + r() % 3);
         }},
        {"runs whose times fall further now and then", 30'000,
         [](std::size_t i, std::mt19937& r) {
             return static_cast<std::uint32_t>(i % 5000 + (r() % 1000 == 0 ? 0 : 40) + r() % 3);
         }},
        {"3 runs", 3 * 500,
         [](std::size_t i, std::mt19937& r) { return static_cast<std::uint32_t>(i % 500 / 2 + r() % 3); }},
        {"40 runs", 40 * 300,
         [](std::size_t i, std::mt19937& r) { return static_cast<std::uint32_t>(i % 300 + r() % 2); }},
        {"100 runs", 100 * 300,
         [](std::size_t i, std::mt19937& r) { return static_cast<std::uint32_t>(i % 300 + r() % 2); }},
        {"256 runs", 256 * 300,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(i % 300); }},
        {"257 runs", 257 * 300,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(i % 300); }},
        // Merged in place a block at a time: runs whose ends fall inside
        // blocks, runs ending on block boundaries, runs of very unequal
        // lengths, and as many runs as the merge takes.
        {"16 long runs, tracks stored one after another", 16 * 20'011,
         [](std::size_t i, std::mt19937& r) { return static_cast<std::uint32_t>(i % 20'011 * 3 + r() % 4); }},
        {"2 runs of whole blocks", 2 * 8192,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(i % 8192); }},
        {"a long run, then many short ones", 300'000,
         [](std::size_t i, std::mt19937&) {
             return static_cast<std::uint32_t>(i < 250'000 ? i : (i - 250'000) % 1000 * 250);
         }},
        {"many short runs, then a long one", 300'000,
         [](std::size_t i, std::mt19937&) {
             return static_cast<std::uint32_t>(i < 50'000 ? i % 1000 * 250 : i - 50'000);
         }},
        {"256 long runs", 256 * 2500,
         [](std::size_t i, std::mt19937& r) { return static_cast<std::uint32_t>(i % 2500 + r() % 2); }},
        {"many short runs", 300 * 40,
         [](std::size_t i, std::mt19937&) { return static_cast<std::uint32_t>(i % 40); }},
        {"many runs, pruned markers among them", 600 * 30,
         [](std::size_t i, std::mt19937& r) {
             return r() % 10 == 0 ? pruned_time : static_cast<std::uint32_t>(i % 30 + r() % 2);
         }},
    };
    std::mt19937 random(31337);
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        std::vector<note_event> events = events_with(
            s.count, [&](std::size_t i) { return s.time(i, random); }, random);
        const std::vector<note_event> expected = stably_sorted(events);
        sort_events(events);
        EXPECT_TRUE(events == expected);
    }
}

// Runs one after another, each in order already, whose times go from 0 to
// times - 1 (each run from step_back earlier than the one before it, when
// not 0) and so fall where a run begins: long stretches of events that tie
// on every key, within runs and across them.
struct runs_in_order {
    const char* name;
    std::vector<std::size_t> lengths;
    std::uint32_t times;
    bool one_key_per_time;  // every event of a time ties with all the others
    std::uint32_t step_back = 0;
};

std::vector<note_event> events_of_runs(const runs_in_order& r, std::mt19937& random) {
    std::vector<note_event> events;
    for (std::size_t k = 0; k < r.lengths.size(); ++k) {
        const std::size_t length = r.lengths[k];
        const auto first = static_cast<std::uint32_t>(r.lengths.size() - 1 - k) * r.step_back;
        std::vector<note_event> run = events_with(
            length, [&](std::size_t i) { return first + static_cast<std::uint32_t>(i * r.times / length); },
            random);
        for (note_event& e : run) {
            if (r.one_key_per_time) e.track = e.note = e.on = 0;
        }
        run = stably_sorted(run);
        events.insert(events.end(), run.begin(), run.end());
    }
    // The position each event has now, so that the order of ties shows.
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].aux_a = static_cast<std::uint8_t>(i);
        events[i].aux_b = static_cast<std::uint8_t>(i >> 8);
        events[i].pitch_fx = static_cast<std::uint8_t>(i >> 16);
    }
    return events;
}

// The merge splits its result in two halves at a whole block (of 2048
// events) and merges them side by side: here the split falls among ties,
// within runs and across them, runs lie wholly on one side of it (and
// share blocks with runs on the other side), and one half is empty.
TEST(SortEvents, MergesRunsInOrderWhereTheirTiesMeetTheMergesSplit) {
    const std::vector<runs_in_order> cases = {
        {"2 runs of 3 times", {40'000, 40'000}, 3, false},
        {"2 runs of 3 times, each time one key", {40'000, 40'000}, 3, true},
        {"16 runs of 2 times, each time one key", std::vector<std::size_t>(16, 5000), 2, true},
        {"16 runs of many times", std::vector<std::size_t>(16, 9000), 3000, false},
        {"runs of unequal lengths", {1, 3000, 70'000, 5, 20'000, 2}, 2, true},
        {"a long run after short ones", {300, 300, 90'000}, 2, true},
        {"fewer events than two blocks", {1000, 1500, 1200}, 2, true},
        {"200 runs", std::vector<std::size_t>(200, 600), 5, false},
        {"runs wholly before the split or after it, sharing blocks", std::vector<std::size_t>(30, 1500), 3,
         false, 100},
    };
    std::mt19937 random(2027);
    for (const runs_in_order& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<note_event> events = events_of_runs(c, random);
        const std::vector<note_event> expected = stably_sorted(events);
        sort_events(events);
        EXPECT_TRUE(events == expected);
    }
}

// Sorting stably what is already stably sorted must change nothing, ties included. With 10,000
// events over 700 times and 36 combinations of the other keys, some events do tie, so a sort that
// swapped equal events could be caught here.
TEST(SortEvents, KeepsEventsThatAreInOrderAsTheyAre) {
    std::mt19937 random(5);
    std::vector<note_event> events = stably_sorted(events_with(
        10'000, [&](std::size_t) { return static_cast<std::uint32_t>(random() % 700); }, random));
    const std::vector<note_event> before = events;
    sort_events(events);
    EXPECT_TRUE(events == before);
}

}  // namespace
}  // namespace ddm2it::testing
