// Reads a MIDI file written by write_midi back and checks that it holds
// together and says what the song says: a format-1 header whose track count
// matches the track chunks, chunk lengths that add up to the file, well-formed
// events only, every track ending in one end-of-track meta event at the same
// tick, every note-on ended by a note-off of its own, one MIDI track per song
// track with events and a note-on for each of that track's note-ons.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "fuzz_checks.h"
#include "input/song.h"

namespace ddm2it::fuzzing {

namespace midi_check_detail {

inline std::uint32_t read_be(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    require(at + width <= bytes.size());
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    return value;
}

// A variable-length quantity of at most four bytes, inside `bytes`.
inline std::uint32_t read_vlq(std::span<const std::uint8_t> bytes, std::size_t& at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        require(at < bytes.size());
        const std::uint8_t byte = bytes[at++];
        value = value << 7 | (byte & 0x7Fu);
        if ((byte & 0x80u) == 0) return value;
    }
    require(false);
    return 0;
}

// A note-on: its tick and MIDI note.
using struck_note = std::pair<std::uint64_t, std::uint8_t>;

// What one track chunk held.
struct track_summary {
    std::uint64_t end_tick = 0;
    std::vector<struck_note> note_ons;  // in file order
    std::uint64_t longest_note = 0;     // in ticks
    int channel = -1;                   // -1: no channel events
    int port = 0;
};

inline track_summary read_track(std::span<const std::uint8_t> body) {
    track_summary summary;
    std::array<bool, 128> sounding{};
    std::array<std::uint64_t, 128> struck_at{};
    std::uint64_t tick = 0;
    bool ended = false;
    std::size_t at = 0;
    while (at < body.size()) {
        require(!ended);  // nothing after the end-of-track event
        tick += read_vlq(body, at);
        require(at < body.size());
        const std::uint8_t status = body[at++];
        require(status >= 0x80);  // the writer uses no running status
        if (status == 0xFF) {
            require(at < body.size());
            const std::uint8_t type = body[at++];
            const std::uint32_t length = read_vlq(body, at);
            require(length <= body.size() - at);
            if (type == 0x2F) {
                require(length == 0);
                ended = true;
            } else if (type == 0x21) {
                require(length == 1);
                summary.port = body[at];
            } else {
                require(type == 0x01 || type == 0x03 || type == 0x51);
            }
            at += length;
            continue;
        }
        const int kind = status & 0xF0;
        const int channel = status & 0x0F;
        require(channel != 9);  // the percussion channel is left out
        require(summary.channel == -1 || summary.channel == channel);
        summary.channel = channel;
        const std::size_t data_bytes = kind == 0xC0 ? 1 : 2;
        require(kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xC0);
        require(data_bytes <= body.size() - at);
        for (std::size_t i = 0; i < data_bytes; ++i) require(body[at + i] < 0x80);
        const std::uint8_t note = body[at];
        at += data_bytes;
        if (kind == 0x90) {
            require(!sounding[note]);  // a retriggered note is ended first
            sounding[note] = true;
            struck_at[note] = tick;
            summary.note_ons.emplace_back(tick, note);
        } else if (kind == 0x80) {
            require(sounding[note]);  // a note-off ends a note that sounds
            sounding[note] = false;
            summary.longest_note = std::max(summary.longest_note, tick - struck_at[note]);
        }
    }
    require(ended);
    for (const bool on : sounding) require(!on);
    summary.end_tick = tick;
    return summary;
}

}  // namespace midi_check_detail

inline void check_midi(std::span<const std::uint8_t> file, const song& source) {
    using namespace midi_check_detail;
    require(file.size() >= 14 && std::memcmp(file.data(), "MThd", 4) == 0);
    require(read_be(file, 4, 4) == 6);
    require(read_be(file, 8, 2) == 1);
    const std::uint32_t declared_tracks = read_be(file, 10, 2);
    require(read_be(file, 12, 2) == 120);

    // The song's tracks with events, the note-ons of each at their ticks
    // from the first event, as MIDI notes (song note n is n + 35, at most
    // 127), and whether the track is a drum track (no note-offs).
    const auto events = std::span(source.events).first(static_cast<std::size_t>(source.event_count));
    const std::uint32_t first_time = events.empty() ? 0 : events.front().time;
    std::array<std::vector<struck_note>, 256> song_note_ons{};
    std::array<bool, 256> has_events{};
    std::array<bool, 256> drums{};
    drums.fill(true);
    for (const note_event& event : events) {
        if (!check_event(event.track, event.note, source.track_count)) continue;
        has_events[event.track] = true;
        if (event.on == 0) drums[event.track] = false;
        const auto note = static_cast<std::uint8_t>(std::min(event.note + 35, 127));
        if (event.on != 0) song_note_ons[event.track].emplace_back(event.time - first_time, note);
    }
    std::vector<std::size_t> exported;  // song track of each MIDI track after the tempo's
    for (std::size_t t = 0; t < has_events.size(); ++t) {
        if (has_events[t]) exported.push_back(t);
    }
    const std::uint64_t song_end = events.empty() ? 0 : std::uint64_t{events.back().time - first_time};

    std::vector<track_summary> tracks;
    std::size_t at = 14;
    while (at < file.size()) {
        require(at + 8 <= file.size() && std::memcmp(file.data() + at, "MTrk", 4) == 0);
        const std::uint32_t length = read_be(file, at + 4, 4);
        require(length <= file.size() - at - 8);
        tracks.push_back(read_track(file.subspan(at + 8, length)));
        at += 8 + std::size_t{length};
    }
    require(at == file.size());
    require(tracks.size() == declared_tracks);
    require(tracks.size() == exported.size() + 1);

    // The tempo track holds no notes; every track ends at the same tick, the
    // song's end or the drum note-off one tick after it.
    require(tracks[0].channel == -1 && tracks[0].note_ons.empty());
    const std::uint64_t end = tracks[0].end_tick;
    require(end == song_end || end == song_end + 1);
    std::set<std::pair<int, int>> places;
    for (std::size_t k = 1; k < tracks.size(); ++k) {
        require(tracks[k].end_tick == end);
        // Every note-on of the song track at its exact tick; on a drum track
        // every note lasts one tick, or none when struck again at once.
        require(tracks[k].note_ons == song_note_ons[exported[k - 1]]);
        if (drums[exported[k - 1]]) require(tracks[k].longest_note <= 1);
        require(tracks[k].channel != -1);  // its program at least
        require(places.insert({tracks[k].port, tracks[k].channel}).second);
    }
}

}  // namespace ddm2it::fuzzing
