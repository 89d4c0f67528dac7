/*
 * Encodes song and waveset descriptions as little-endian byte images, and moves raw bytes to and
 * from disk. Both builders append to one growing vector, so the order of their statements is the
 * file layout. Count and length fields follow the real sizes unless the description overrides
 * them, which lets a caller make a file whose headers disagree with its contents.
 */
#include "support/ddm_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ddm2it::testing {

namespace {

// Lowest byte first whatever the host's byte order: 0x12345678 goes out as 78 56 34 12.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
}

// Writes one member of each event as a run of bytes, because the song stores events by column
// rather than by record.
template <typename Field>
void put_event_bytes(std::vector<std::uint8_t>& out, const std::vector<event_spec>& events, Field field) {
    for (const auto& event : events) out.push_back(event.*field);
}

}  // namespace

// Two tracks and three events make 12 + 2 * 4 + 3 * 11 = 53 bytes. An overridden count changes
// only its field, not how many entries follow.
std::vector<std::uint8_t> build_song(const song_spec& spec) {
    std::vector<std::uint8_t> out;
    put_u32(out, spec.first_word);
    put_i32(out, spec.event_count_field.value_or(static_cast<std::int32_t>(spec.events.size())));
    put_i32(out, spec.track_count_field.value_or(static_cast<std::int32_t>(spec.tracks.size())));
    for (const auto& track : spec.tracks) out.push_back(track.wave);
    for (const auto& track : spec.tracks) out.push_back(track.quant);
    for (const auto& track : spec.tracks) out.push_back(track.vol_left);
    for (const auto& track : spec.tracks) out.push_back(track.vol_right);
    for (const auto& event : spec.events) put_u32(out, event.time);
    put_event_bytes(out, spec.events, &event_spec::track);
    put_event_bytes(out, spec.events, &event_spec::note);
    put_event_bytes(out, spec.events, &event_spec::on);
    put_event_bytes(out, spec.events, &event_spec::aux_a);
    put_event_bytes(out, spec.events, &event_spec::pitch_fx);
    put_event_bytes(out, spec.events, &event_spec::volume_fx);
    put_event_bytes(out, spec.events, &event_spec::aux_b);
    return out;
}

std::vector<std::uint8_t> build_waveset(const waveset_spec& spec) {
    std::vector<std::uint8_t> out;
    put_u32(out, spec.first_word);
    put_i32(out, spec.wave_count_field.value_or(static_cast<std::int32_t>(spec.waves.size())));
    for (const auto& w : spec.waves) {
        // Zero-filled, so a short name is padded; a name of 16 or more characters fills the field
        // and leaves no terminator.
        std::uint8_t name[16] = {};
        std::copy_n(w.name.begin(), std::min<std::size_t>(w.name.size(), 16), name);
        out.insert(out.end(), std::begin(name), std::end(name));
        put_i32(out, w.length_field.value_or(static_cast<std::int32_t>(w.data.size())));
        put_i32(out, w.loop_start);
        put_i32(out, w.loop_length);
        put_i32(out, w.finetune);
    }
    // The data needs a second pass, since it starts only after the last 32-byte wave header.
    for (const auto& w : spec.waves) out.insert(out.end(), w.data.begin(), w.data.end());
    return out;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check covers a failed open too, since writing to a failed stream leaves it failed.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace ddm2it::testing
