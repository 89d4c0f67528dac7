#include "midi/midi_writer.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "convert/module.h"
#include "convert/plan.h"
#include "wave_export/soundfont_file.h"

namespace ddm2it {

namespace {

// Status bytes of channel events (the channel goes in the low four bits).
constexpr int status_note_off = 0x80;
constexpr int status_note_on = 0x90;
constexpr int status_controller = 0xB0;
constexpr int status_program = 0xC0;

constexpr int controller_bank_select = 0;
constexpr int controller_volume = 7;
constexpr int controller_pan = 10;

// Meta events: 0xFF, the type, the length as a variable-length quantity, the data.
constexpr int status_meta = 0xFF;
constexpr int meta_text = 0x01;
constexpr int meta_track_name = 0x03;
constexpr int meta_port = 0x21;
constexpr int meta_end_of_track = 0x2F;
constexpr int meta_tempo = 0x51;

constexpr int midi_highest_value = 127;  // of a note number or a controller
constexpr std::size_t midi_note_count = 128;

constexpr std::uint16_t file_format = 1;
constexpr std::uint32_t header_length = 6;

void append_text(byte_buffer& buffer, std::string_view text) {
    for (const char c : text) append_byte(buffer, static_cast<unsigned char>(c));
}

// A note of one track, as it is to be written: its tick counted from the
// song's first event, its MIDI note, and whether it starts or ends the note.
struct track_note {
    std::uint64_t tick = 0;
    std::uint8_t note = 0;
    bool on = false;
};

// A song track that has events, with the notes it will play.
struct exported_track {
    int song_track = 0;
    bool drums = true;  // no note-off among its events
    std::vector<track_note> notes;
};

// One MTrk chunk being written. The chunks go one after another straight into
// the file's buffer, so that the memory held follows the bytes written however
// many tracks there are. A chunk keeps where its length goes (filled in by
// finish_chunk), the tick of its last event, from which the next delta time
// counts, and its channel.
struct track_chunk {
    byte_buffer& file;
    std::int32_t length_at = 0;
    std::uint64_t tick = 0;
    int channel = 0;
};

// The chunk's header, its length left to finish_chunk.
track_chunk start_chunk(byte_buffer& file, int channel) {
    append_text(file, "MTrk");
    const std::int32_t length_at = file.length;
    append_u32_be(file, 0);
    return {file, length_at, 0, channel};
}

// The delta time up to `tick`. A gap longer than a delta time can hold is
// bridged by empty text events, which players ignore.
void append_delta(track_chunk& chunk, std::uint64_t tick) {
    std::uint64_t delta = tick - chunk.tick;
    while (delta > midi_largest_delta) {
        append_vlq(chunk.file, midi_largest_delta);
        append_byte(chunk.file, status_meta);
        append_byte(chunk.file, meta_text);
        append_vlq(chunk.file, 0);
        delta -= midi_largest_delta;
    }
    append_vlq(chunk.file, static_cast<std::uint32_t>(delta));
    chunk.tick = tick;
}

void append_meta(track_chunk& chunk, std::uint64_t tick, int type, std::string_view data) {
    append_delta(chunk, tick);
    append_byte(chunk.file, status_meta);
    append_byte(chunk.file, type);
    append_vlq(chunk.file, static_cast<std::uint32_t>(data.size()));
    append_text(chunk.file, data);
}

void append_channel_event(track_chunk& chunk, std::uint64_t tick, int status, int first, int second) {
    append_delta(chunk, tick);
    append_byte(chunk.file, status | chunk.channel);
    append_byte(chunk.file, first);
    append_byte(chunk.file, second);
}

void append_program(track_chunk& chunk, int program) {
    append_delta(chunk, 0);
    append_byte(chunk.file, status_program | chunk.channel);
    append_byte(chunk.file, program);
}

// The song tracks that have events, each with its notes in playing order;
// the plan's track modes tell which tracks have events and which have no
// note-off. The events fit the song, as read_song leaves them.
std::vector<exported_track> gather_tracks(const song& source) {
    conversion_plan plan;
    classify_tracks(plan, source);
    std::vector<std::size_t> export_index(plan.track_mode.size());
    std::vector<exported_track> tracks;
    for (std::size_t t = 0; t < plan.track_mode.size(); ++t) {
        if (plan.track_mode[t] == track_mode_silent) continue;
        export_index[t] = tracks.size();
        tracks.push_back({static_cast<int>(t), plan.track_mode[t] == track_mode_note_ons, {}});
    }
    const std::span<const note_event> events = events_of(source);
    const std::uint32_t first_time = events.empty() ? 0 : events.front().time;
    for (const note_event& event : events) {
        exported_track& track = tracks[export_index[event.track]];
        // Unsigned arithmetic: the playing order puts every time at or after the first.
        const std::uint32_t tick = event.time - first_time;
        track.notes.push_back({tick, midi_note_of(event.note), event.on != 0});
    }
    return tracks;
}

// The track's notes, paired per MIDI note: a note-off ends the latest open
// note-on of its note, a repeated note-on ends the one still sounding first,
// and a note sounding at `song_end` ends there.
void append_notes(track_chunk& chunk, const exported_track& track, std::uint64_t song_end) {
    std::array<bool, midi_note_count> sounding{};
    const auto strike = [&](std::uint64_t tick, std::uint8_t note) {
        if (sounding[note]) append_channel_event(chunk, tick, status_note_off, note, midi_note_off_velocity);
        append_channel_event(chunk, tick, status_note_on, note, midi_note_on_velocity);
        sounding[note] = true;
    };
    const auto release = [&](std::uint64_t tick, std::uint8_t note) {
        if (!sounding[note]) return;
        append_channel_event(chunk, tick, status_note_off, note, midi_note_off_velocity);
        sounding[note] = false;
    };
    // A drum track's note-offs, one tick after their note-ons, in tick order;
    // at equal ticks they come before the track's note-ons, as note-offs do in
    // the playing order.
    std::vector<track_note> drum_releases;
    std::size_t next_release = 0;
    for (const track_note& note : track.notes) {
        for (; next_release < drum_releases.size() && drum_releases[next_release].tick <= note.tick;
             ++next_release) {
            release(drum_releases[next_release].tick, drum_releases[next_release].note);
        }
        if (!note.on) {
            release(note.tick, note.note);
            continue;
        }
        strike(note.tick, note.note);
        if (track.drums) drum_releases.push_back({note.tick + 1, note.note, false});
    }
    for (; next_release < drum_releases.size(); ++next_release) {
        release(drum_releases[next_release].tick, drum_releases[next_release].note);
    }
    for (std::size_t note = 0; note < midi_note_count; ++note) {
        if (sounding[note]) release(song_end, static_cast<std::uint8_t>(note));
    }
}

// Where every track ends: at the song's end, or a tick after it when a drum
// track strikes a note there, whose note-off comes a tick later. A track's
// notes are in playing order, so its last one is its latest; every other
// event of a track lies at or before the song's end.
std::uint64_t file_end_of(const std::vector<exported_track>& tracks, std::uint64_t song_end) {
    const bool drum_at_end = std::any_of(tracks.begin(), tracks.end(), [&](const exported_track& track) {
        return track.drums && !track.notes.empty() && track.notes.back().tick == song_end;
    });
    return drum_at_end ? song_end + 1 : song_end;
}

// Ends the chunk at `file_end` and fills in its length.
void finish_chunk(track_chunk& chunk, std::uint64_t file_end) {
    append_meta(chunk, file_end, meta_end_of_track, {});
    const std::int32_t body_at = chunk.length_at + 4;
    patch_u32_be(chunk.file, chunk.length_at, static_cast<std::uint32_t>(chunk.file.length - body_at));
}

// Name, port, program, volume and pan at tick 0, then the notes. The bank
// and program are those of the wave's preset in the exported SoundFont bank.
void append_track_chunk(byte_buffer& file, const exported_track& track, int exported_index, const song& source,
                        const waveset& waves, std::uint64_t song_end, std::uint64_t file_end) {
    const auto t = static_cast<std::size_t>(track.song_track);
    const int wave_index = source.track_wave[t];
    const midi_place place = midi_place_of(exported_index);
    track_chunk chunk = start_chunk(file, place.channel);
    append_meta(chunk, 0, meta_track_name, midi_track_name(waves, wave_index));
    if (place.port != 0) append_meta(chunk, 0, meta_port, std::string(1, static_cast<char>(place.port)));
    if (const int bank = wave_index / programs_per_bank; bank != 0) {
        append_channel_event(chunk, 0, status_controller, controller_bank_select, bank);
    }
    append_program(chunk, wave_index % programs_per_bank);
    const std::uint8_t left = source.track_vol_left[t];
    const std::uint8_t right = source.track_vol_right[t];
    append_channel_event(chunk, 0, status_controller, controller_volume, midi_volume_of(left, right));
    append_channel_event(chunk, 0, status_controller, controller_pan, midi_pan_of(left, right));
    append_notes(chunk, track, song_end);
    finish_chunk(chunk, file_end);
}

}  // namespace

void append_u16_be(byte_buffer& buffer, std::uint32_t value) {
    append_byte(buffer, static_cast<std::int32_t>((value >> 8) & 0xFF));
    append_byte(buffer, static_cast<std::int32_t>(value & 0xFF));
}

void append_u32_be(byte_buffer& buffer, std::uint32_t value) {
    append_u16_be(buffer, value >> 16);
    append_u16_be(buffer, value & 0xFFFF);
}

void patch_u32_be(byte_buffer& buffer, std::int32_t position, std::uint32_t value) {
    // patch_u32 checks that the four bytes were written, and stores them
    // lowest first: the value with its bytes reversed lands highest first.
    const std::uint32_t reversed =
        (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
    patch_u32(buffer, position, reversed);
}

void append_vlq(byte_buffer& buffer, std::uint32_t value) {
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0) shift -= 7;
    for (; shift > 0; shift -= 7)
        append_byte(buffer, static_cast<std::int32_t>(0x80 | ((value >> shift) & 0x7F)));
    append_byte(buffer, static_cast<std::int32_t>(value & 0x7F));
}

std::uint8_t midi_note_of(std::uint8_t song_note) {
    return static_cast<std::uint8_t>(std::min(song_note + module_note_offset, midi_highest_value));
}

std::uint8_t midi_volume_of(std::uint8_t vol_left, std::uint8_t vol_right) {
    return static_cast<std::uint8_t>(std::min((vol_left + vol_right) / 2, midi_highest_value));
}

std::uint8_t midi_pan_of(std::uint8_t vol_left, std::uint8_t vol_right) {
    // An arithmetic shift floors: -1 gives -1, so left 1 and right 0 lean left.
    return static_cast<std::uint8_t>(64 + ((vol_right - vol_left) >> 2));
}

midi_place midi_place_of(int exported_track) {
    const int slot = exported_track % midi_channels_per_port;
    return {exported_track / midi_channels_per_port, slot < midi_percussion_channel ? slot : slot + 1};
}

std::string midi_track_name(const waveset& waves, int wave_index) {
    if (wave_index < 0 || wave_index >= static_cast<int>(waves.waves.size())) {
        return "missing wave " + std::to_string(wave_index);
    }
    const std::string& name = waves.waves[static_cast<std::size_t>(wave_index)].name;
    return name.empty() ? "wave " + std::to_string(wave_index) : name;
}

std::int64_t midi_largest_size(const song& source, const waveset& waves) {
    // A channel event: a delta time of up to four bytes and three bytes.
    constexpr std::int64_t channel_event_size = 4 + 3;
    // A track's chunk header, name meta event without the name, port meta
    // event, bank select, program, volume, pan, end-of-track (with a delta
    // time of up to four bytes each), and the empty text events that bridge
    // a song's whole time span of 2^32 ticks at most, 16 of seven bytes.
    constexpr std::int64_t track_overhead = 8 + 7 + 5 + 4 + 3 + 4 + 4 + 7 + 16 * 7;
    constexpr std::int64_t header_size = 14;
    std::size_t longest_name = std::string_view("missing wave 255").size();
    for (const wave& w : waves.waves) longest_name = std::max(longest_name, w.name.size());
    const auto tracks = static_cast<std::int64_t>(tracks_with_events(source.track_count)) + 1;
    return header_size + tracks * (track_overhead + static_cast<std::int64_t>(longest_name)) +
           std::int64_t{std::max(source.event_count, 0)} * 2 * channel_event_size;
}

result<byte_buffer> write_midi(const song& source, const waveset& waves) {
    if (midi_largest_size(source, waves) > largest_buffer_size) return fail("the MIDI file would pass 2 GiB");
    const std::vector<exported_track> tracks = gather_tracks(source);
    const std::uint64_t song_end =
        source.event_count > 0
            ? std::uint64_t{source.events[static_cast<std::size_t>(source.event_count - 1)].time -
                            source.events.front().time}
            : 0;

    byte_buffer file = make_buffer();
    append_text(file, "MThd");
    append_u32_be(file, header_length);
    append_u16_be(file, file_format);
    append_u16_be(file, static_cast<std::uint32_t>(tracks.size() + 1));
    append_u16_be(file, midi_ticks_per_quarter);

    const std::uint64_t file_end = file_end_of(tracks, song_end);
    track_chunk tempo = start_chunk(file, 0);
    const std::uint32_t microseconds = midi_microseconds_per_quarter;
    const std::string tempo_bytes{static_cast<char>(microseconds >> 16),
                                  static_cast<char>((microseconds >> 8) & 0xFF),
                                  static_cast<char>(microseconds & 0xFF)};
    append_meta(tempo, 0, meta_tempo, tempo_bytes);
    finish_chunk(tempo, file_end);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        append_track_chunk(file, tracks[k], static_cast<int>(k), source, waves, song_end, file_end);
    }
    return file;
}

}  // namespace ddm2it
