#include "song_generator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include "random_stream.h"

namespace ddm2it::bench {

namespace {

constexpr int track_count = 16;
constexpr int chord_tracks = 15;  // tracks 0..14; track 15 plays single notes
constexpr int single_track = 15;
constexpr int largest_chord = 3;  // notes per chord, so channels per chord track
constexpr int wave_count = 8;
constexpr int looped_waves = 4;   // waves 0..3 loop, 4..7 do not
constexpr int most_rows = 15000;  // below the 16000 rows of 250 patterns
constexpr int fewest_rows = 256;
constexpr std::uint32_t first_time = 1000;
constexpr double least_chord_step = 6.0;  // time units between chord starts
constexpr int lowest_note = 24;           // module notes 59..
constexpr int highest_note = 84;          // ..119 (B-9)

}  // namespace

// Mostly no effect; otherwise handlers, envelopes, numbers that do nothing and
// numbers above 8, which count as none.
std::uint8_t pick_pitch_fx(random_stream& r) {
    static constexpr std::array<std::uint8_t, 20> table{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 1, 2, 3, 8, 4, 9, 2, 1};
    return table[r.below(static_cast<std::uint32_t>(table.size()))];
}

std::uint8_t pick_volume_fx(random_stream& r) {
    static constexpr std::array<std::uint8_t, 20> table{0, 0, 0, 0, 0, 0, 0, 0, 0,   0,
                                                        0, 0, 1, 5, 6, 7, 8, 2, 200, 8};
    return table[r.below(static_cast<std::uint32_t>(table.size()))];
}

namespace {

void put_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes events into the planar event part of a song file, one after another.
class event_part {
  public:
    event_part(std::span<std::uint8_t> file, std::size_t event_start, std::size_t count)
        : file_(file), start_(event_start), count_(count) {}

    struct fields {
        std::uint32_t time;
        int track;
        int note;
        bool on;
        std::uint8_t pitch_fx;
        std::uint8_t volume_fx;
        std::uint8_t aux_a;
        std::uint8_t aux_b;
    };

    void put(const fields& e) {
        if (next_ >= count_) throw std::logic_error("generator wrote more events than it planned");
        put_u32(file_, start_ + 4 * next_, e.time);
        const std::size_t bytes = start_ + 4 * count_ + next_;
        file_[bytes] = static_cast<std::uint8_t>(e.track);
        file_[bytes + count_] = static_cast<std::uint8_t>(e.note);
        file_[bytes + 2 * count_] = e.on ? 1 : 0;
        file_[bytes + 3 * count_] = e.aux_a;
        file_[bytes + 4 * count_] = e.pitch_fx;
        file_[bytes + 5 * count_] = e.volume_fx;
        file_[bytes + 6 * count_] = e.aux_b;
        ++next_;
    }

    std::size_t written() const { return next_; }

  private:
    std::span<std::uint8_t> file_;
    std::size_t start_;
    std::size_t count_;
    std::size_t next_ = 0;
};

// The sizes of a chord track's chords, replayed identically by both passes.
struct chord_plan {
    int notes;     // 1..3 sounding notes
    bool pruned;   // an extra zero-length note
    bool doubled;  // the first note's on and off stored twice

    std::int64_t events() const { return 2 * notes + (pruned ? 2 : 0) + (doubled ? 2 : 0); }
};

chord_plan next_chord(random_stream& sizes, std::int64_t remaining, bool duplicates) {
    chord_plan c{1 + static_cast<int>(sizes.below(largest_chord)), sizes.below(100) == 0,
                 duplicates && sizes.below(20) == 0};
    if (c.doubled && remaining < c.events()) c.doubled = false;
    if (c.pruned && remaining < c.events()) c.pruned = false;
    const std::int64_t extra = c.events() - 2 * c.notes;
    c.notes = static_cast<int>(std::min<std::int64_t>(c.notes, (remaining - extra) / 2));
    return c;
}

std::int64_t chord_count(std::uint64_t seed, int track, std::int64_t budget, bool duplicates) {
    random_stream sizes = stream_for(seed, track, 1);
    std::int64_t chords = 0;
    for (std::int64_t left = budget; left >= 2; ++chords)
        left -= next_chord(sizes, left, duplicates).events();
    return chords;
}

// Chord track: chord i starts at first_time + floor(i * step); each note lasts
// 1 to floor(step) units, so every note-off comes no later than the next chord's
// note-ons, which the sort puts after it.
void write_chord_track(event_part& out, std::uint64_t seed, int track, std::int64_t budget, double span,
                       bool duplicates) {
    const std::int64_t chords = chord_count(seed, track, budget, duplicates);
    const double step = chords > 0 ? span / static_cast<double>(chords) : span;
    if (step < 1.0) throw std::invalid_argument("too many events for the song's length");
    const auto longest = static_cast<std::uint32_t>(std::max(1.0, step));
    random_stream sizes = stream_for(seed, track, 1);
    random_stream r = stream_for(seed, track, 2);
    std::int64_t left = budget;
    std::uint32_t last_time = first_time;
    for (std::int64_t i = 0; i < chords; ++i) {
        const chord_plan c = next_chord(sizes, left, duplicates);
        left -= c.events();
        const auto start = first_time + static_cast<std::uint32_t>(static_cast<double>(i) * step);
        const int base = lowest_note + static_cast<int>(r.below(highest_note - lowest_note - 12 + 1));
        std::array<int, largest_chord> notes{};
        std::array<event_part::fields, largest_chord> ons{};
        for (int k = 0; k < c.notes; ++k) {
            int note = 0;
            do {
                note = base + static_cast<int>(r.below(13));
            } while (std::find(notes.begin(), notes.begin() + k, note) != notes.begin() + k);
            notes[static_cast<std::size_t>(k)] = note;
            ons[static_cast<std::size_t>(k)] = {
                start, track, note, true, pick_pitch_fx(r), pick_volume_fx(r), r.byte(), r.byte()};
            out.put(ons[static_cast<std::size_t>(k)]);
        }
        if (c.doubled) {
            // Equal on all sort keys to the first note-on: only a stable sort keeps their order.
            event_part::fields again = ons[0];
            again.aux_a = static_cast<std::uint8_t>(again.aux_a ^ 0x55);
            again.volume_fx = pick_volume_fx(r);
            out.put(again);
        }
        if (c.pruned) {
            // A note outside the chord's octave, ended at the moment it starts.
            const int note = base > lowest_note ? base - 1 : base + 13;
            event_part::fields on{start, track, note, true, pick_pitch_fx(r), 0, r.byte(), r.byte()};
            out.put(on);
            on.on = false;
            out.put(on);
        }
        for (int k = 0; k < c.notes; ++k) {
            event_part::fields off = ons[static_cast<std::size_t>(k)];
            off.on = false;
            off.time = start + 1 + r.below(longest);
            if (r.below(10) == 0) {
                off.pitch_fx = pick_pitch_fx(r);
                off.volume_fx = pick_volume_fx(r);
            }
            off.aux_a = r.byte();
            off.aux_b = r.byte();
            out.put(off);
            last_time = std::max(last_time, off.time);
            if (k == 0 && c.doubled) {
                off.aux_b = static_cast<std::uint8_t>(off.aux_b ^ 0xAA);
                off.pitch_fx = pick_pitch_fx(r);
                out.put(off);
            }
        }
    }
    if (left == 1) {
        // A note-off that no note-on opened: it stays in the song and changes nothing.
        out.put({last_time, track, highest_note, false, 0, 0, 0, 0});
    }
}

// The track without note-offs: one note every `step` units, step being at
// least a row, so no two of its notes share a row.
void write_single_track(event_part& out, std::uint64_t seed, std::int64_t count, double span) {
    if (count <= 0) return;
    random_stream r = stream_for(seed, single_track, 2);
    const double step = span / static_cast<double>(count);
    for (std::int64_t j = 0; j < count; ++j) {
        const auto time = first_time + static_cast<std::uint32_t>(static_cast<double>(j) * step);
        const int note = lowest_note + static_cast<int>(r.below(highest_note - lowest_note + 1));
        out.put({time, single_track, note, true, pick_pitch_fx(r), pick_volume_fx(r), r.byte(), r.byte()});
    }
}

}  // namespace

std::uint32_t units_per_row(std::int32_t speed) {
    // A row lasts speed ticks of 1/64 s; a time unit is 1/120 s.
    return static_cast<std::uint32_t>(120 * speed / 64);
}

song_shape shape_for(std::int64_t event_count) {
    if (event_count < smallest_song || event_count > largest_song) {
        throw std::invalid_argument("event count must be from " + std::to_string(smallest_song) + " to " +
                                    std::to_string(largest_song));
    }
    song_shape shape;
    shape.event_count = event_count;
    shape.track_count = track_count;
    shape.rows =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(event_count / 10, fewest_rows, most_rows));
    shape.single_notes = std::min<std::int64_t>(event_count / 50, shape.rows / 2);
    // The finest speed at which the chord tracks' chords are still spread out.
    const double chords_per_track =
        static_cast<double>(event_count - shape.single_notes) / chord_tracks / (2.0 * 2.0 + 0.02);
    for (const std::int32_t quant : {8, 4, 2, 1}) {
        shape.quant = quant;
        shape.speed = 64 / quant;
        const double span = static_cast<double>(shape.rows - 1) * units_per_row(shape.speed);
        if (span / chords_per_track >= least_chord_step) break;
    }
    return shape;
}

std::vector<std::uint8_t> generate_song(std::int64_t event_count, std::uint64_t seed, bool duplicates) {
    const song_shape shape = shape_for(event_count);
    const auto n = static_cast<std::size_t>(event_count);
    const std::size_t tracks = track_count;
    const std::size_t event_start = 12 + 4 * tracks;
    std::vector<std::uint8_t> file(event_start + 11 * n);
    put_u32(file, 0, 0x4d444444);  // any first word is accepted
    put_u32(file, 4, static_cast<std::uint32_t>(event_count));
    put_u32(file, 8, track_count);

    random_stream settings = stream_for(seed, 0, 3);
    for (std::size_t t = 0; t < tracks; ++t) {
        file[12 + t] = static_cast<std::uint8_t>(t % wave_count);
        file[12 + tracks + t] = static_cast<std::uint8_t>(shape.quant);
        file[12 + 2 * tracks + t] = settings.byte();
        file[12 + 3 * tracks + t] = settings.byte();
    }

    // Every event lands on a row below shape.rows.
    const double span = static_cast<double>(shape.rows - 1) * units_per_row(shape.speed);
    event_part out(file, event_start, n);
    const std::int64_t chord_events = event_count - shape.single_notes;
    for (int track = 0; track < chord_tracks; ++track) {
        std::int64_t budget = chord_events / chord_tracks;
        if (track == 0) budget += chord_events % chord_tracks;
        write_chord_track(out, seed, track, budget, span, duplicates);
    }
    write_single_track(out, seed, shape.single_notes, span);
    if (out.written() != n) throw std::logic_error("generator wrote fewer events than it planned");
    return file;
}

std::vector<std::uint8_t> generate_waveset(std::span<const wave_layout> layouts, std::uint64_t seed) {
    random_stream r = stream_for(seed, 0, 4);
    const std::size_t count = layouts.size();
    std::size_t data_bytes = 0;
    for (const wave_layout& layout : layouts) data_bytes += static_cast<std::size_t>(layout.length);
    std::vector<std::uint8_t> file(8 + 32 * count + data_bytes, 0);
    put_u32(file, 0, 0x54535357);
    put_u32(file, 4, static_cast<std::uint32_t>(count));
    std::size_t data = 8 + 32 * count;
    for (std::size_t w = 0; w < count; ++w) {
        const wave_layout& layout = layouts[w];
        const std::string name = "bench wave " + std::to_string(w);
        const std::size_t at = 8 + 32 * w;
        std::copy(name.begin(), name.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        put_u32(file, at + 16, static_cast<std::uint32_t>(layout.length));
        put_u32(file, at + 20, layout.looped ? 100u : 0u);
        put_u32(file, at + 24, layout.looped ? static_cast<std::uint32_t>(layout.length - 200) : 0u);
        put_u32(file, at + 28, static_cast<std::uint32_t>(static_cast<std::int32_t>(r.below(201)) - 100));
        // A rough saw wave with some noise on it.
        const auto rise = static_cast<std::int32_t>(w % wave_count) + 1;
        for (std::int32_t i = 0; i < layout.length; ++i) {
            file[data++] = static_cast<std::uint8_t>((i * rise) % 256 / 2 + 64 + (r.byte() >> 4));
        }
    }
    return file;
}

std::vector<wave_layout> bench_waves() {
    std::vector<wave_layout> layouts;
    for (int w = 0; w < wave_count; ++w) {
        // Unlooped waves last over a row even at speed 64 (5513 samples or more).
        const bool looped = w < looped_waves;
        layouts.push_back({looped ? 2000 + 1000 * w : 8000 + 2000 * (w - looped_waves), looped});
    }
    return layouts;
}

std::vector<std::uint8_t> generate_waveset(std::uint64_t seed) {
    return generate_waveset(bench_waves(), seed);
}

}  // namespace ddm2it::bench
