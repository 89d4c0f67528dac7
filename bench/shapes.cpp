#include "shapes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

#include "random_stream.h"
#include "song_generator.h"

namespace ddm2it::bench {

namespace {

constexpr std::uint32_t first_time = 1000;
constexpr int lowest_note = 24;
constexpr int note_range = 60;  // notes lowest_note to lowest_note + 59
constexpr int most_rows = 15000;
constexpr int fewest_rows = 256;

// Purposes of the random streams of the shapes (the song's own use 1 to 4).
constexpr int settings_purpose = 10;
constexpr int events_purpose = 11;
constexpr int order_purpose = 12;

std::int32_t rows_for(std::int64_t event_count) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(event_count / 10, fewest_rows, most_rows));
}

// Tracks with the given waves and one quantisation, and seeded volumes.
template <typename WaveOf>
song_data tracks_of(int track_count, WaveOf wave_of, std::uint8_t quant, std::uint64_t seed) {
    song_data data;
    random_stream settings = stream_for(seed, 0, settings_purpose);
    for (int t = 0; t < track_count; ++t) {
        data.track_wave.push_back(static_cast<std::uint8_t>(wave_of(t)));
        data.track_quant.push_back(quant);
        data.track_vol_left.push_back(settings.byte());
        data.track_vol_right.push_back(settings.byte());
    }
    return data;
}

// Events of track `track` out of `event_count` shared evenly, the first
// tracks taking what is left over.
std::int64_t share_of(std::int64_t event_count, int track_count, int track) {
    return event_count / track_count + (track < event_count % track_count ? 1 : 0);
}

std::uint32_t time_at(std::int64_t index, double step) {
    return first_time + static_cast<std::uint32_t>(static_cast<double>(index) * step);
}

note_event event_of(std::uint32_t time, int track, int note, bool on, random_stream& r) {
    note_event e;
    e.time = time;
    e.track = static_cast<std::uint8_t>(track);
    e.note = static_cast<std::uint8_t>(note);
    e.on = on ? 1 : 0;
    e.pitch_fx = pick_pitch_fx(r);
    e.volume_fx = pick_volume_fx(r);
    e.aux_a = r.byte();
    e.aux_b = r.byte();
    return e;
}

std::vector<std::uint8_t> plain_song(std::int64_t event_count, std::uint64_t seed) {
    return generate_song(event_count, seed);
}

// The song's events stored in another order, with the same outcome of
// pruning and sorting (see shapes.h).
enum class storage { presorted, reversed, shuffled };

bool plays_before(const note_event& a, const note_event& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.track != b.track) return a.track < b.track;
    if ((a.on != 0) != (b.on != 0)) return a.on == 0;
    return a.note > b.note;
}

std::vector<std::uint8_t> reordered_song(std::int64_t event_count, std::uint64_t seed, storage order) {
    song_data data = decode_song(generate_song(event_count, seed));
    const std::vector<note_event>& events = data.events;
    const std::size_t n = events.size();

    // The zero-length notes, found as the reader finds them.
    std::vector<std::int64_t> open(data.track_wave.size() * notes_per_track, -1);
    std::vector<std::int64_t> pruned_with(n, -1);  // the other event of a zero-length note
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t& slot = open[std::size_t{events[i].track} * notes_per_track + events[i].note];
        if (events[i].on != 0) {
            slot = static_cast<std::int64_t>(i);
            continue;
        }
        if (slot >= 0 && events[static_cast<std::size_t>(slot)].time == events[i].time) {
            pruned_with[static_cast<std::size_t>(slot)] = static_cast<std::int64_t>(i);
            pruned_with[i] = slot;
        }
        slot = -1;
    }

    // The events in playing order, in groups of one time and track; within a
    // group the note-offs come first, so no note-on stands before a note-off
    // of its note and time.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
        if (pruned_with[i] < 0) kept.push_back(i);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](std::size_t a, std::size_t b) { return plays_before(events[a], events[b]); });
    std::vector<std::vector<std::size_t>> units;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const note_event& e = events[kept[k]];
        const bool same_group =
            k > 0 && events[kept[k - 1]].time == e.time && events[kept[k - 1]].track == e.track;
        if (!same_group) units.emplace_back();
        units.back().push_back(kept[k]);
    }
    if (order == storage::reversed) std::reverse(units.begin(), units.end());
    if (order == storage::shuffled) {
        // Shuffled by notes: the events of one time, track and note stay
        // together, in playing order.
        std::vector<std::vector<std::size_t>> by_note;
        for (const std::vector<std::size_t>& group : units) {
            const std::size_t first = by_note.size();
            for (const std::size_t i : group) {
                std::size_t u = first;
                while (u < by_note.size() && events[by_note[u].front()].note != events[i].note) ++u;
                if (u == by_note.size()) by_note.emplace_back();
                by_note[u].push_back(i);
            }
        }
        units = std::move(by_note);
    }
    // Each zero-length note's on and off stay together, the on first.
    for (std::size_t i = 0; i < n; ++i) {
        if (events[i].on != 0 && pruned_with[i] >= 0) {
            units.push_back({i, static_cast<std::size_t>(pruned_with[i])});
        }
    }
    if (order == storage::shuffled) {
        random_stream r = stream_for(seed, 0, order_purpose);
        for (std::size_t i = units.size(); i > 1; --i) {
            std::swap(units[i - 1], units[r.below(static_cast<std::uint32_t>(i))]);
        }
    }

    std::vector<note_event> stored;
    stored.reserve(n);
    for (const std::vector<std::size_t>& unit : units) {
        for (const std::size_t i : unit) stored.push_back(events[i]);
    }
    data.events = std::move(stored);
    return encode_song(data);
}

std::vector<std::uint8_t> presorted_song(std::int64_t event_count, std::uint64_t seed) {
    return reordered_song(event_count, seed, storage::presorted);
}

std::vector<std::uint8_t> reversed_song(std::int64_t event_count, std::uint64_t seed) {
    return reordered_song(event_count, seed, storage::reversed);
}

std::vector<std::uint8_t> shuffled_song(std::int64_t event_count, std::uint64_t seed) {
    return reordered_song(event_count, seed, storage::shuffled);
}

// Every event within the first row at speed 64, in random order; each track
// plays three notes, so it needs at most three channels.
std::vector<std::uint8_t> one_row_song(std::int64_t event_count, std::uint64_t seed) {
    constexpr int tracks = 16;
    song_data data = tracks_of(
        tracks, [](int t) { return t % 8; }, 1, seed);
    random_stream r = stream_for(seed, 0, events_purpose);
    const std::uint32_t row_units = units_per_row(64);
    for (std::int64_t i = 0; i < event_count; ++i) {
        const int track = static_cast<int>(r.below(tracks));
        const int note = lowest_note + 3 * track + static_cast<int>(r.below(3));
        const bool on = r.below(3) != 0;
        data.events.push_back(event_of(first_time + r.below(row_units), track, note, on, r));
    }
    return encode_song(data);
}

// 255 tracks at speed 64: tracks 0 to 59 play one note at a time, each
// closed by its note-off (60 channels); the others hold only note-offs that
// close nothing, so they need no channel.
std::vector<std::uint8_t> tracks255_song(std::int64_t event_count, std::uint64_t seed) {
    constexpr int tracks = 255;
    constexpr int sounding = 60;
    song_data data = tracks_of(
        tracks, [](int t) { return t % 8; }, 1, seed);
    const double span = static_cast<double>(rows_for(event_count) - 1) * units_per_row(64);
    for (int track = 0; track < tracks; ++track) {
        random_stream r = stream_for(seed, track, events_purpose);
        const std::int64_t count = share_of(event_count, tracks, track);
        const double step = count > 0 ? span / static_cast<double>(count) : span;
        int note = lowest_note;
        for (std::int64_t j = 0; j < count; ++j) {
            const bool on = track < sounding && j % 2 == 0;
            if (on || track >= sounding) note = lowest_note + static_cast<int>(r.below(note_range));
            data.events.push_back(event_of(time_at(j, step), track, note, on, r));
        }
    }
    return encode_song(data);
}

// 16 tracks of looped waves at speed 8, each striking three notes again and
// again without note-offs; the track's last event is a note-off of a fourth
// note, which closes nothing, so the notes never end. Three channels a track.
std::vector<std::uint8_t> endless_song(std::int64_t event_count, std::uint64_t seed) {
    constexpr int tracks = 16;
    song_data data = tracks_of(
        tracks, [](int t) { return t % 4; }, 8, seed);
    const double span = static_cast<double>(rows_for(event_count) - 1) * units_per_row(8);
    for (int track = 0; track < tracks; ++track) {
        random_stream r = stream_for(seed, track, events_purpose);
        const std::int64_t count = share_of(event_count, tracks, track);
        const double step = count > 0 ? span / static_cast<double>(count) : span;
        const int base = lowest_note + 3 * track;
        for (std::int64_t j = 0; j < count; ++j) {
            const bool on = j + 1 < count;
            const int note = base + (on ? static_cast<int>(r.below(3)) : 3);
            data.events.push_back(event_of(time_at(j, step), track, note, on, r));
        }
    }
    return encode_song(data);
}

// 16 tracks at speed 8 whose unlooped waves last about 200 rows; each note
// is closed by a note-off 180 to 220 rows after it starts, and the notes of
// a track, three of them, are struck again many times while they sound.
std::vector<std::uint8_t> long_notes_song(std::int64_t event_count, std::uint64_t seed) {
    constexpr int tracks = 16;
    constexpr std::uint32_t shortest = 180;
    constexpr std::uint32_t spread = 41;
    song_data data = tracks_of(
        tracks, [](int t) { return t % 8; }, 8, seed);
    const std::uint32_t row_units = units_per_row(8);
    const double span =
        static_cast<double>(rows_for(event_count) - 1 - static_cast<std::int32_t>(shortest + spread)) *
        row_units;
    for (int track = 0; track < tracks; ++track) {
        random_stream r = stream_for(seed, track, events_purpose);
        const std::int64_t count = share_of(event_count, tracks, track);
        const std::int64_t notes = count / 2;
        const double step = notes > 0 ? span / static_cast<double>(notes) : span;
        const int base = lowest_note + 3 * track;
        for (std::int64_t k = 0; k < notes; ++k) {
            const int note = base + static_cast<int>(r.below(3));
            const std::uint32_t start = time_at(k, step);
            data.events.push_back(event_of(start, track, note, true, r));
            const std::uint32_t length = (shortest + r.below(spread)) * row_units + r.below(row_units);
            data.events.push_back(event_of(start + length, track, note, false, r));
        }
        if (count % 2 == 1) data.events.push_back(event_of(first_time, track, base, false, r));
    }
    return encode_song(data);
}

// 16 tracks at speed 64, each with a wave of its own, taking turns event by
// event; each track's pitch effect cycles through no envelope, rising and
// falling, so every event has another instrument key than the one before it.
std::vector<std::uint8_t> key_changes_song(std::int64_t event_count, std::uint64_t seed) {
    constexpr int tracks = 16;
    constexpr std::array<std::uint8_t, 3> pitch_cycle{0, 2, 3};
    song_data data = tracks_of(
        tracks, [](int t) { return t; }, 1, seed);
    const double span = static_cast<double>(rows_for(event_count) - 1) * units_per_row(64);
    const double step = span / static_cast<double>(event_count);
    random_stream r = stream_for(seed, 0, events_purpose);
    std::array<int, tracks> note{};
    for (std::int64_t j = 0; j < event_count; ++j) {
        const auto track = static_cast<int>(j % tracks);
        const std::int64_t turn = j / tracks;
        const bool on = turn % 2 == 0;
        int& playing = note[static_cast<std::size_t>(track)];
        if (on) playing = lowest_note + static_cast<int>(r.below(note_range));
        note_event e = event_of(time_at(j, step), track, playing, on, r);
        e.pitch_fx = pitch_cycle[static_cast<std::size_t>(turn % 3)];
        data.events.push_back(e);
    }
    return encode_song(data);
}

// The song beside 100 waves of 1 MiB: its 16 tracks play waves 0 to 7, and
// 92 more tracks hold one note-off each, which makes a sample of each of the
// other waves.
std::vector<std::uint8_t> big_waves_song(std::int64_t event_count, std::uint64_t seed) {
    constexpr int song_tracks = 16;
    constexpr int waves = 100;
    constexpr int extra_tracks = waves - 8;
    if (event_count < smallest_song + extra_tracks) {
        throw std::invalid_argument("big_waves needs at least " +
                                    std::to_string(smallest_song + extra_tracks) + " events");
    }
    song_data data = decode_song(generate_song(event_count - extra_tracks, seed));
    random_stream settings = stream_for(seed, 0, settings_purpose);
    for (int t = song_tracks; t < song_tracks + extra_tracks; ++t) {
        data.track_wave.push_back(static_cast<std::uint8_t>(t - song_tracks + 8));
        data.track_quant.push_back(data.track_quant.front());
        data.track_vol_left.push_back(settings.byte());
        data.track_vol_right.push_back(settings.byte());
        note_event off;
        off.time = first_time;
        off.track = static_cast<std::uint8_t>(t);
        off.note = 60;
        data.events.push_back(off);
    }
    return encode_song(data);
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> generate_waveset_of(waveset_kind kind, std::uint64_t seed) {
    std::vector<wave_layout> layouts;
    switch (kind) {
        case waveset_kind::bench:
            return generate_waveset(seed);
        case waveset_kind::long_waves:
            // 191 to 212 rows at speed 8.
            for (std::int32_t w = 0; w < 8; ++w) layouts.push_back({132000 + 2000 * w, false});
            break;
        case waveset_kind::sixteen_waves:
            layouts = bench_waves();
            layouts.insert(layouts.end(), layouts.begin(), layouts.end());
            break;
        case waveset_kind::big_waves:
            for (int w = 0; w < 100; ++w) layouts.push_back({std::int32_t{1} << 20, w % 8 < 4});
            break;
    }
    return generate_waveset(layouts, seed);
}

std::string waveset_file_name(waveset_kind kind) {
    switch (kind) {
        case waveset_kind::bench:
            return "bench.wst";
        case waveset_kind::long_waves:
            return "long.wst";
        case waveset_kind::sixteen_waves:
            return "sixteen.wst";
        case waveset_kind::big_waves:
            return "big.wst";
    }
    return "bench.wst";
}

const std::vector<shape_generator>& all_shapes() {
    static const std::vector<shape_generator> shapes{
        {"song", waveset_kind::bench, plain_song},
        {"presorted", waveset_kind::bench, presorted_song},
        {"reversed", waveset_kind::bench, reversed_song},
        {"shuffled", waveset_kind::bench, shuffled_song},
        {"one_row", waveset_kind::bench, one_row_song},
        {"tracks255", waveset_kind::bench, tracks255_song},
        {"endless", waveset_kind::bench, endless_song},
        {"long_notes", waveset_kind::long_waves, long_notes_song},
        {"key_changes", waveset_kind::sixteen_waves, key_changes_song},
        {"big_waves", waveset_kind::big_waves, big_waves_song},
    };
    return shapes;
}

const shape_generator* find_shape(std::string_view name) {
    for (const shape_generator& shape : all_shapes()) {
        if (shape.name == name) return &shape;
    }
    return nullptr;
}

song_data decode_song(const std::vector<std::uint8_t>& file) {
    if (file.size() < 12) throw std::runtime_error("song file too short");
    const std::size_t n = u32_at(file, 4);
    const std::size_t t = u32_at(file, 8);
    const std::size_t start = 12 + 4 * t;
    if (file.size() != start + 11 * n) throw std::runtime_error("song file of the wrong size");
    song_data data;
    const auto at = [&](std::size_t offset) { return file.begin() + static_cast<std::ptrdiff_t>(offset); };
    data.track_wave.assign(at(12), at(12 + t));
    data.track_quant.assign(at(12 + t), at(12 + 2 * t));
    data.track_vol_left.assign(at(12 + 2 * t), at(12 + 3 * t));
    data.track_vol_right.assign(at(12 + 3 * t), at(12 + 4 * t));
    data.events.resize(n);
    const std::size_t bytes = start + 4 * n;
    for (std::size_t i = 0; i < n; ++i) {
        note_event& e = data.events[i];
        e.time = u32_at(file, start + 4 * i);
        e.track = file[bytes + i];
        e.note = file[bytes + n + i];
        e.on = file[bytes + 2 * n + i];
        e.aux_a = file[bytes + 3 * n + i];
        e.pitch_fx = file[bytes + 4 * n + i];
        e.volume_fx = file[bytes + 5 * n + i];
        e.aux_b = file[bytes + 6 * n + i];
    }
    return data;
}

std::vector<std::uint8_t> encode_song(const song_data& data) {
    const std::size_t t = data.track_wave.size();
    const std::size_t n = data.events.size();
    const std::size_t start = 12 + 4 * t;
    std::vector<std::uint8_t> file(start + 11 * n);
    put_u32(file, 0, 0x4d444444);
    put_u32(file, 4, static_cast<std::uint32_t>(n));
    put_u32(file, 8, static_cast<std::uint32_t>(t));
    std::copy(data.track_wave.begin(), data.track_wave.end(), file.begin() + 12);
    std::copy(data.track_quant.begin(), data.track_quant.end(),
              file.begin() + static_cast<std::ptrdiff_t>(12 + t));
    std::copy(data.track_vol_left.begin(), data.track_vol_left.end(),
              file.begin() + static_cast<std::ptrdiff_t>(12 + 2 * t));
    std::copy(data.track_vol_right.begin(), data.track_vol_right.end(),
              file.begin() + static_cast<std::ptrdiff_t>(12 + 3 * t));
    const std::size_t bytes = start + 4 * n;
    for (std::size_t i = 0; i < n; ++i) {
        const note_event& e = data.events[i];
        put_u32(file, start + 4 * i, e.time);
        file[bytes + i] = e.track;
        file[bytes + n + i] = e.note;
        file[bytes + 2 * n + i] = e.on;
        file[bytes + 3 * n + i] = e.aux_a;
        file[bytes + 4 * n + i] = e.pitch_fx;
        file[bytes + 5 * n + i] = e.volume_fx;
        file[bytes + 6 * n + i] = e.aux_b;
    }
    return file;
}

}  // namespace ddm2it::bench
