/*
 * Turns a song file into a sorted list of events with as little work as possible, and sums the
 * bytes of a waveset. Data moves one way: the whole file into memory, its planar arrays into one
 * record per event, then a sort in place. Calls share no state, and unreadable or too short files
 * end in an exception.
 */
#include "floor.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace ddm2it::bench {

namespace {

// Little-endian on any host; the caller must have checked that at + 3 lies inside the span.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path.string());
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes;
}

std::vector<note_event> decode_events(std::span<const std::uint8_t> file) {
    if (file.size() < 12) throw std::runtime_error("song file too short");
    const auto n = static_cast<std::int32_t>(u32_at(file, 4));
    const auto t = static_cast<std::int32_t>(u32_at(file, 8));
    // Checked before the casts, since a negative count would turn into a huge size_t.
    if (n < 0 || t < 0) throw std::runtime_error("negative count in song file");
    const auto events = static_cast<std::size_t>(n);
    const std::size_t start = 12 + 4 * static_cast<std::size_t>(t);
    // An event takes 11 bytes: a 4-byte time and one byte in each of seven arrays. With n = 2 and
    // t = 1, start is 16, the byte arrays begin at 24 and the file needs 38 bytes.
    if (file.size() < start + 11 * events) throw std::runtime_error("song file too short");
    const std::uint8_t* bytes = file.data() + start + 4 * events;
    std::vector<note_event> out(events);
    for (std::size_t i = 0; i < events; ++i) {
        note_event& e = out[i];
        e.time = u32_at(file, start + 4 * i);
        e.track = bytes[i];
        e.note = bytes[i + events];
        e.on = bytes[i + 2 * events];
        e.aux_a = bytes[i + 3 * events];
        e.pitch_fx = bytes[i + 4 * events];
        e.volume_fx = bytes[i + 5 * events];
        e.aux_b = bytes[i + 6 * events];
    }
    return out;
}

void sort_events(std::vector<note_event>& events) {
    std::sort(events.begin(), events.end(), [](const note_event& a, const note_event& b) {
        if (a.time != b.time) return a.time < b.time;
        if (a.track != b.track) return a.track < b.track;
        // Compares on as zero or nonzero, so events with 1 and 2 there still go on to the note.
        if ((a.on != 0) != (b.on != 0)) return a.on == 0;
        return a.note > b.note;
    });
}

std::vector<note_event> floor_run(const std::filesystem::path& song_path) {
    const std::vector<std::uint8_t> file = read_whole_file(song_path);
    std::vector<note_event> events = decode_events(file);
    sort_events(events);
    return events;
}

std::uint64_t floor_read_waveset(const std::filesystem::path& waveset_path) {
    const std::vector<std::uint8_t> file = read_whole_file(waveset_path);
    std::uint64_t sum = 0;
    for (const std::uint8_t b : file) sum += b;
    // Returned so the caller can use it; the compiler could drop a sum nobody reads.
    return sum;
}

}  // namespace ddm2it::bench
