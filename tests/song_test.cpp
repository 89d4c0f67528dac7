#include "input/song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/ddm_files.h"
#include "support/chopped_source.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

using bytes = std::vector<std::uint8_t>;

song read_ok(const bytes& file) {
    auto loaded = read_song(file);
    EXPECT_TRUE(loaded.ok()) << loaded.reason();
    return loaded ? std::move(*loaded) : song{};
}

std::string read_fails(const bytes& file) {
    const auto loaded = read_song(file);
    EXPECT_FALSE(loaded.ok());
    return loaded ? std::string() : loaded.reason();
}

// The events in use, in order.
std::vector<note_event> in_use(const song& s) {
    return {s.events.begin(), s.events.begin() + s.event_count};
}

note_event on(std::uint32_t time, std::uint8_t track, std::uint8_t note, std::uint8_t tag = 0) {
    return {.time = time, .track = track, .note = note, .on = 1, .aux_a = tag};
}
note_event off(std::uint32_t time, std::uint8_t track, std::uint8_t note, std::uint8_t tag = 0) {
    return {.time = time, .track = track, .note = note, .on = 0, .aux_a = tag};
}

event_to_write event_fields_of(const note_event& e) {
    return {.time = e.time,
            .track = e.track,
            .note = e.note,
            .on = e.on,
            .pitch_fx = e.pitch_fx,
            .volume_fx = e.volume_fx,
            .aux_a = e.aux_a,
            .aux_b = e.aux_b};
}

// A song of `tracks` empty tracks holding `events` in file order.
bytes song_file(std::size_t tracks, const std::vector<note_event>& events) {
    song_to_write song_fields;
    song_fields.tracks.resize(tracks);
    for (const auto& e : events) song_fields.events.push_back(event_fields_of(e));
    return build_song(song_fields);
}

TEST(ReadSong, ReadsThePlanarLayout) {
    // Hand-laid file: first word, N = 2, T = 3, the four track arrays, then the event arrays.
    const bytes file = {
        0x78, 0x56, 0x34, 0x12,                    // ignored
        2,    0,    0,    0,                       // N
        3,    0,    0,    0,                       // T
        5,    6,    7,                             // track_wave
        1,    2,    4,                             // track_quant
        200,  100,  0,                             // track_vol_left
        255,  50,   1,                             // track_vol_right
        0x10, 0x27, 0,    0,    0x2C, 0x01, 0, 0,  // times 10000, 300
        2,    1,                                   // track
        60,   72,                                  // note
        1,    9,                                   // on
        11,   12,                                  // aux_a
        3,    4,                                   // pitch_fx
        5,    6,                                   // volume_fx
        21,   22,                                  // aux_b
    };
    const song s = read_ok(file);
    EXPECT_EQ(s.track_count, 3);
    EXPECT_EQ(s.event_count, 2);
    EXPECT_EQ(s.track_wave, (bytes{5, 6, 7}));
    EXPECT_EQ(s.track_quant, (bytes{1, 2, 4}));
    EXPECT_EQ(s.track_vol_left, (bytes{200, 100, 0}));
    EXPECT_EQ(s.track_vol_right, (bytes{255, 50, 1}));
    // Sorted by time: the second stored event comes first.
    const std::vector<note_event> expected = {
        {.time = 300,
         .track = 1,
         .note = 72,
         .on = 9,
         .aux_a = 12,
         .pitch_fx = 4,
         .volume_fx = 6,
         .aux_b = 22},
        {.time = 10000,
         .track = 2,
         .note = 60,
         .on = 1,
         .aux_a = 11,
         .pitch_fx = 3,
         .volume_fx = 5,
         .aux_b = 21},
    };
    EXPECT_EQ(in_use(s), expected);
}

TEST(ReadSong, FirstWordAndTrailingBytesAreIgnored) {
    song_to_write song_fields{.tracks = {{.wave = 1}}, .events = {event_fields_of(on(5, 0, 60))}};
    const song plain = read_ok(build_song(song_fields));
    song_fields.first_word = 0xFFFFFFFF;
    bytes file = build_song(song_fields);
    file.insert(file.end(), {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    const song other = read_ok(file);
    EXPECT_EQ(in_use(other), in_use(plain));
    EXPECT_EQ(other.track_wave, plain.track_wave);
}

TEST(ReadSong, NoEvents) {
    const song s = read_ok(song_file(2, {}));
    EXPECT_EQ(s.track_count, 2);
    EXPECT_EQ(s.event_count, 0);
    EXPECT_TRUE(s.events.empty());
    const song none = read_ok(song_file(0, {}));
    EXPECT_EQ(none.track_count, 0);
    EXPECT_EQ(none.event_count, 0);
}

struct prune_case {
    const char* what;
    std::vector<note_event> file_order;
    std::vector<note_event> expected;  // the events in use after reading
};

TEST(ReadSong, PrunesZeroLengthNotes) {
    const prune_case cases[] = {
        {"note-on then note-off at the same time", {on(100, 0, 60), off(100, 0, 60)}, {}},
        {"note-off stored first pairs with nothing",
         {off(100, 0, 60), on(100, 0, 60)},
         {off(100, 0, 60), on(100, 0, 60)}},
        {"second of two note-ons pairs with the note-off",
         {on(100, 0, 60, 1), on(100, 0, 60, 2), off(100, 0, 60)},
         {on(100, 0, 60, 1)}},
        {"a real note stays", {on(100, 0, 60), off(150, 0, 60)}, {on(100, 0, 60), off(150, 0, 60)}},
        {"the second note-off finds the slot closed",
         {on(100, 0, 60), off(100, 0, 60, 1), off(100, 0, 60, 2)},
         {off(100, 0, 60, 2)}},
        {"a note-off closes the slot even when the times differ",
         {on(100, 0, 60), off(120, 0, 60, 1), off(100, 0, 60, 2)},
         {off(100, 0, 60, 2), on(100, 0, 60), off(120, 0, 60, 1)}},
        {"pairing needs the same track",
         {on(100, 0, 60), off(100, 1, 60)},
         {on(100, 0, 60), off(100, 1, 60)}},
        {"pairing needs the same note", {on(100, 0, 60), off(100, 0, 61)}, {off(100, 0, 61), on(100, 0, 60)}},
        {"pairs on other tracks and notes are independent",
         {on(100, 0, 60), on(100, 1, 60), on(100, 0, 61), off(100, 1, 60), off(100, 0, 60)},
         {on(100, 0, 61)}},
        {"a stored time of 0xFFFFFFFF is trimmed like a pruned event",
         {on(pruned_time, 0, 60), on(7, 0, 60)},
         {on(7, 0, 60)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const song s = read_ok(song_file(2, c.file_order));
        EXPECT_EQ(in_use(s), c.expected);
        // The array keeps room for every event of the file; the pruned ones sit past the end.
        ASSERT_EQ(s.events.size(), c.file_order.size());
        for (std::size_t i = c.expected.size(); i < s.events.size(); ++i)
            EXPECT_EQ(s.events[i].time, pruned_time);
    }
}

TEST(ReadSong, EveryEventPruned) {
    const song s = read_ok(song_file(1, {on(3, 0, 1), off(3, 0, 1), on(9, 0, 2), off(9, 0, 2)}));
    EXPECT_EQ(s.event_count, 0);
    EXPECT_EQ(s.events.size(), 4u);
}

TEST(ReadSong, SortsIntoPlayingOrder) {
    const std::vector<note_event> file_order = {
        on(0x80000000u, 0, 1),  // highest bit set: after every smaller unsigned time, and kept
        on(50, 2, 10),         on(50, 0, 60),  on(50, 0, 72), off(50, 0, 30),
        on(50, 0, 67),         off(50, 0, 90), off(20, 3, 5), on(50, 1, 0),
    };
    const std::vector<note_event> expected = {
        off(20, 3, 5),         off(50, 0, 90), off(50, 0, 30),  // track 0: note-offs first, higher note first
        on(50, 0, 72),         on(50, 0, 67),  on(50, 0, 60),   // then the note-ons: 72, 67, 60
        on(50, 1, 0),          on(50, 2, 10),                   // then tracks 1 and 2
        on(0x80000000u, 0, 1),
    };
    EXPECT_EQ(in_use(read_ok(song_file(4, file_order))), expected);
}

TEST(ReadSong, EventsEqualOnAllFourKeysKeepFileOrder) {
    // Three groups interleaved in the file; within a group the events differ only outside the
    // four keys (the tag in aux_a, pitch_fx, the value of a non-zero `on`).
    std::vector<note_event> file_order;
    std::vector<note_event> offs, high, low;
    for (std::uint8_t tag = 0; tag < 40; ++tag) {
        note_event a = on(10, 0, 60, tag);
        a.on = static_cast<std::uint8_t>(1 + tag % 3);
        a.pitch_fx = static_cast<std::uint8_t>(40 - tag);
        note_event b = on(10, 0, 61, static_cast<std::uint8_t>(100 + tag));
        note_event c = off(10, 0, 59, static_cast<std::uint8_t>(200 + tag));  // closes no note-on
        file_order.insert(file_order.end(), {a, b, c});
        low.push_back(a);
        high.push_back(b);
        offs.push_back(c);
    }
    std::vector<note_event> expected = offs;
    expected.insert(expected.end(), high.begin(), high.end());
    expected.insert(expected.end(), low.begin(), low.end());
    EXPECT_EQ(in_use(read_ok(song_file(1, file_order))), expected);
}

TEST(ReadSong, LongUnsortedSongsSortLikeAStableSortWithCompareNotes) {
    // Few distinct times, so many events tie on all four keys. Note-ons have even notes and note-offs odd
    // ones, so nothing is pruned.
    std::vector<note_event> file_order;
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    const std::uint32_t special_times[] = {0x80000000u, 0xFFFFFFFEu, pruned_time};
    for (std::uint32_t i = 0; i < 50'000; ++i) {
        note_event e;
        e.time = next(20) == 0 ? special_times[next(3)] : next(40) * 1000;
        e.track = static_cast<std::uint8_t>(next(3));
        const bool is_on = next(2) == 0;
        e.on = is_on ? static_cast<std::uint8_t>(1 + next(255)) : 0;
        e.note = static_cast<std::uint8_t>(2 * next(64) + (is_on ? 0 : 1));
        e.aux_a = static_cast<std::uint8_t>(i);  // the file position, to see the order of ties
        e.aux_b = static_cast<std::uint8_t>(i >> 8);
        e.pitch_fx = static_cast<std::uint8_t>(i >> 16);
        file_order.push_back(e);
    }
    std::vector<note_event> expected = file_order;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; });
    while (!expected.empty() && expected.back().time == pruned_time) expected.pop_back();

    const song s = read_ok(song_file(3, file_order));
    EXPECT_TRUE(in_use(s) == expected);
}

TEST(CompareNotes, OrdersByTheFourKeys) {
    struct compare_case {
        const char* what;
        note_event a;
        note_event b;
        int sign;
    };
    const compare_case cases[] = {
        {"earlier time", on(1, 5, 0), on(2, 0, 127), -1},
        {"time is unsigned", on(0x80000000u, 0, 0), on(1, 0, 0), 1},
        {"lower track", on(7, 1, 0), on(7, 2, 127), -1},
        {"note-off before note-on", on(7, 1, 0), off(7, 1, 127), 1},
        {"any non-zero on is a note-on",
         {.time = 7, .note = 3, .on = 1},
         {.time = 7, .note = 3, .on = 200},
         0},
        {"higher note", on(7, 1, 61), on(7, 1, 60), -1},
        {"other fields do not count", on(7, 1, 60, 1), on(7, 1, 60, 2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int forward = compare_notes(c.a, c.b);
        const int backward = compare_notes(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
    }
}

// The reader's result worked out the plain way: prune in file order with an
// open-note table, then a stable sort by compare_notes.
std::vector<note_event> read_plainly(std::vector<note_event> events) {
    std::vector<std::int64_t> open(256 * 128, -1);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::int64_t& slot = open[events[i].track * 128u + events[i].note];
        if (events[i].on != 0) {
            slot = static_cast<std::int64_t>(i);
            continue;
        }
        if (slot >= 0 && events[static_cast<std::size_t>(slot)].time == events[i].time) {
            events[static_cast<std::size_t>(slot)].time = pruned_time;
            events[i].time = pruned_time;
        }
        slot = -1;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; });
    return events;
}

TEST(ReadSong, SortMatchesAStableSortOnRandomSongs) {
    // Times drawn from ranges narrow (many ties), about as wide as the event
    // count, and much wider; some songs add a far outlier, stored markers and
    // times with the highest bit set.
    std::mt19937 random(20240617);
    const std::uint32_t widths[] = {1, 3, 50, 1000, 100000, 0xFFFFFFFFu};
    for (const std::uint32_t width : widths) {
        for (const int events : {1, 2, 40, 700, 5000}) {
            for (const bool extremes : {false, true}) {
                SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(events) + " events" +
                             (extremes ? ", extremes" : ""));
                std::vector<note_event> file_order;
                std::uniform_int_distribution<std::uint32_t> time(0, width - 1);
                for (int i = 0; i < events; ++i) {
                    note_event e;
                    e.time = 1000 + time(random);
                    e.track = static_cast<std::uint8_t>(random() % 3);
                    e.note = static_cast<std::uint8_t>(60 + random() % 4);
                    e.on = static_cast<std::uint8_t>(random() % 3);
                    e.aux_a = static_cast<std::uint8_t>(i);
                    e.aux_b = static_cast<std::uint8_t>(i >> 8);
                    if (extremes && random() % 50 == 0) {
                        const std::uint32_t far[] = {pruned_time, 0x80000000u, 0xFFFFFFFEu, 0};
                        e.time = far[random() % 4];
                    }
                    file_order.push_back(e);
                    // A note-off at the same time right after some note-ons: a zero-length note.
                    if (e.on != 0 && random() % 4 == 0 && i + 1 < events) {
                        e.on = 0;
                        file_order.push_back(e);
                        ++i;
                    }
                }
                const song s = read_ok(song_file(3, file_order));
                EXPECT_EQ(s.events, read_plainly(file_order));
                // The same events stored in playing order already.
                std::vector<note_event> in_order = file_order;
                std::stable_sort(
                    in_order.begin(), in_order.end(),
                    [](const note_event& a, const note_event& b) { return compare_notes(a, b) < 0; });
                EXPECT_EQ(read_ok(song_file(3, in_order)).events, read_plainly(in_order));
            }
        }
    }
}

TEST(ReadSong, TruncatedFilesAreRefused) {
    const bytes whole = song_file(2, {on(1, 0, 60), off(5, 1, 61)});
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(read_fails(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))),
                  "file is truncated");
    }
    EXPECT_EQ(read_ok(whole).event_count, 2);
}

TEST(ReadSong, HugeCountsInASmallFileFailFast) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    for (const auto& [events, tracks] :
         {std::pair{2'000'000'000, 1}, std::pair{0, 2'000'000'000}, std::pair{max, max}}) {
        SCOPED_TRACE(::testing::Message() << events << " events, " << tracks << " tracks");
        bytes file = build_song({.tracks = {{}}, .event_count_field = events, .track_count_field = tracks});
        file.resize(100);
        EXPECT_EQ(read_fails(file), "file is truncated");
    }
}

TEST(ReadSong, DamagedCountsAndEventsAreRefused) {
    EXPECT_EQ(read_fails(build_song({.event_count_field = -1})), "the event count is negative (-1)");
    EXPECT_EQ(read_fails(build_song({.track_count_field = -5})), "the track count is negative (-5)");
    EXPECT_EQ(read_fails(song_file(4, {on(0, 3, 0), on(0, 0, 0), on(0, 1, 1), on(0, 2, 2), on(0, 0, 3),
                                       on(0, 1, 4), on(0, 2, 5), on(0, 3, 6), on(0, 0, 7), on(0, 1, 8),
                                       on(0, 2, 9), on(0, 3, 10), on(0, 7, 11)})),
              "event 12 has track 7 but the song has 4 tracks");
    EXPECT_EQ(read_fails(song_file(1, {on(0, 1, 0)})), "event 0 has track 1 but the song has 1 track");
    EXPECT_EQ(read_fails(song_file(0, {off(0, 0, 0)})), "event 0 has track 0 but the song has 0 tracks");
    EXPECT_EQ(read_fails(song_file(1, {on(0, 0, 127), on(0, 0, 0), on(0, 0, 5), on(0, 0, 200)})),
              "event 3 has note 200, notes go up to 127");
    EXPECT_EQ(read_fails(song_file(1, {off(0, 0, 128)})), "event 0 has note 128, notes go up to 127");
}

TEST(ReadSong, TrackNumbersUpTo255WorkWithManyTracks) {
    // More tracks than an event can name: track 255 is the highest reachable.
    const song s = read_ok(song_file(1000, {on(4, 255, 127), off(4, 255, 127), on(4, 254, 0)}));
    EXPECT_EQ(s.track_count, 1000);
    EXPECT_EQ(s.track_wave.size(), 1000u);
    EXPECT_EQ(in_use(s), (std::vector<note_event>{on(4, 254, 0)}));
}

TEST(ReadSong, ReadsExactlyWhatItsHeaderAsksForHoweverTheBytesArrive) {
    // 12 + 4 x 3 + 11 x 5 bytes of song, then bytes that nothing asks for.
    const bytes song_part =
        song_file(3, {on(9, 2, 60), off(4, 1, 61), on(4, 0, 5), off(9, 2, 60), on(1, 1, 1)});
    bytes file = song_part;
    file.resize(file.size() + 100'000, 0xEE);
    const song whole = read_ok(song_part);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
        for (const bool size_known : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "pieces of " << piece << (size_known ? ", size known" : ""));
            const auto reads = std::make_shared<chopped_reads>();
            byte_source source = chopped_source(file, piece, size_known, reads);
            const auto loaded = read_song(source);
            ASSERT_TRUE(loaded.ok()) << loaded.reason();
            EXPECT_EQ(loaded->events, whole.events);
            EXPECT_EQ(loaded->track_wave, whole.track_wave);
            EXPECT_EQ(reads->delivered, song_part.size());
        }
    }
}

TEST(ReadSong, AFailedReadGivesTheSystemsReason) {
    const bytes file = song_file(2, {on(1, 0, 60), off(5, 1, 61)});
    for (std::size_t at = 0; at < file.size(); at += 5) {
        SCOPED_TRACE(at);
        byte_source source = chopped_source(file, 4, true, std::make_shared<chopped_reads>(), at);
        const auto loaded = read_song(source);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.reason(), "Input/output error");
    }
}

// What reading a song gave: the song's fields, or the reason it failed.
std::string outcome_of(const result<song>& loaded) {
    if (!loaded) return "failed: " + loaded.reason();
    std::string seen = std::to_string(loaded->track_count) + " tracks, " +
                       std::to_string(loaded->event_count) + " events in use:";
    for (const auto* setting :
         {&loaded->track_wave, &loaded->track_quant, &loaded->track_vol_left, &loaded->track_vol_right}) {
        seen += " [" + std::string(setting->begin(), setting->end()) + "]";
    }
    for (const note_event& e : loaded->events) {
        const std::uint8_t fields[] = {e.track, e.note, e.on, e.aux_a, e.pitch_fx, e.volume_fx, e.aux_b};
        // Appended piece by piece: g++ 12 at -O3 (the Windows build) warns
        // falsely (-Wrestrict) on a chain of concatenations starting from a literal.
        seen += ' ';
        seen += std::to_string(e.time);
        seen += ':';
        seen.append(std::begin(fields), std::end(fields));
    }
    return seen;
}

TEST(ReadSong, ReadsTheSameByOffsetAsInOrder) {
    // A source that reads at an offset has its events read a block at a time,
    // every array's bytes of a block together; one that reads only in order
    // has them read an array at a time. Both must give the same song, or the
    // same reason, for whole, cut short and damaged files. The reader's
    // blocks hold 5957 events.
    std::mt19937 random(7);
    std::vector<std::pair<bytes, bool>> files;  // a file, and whether its events are damaged
    // The largest fills whole large pages of memory, whatever the alignment.
    for (const std::size_t count : {0U, 1U, 5957U, 5958U, 13'000U, 400'000U}) {
        std::vector<note_event> events(count);
        for (note_event& e : events) {
            e = {.time = static_cast<std::uint32_t>(random() % 2000),
                 .track = static_cast<std::uint8_t>(random() % 3),
                 .note = static_cast<std::uint8_t>(random() % 128),
                 .on = static_cast<std::uint8_t>(random() % 2),
                 .aux_a = static_cast<std::uint8_t>(random()),
                 .pitch_fx = static_cast<std::uint8_t>(random()),
                 .volume_fx = static_cast<std::uint8_t>(random()),
                 .aux_b = static_cast<std::uint8_t>(random())};
        }
        files.emplace_back(song_file(3, events), false);
        if (count == 13'000) {
            events[9000].track = 3;  // a track the song does not have
            files.emplace_back(song_file(3, events), true);
        }
    }
    const auto read_both = [](std::span<const std::uint8_t> file, std::optional<std::size_t> fail_at,
                              std::optional<std::uint64_t> told_size) {
        const auto in_order_reads = std::make_shared<chopped_reads>();
        byte_source in_order = chopped_source(file, 1000, true, in_order_reads, fail_at);
        const std::string expected = outcome_of(read_song(in_order));
        const auto by_offset_reads = std::make_shared<chopped_reads>();
        byte_source by_offset = offset_source(file, 1000, by_offset_reads, fail_at, told_size);
        EXPECT_EQ(outcome_of(read_song(by_offset)), expected);
        // Read in full, each way reads exactly as far as the counts reach.
        if (expected.starts_with("3 tracks") || expected.find("has track 3") != std::string::npos) {
            EXPECT_EQ(by_offset_reads->delivered, in_order_reads->delivered);
        }
        return expected;
    };
    for (const auto& [file, damaged] : files) {
        const std::size_t count = (file.size() - 24) / 11;
        SCOPED_TRACE(::testing::Message() << count << " events" << (damaged ? ", damaged" : ""));
        const std::string whole =
            damaged ? "failed: event 9000 has track 3 but the song has 3 tracks" : std::string("3 tracks, ");
        EXPECT_EQ(read_both(file, std::nullopt, std::nullopt).substr(0, whole.size()), whole);
        if (count > 13'000) continue;  // the smaller songs show the rest
        // Cut short in the header, the track settings, the times, at each
        // array's first and last byte, and by one byte.
        std::vector<std::size_t> sizes = {0, 7, 13, 24 + 4 * count / 2};
        for (std::size_t array = 0; array < 7; ++array) {
            sizes.push_back(24 + (4 + array) * count + 1);
            sizes.push_back(24 + (5 + array) * count - 1);
        }
        sizes.push_back(file.size() - 1);
        for (const std::size_t size : sizes) {
            if (size >= file.size()) continue;
            SCOPED_TRACE(::testing::Message() << "cut to " << size);
            // As it is, and as a file that has shrunk since it told its size.
            EXPECT_EQ(read_both(std::span(file).first(size), std::nullopt, std::nullopt),
                      "failed: file is truncated");
            EXPECT_EQ(read_both(std::span(file).first(size), std::nullopt, file.size()),
                      "failed: file is truncated");
        }
        // A file that has grown since it told its size, to hold its events.
        EXPECT_EQ(read_both(file, std::nullopt, file.size() / 2).substr(0, whole.size()), whole);
        for (const std::size_t fail_at : {std::size_t{30}, 24 + 5 * count, file.size() - 2}) {
            if (fail_at >= file.size()) continue;
            SCOPED_TRACE(::testing::Message() << "failing at " << fail_at);
            EXPECT_EQ(read_both(file, fail_at, std::nullopt), "failed: Input/output error");
        }
    }
}

}  // namespace
}  // namespace ddm2it::testing
