// The song as a Standard MIDI File (format 1): every note at its exact time,
// one MIDI track per song track that has events.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "input/song.h"
#include "input/waveset.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

// One song time unit (1/120 s) is one tick: 120 ticks per quarter note at 60
// beats a minute, a quarter note lasting 1,000,000 microseconds.
inline constexpr int midi_ticks_per_quarter = static_cast<int>(time_units_per_second);
inline constexpr std::uint32_t midi_microseconds_per_quarter = 1'000'000;

// The largest delta time a variable-length quantity holds (four bytes).
inline constexpr std::uint32_t midi_largest_delta = 0x0FFFFFFF;

// Notes carry no loudness of their own: the track's volume is controller 7.
inline constexpr int midi_note_on_velocity = 127;
inline constexpr int midi_note_off_velocity = 64;

// Channel 10 (index 9) is General MIDI's percussion channel and is left out,
// so a port holds 15 tracks.
inline constexpr int midi_percussion_channel = 9;
inline constexpr int midi_channels_per_port = 15;

// Big-endian appends, for the MIDI file's header fields and chunk lengths,
// and a patch of four bytes already appended, for a chunk's length once its
// events are written.
void append_u16_be(byte_buffer& buffer, std::uint32_t value);
void append_u32_be(byte_buffer& buffer, std::uint32_t value);
void patch_u32_be(byte_buffer& buffer, std::int32_t position, std::uint32_t value);

// A variable-length quantity: seven bits a byte, the highest group first,
// every byte but the last with its top bit set. `value` must not exceed
// midi_largest_delta.
void append_vlq(byte_buffer& buffer, std::uint32_t value);

// MIDI note of a song note: the number of its module note (module_note_offset
// above it: middle C, song note 25, is MIDI 60), notes above 92 all becoming 127.
std::uint8_t midi_note_of(std::uint8_t song_note);

// Controller 7 of a track: (left + right) / 2, truncating, at most 127. The
// module's channel volume is (left + right) / 4 and plays at full volume from
// 64 on, so this is that volume on MIDI's scale, full where the module's is.
std::uint8_t midi_volume_of(std::uint8_t vol_left, std::uint8_t vol_right);

// Controller 10 of a track: 64 (centre) + (right - left) / 4, rounding toward
// minus infinity; left 255 and right 0 give 0, left 0 and right 255 give 127.
std::uint8_t midi_pan_of(std::uint8_t vol_left, std::uint8_t vol_right);

// Where the k-th exported track plays (counted from 0): port k / 15, and of
// that port's channels 0..15 the (k mod 15)-th with channel index 9 skipped.
struct midi_place {
    int port = 0;
    int channel = 0;  // 0..15, never 9
};
midi_place midi_place_of(int exported_track);

// The MIDI track's name: its wave's name; "wave N" when that name is empty,
// "missing wave N" when the waveset has no wave N.
std::string midi_track_name(const waveset& waves, int wave_index);

// The whole file. The first track holds the tempo; then one track per song
// track that has events, in track order, each starting with its name, its
// port (when not 0), its program (the wave index: bank wave / 128, program
// wave mod 128), volume and pan, followed by its notes at their exact ticks
// from the song's first event.
//
// Notes pair per track and MIDI note: a note-off ends the latest open note-on
// of that note, a note-off with none open is left out, a note-on of a note
// still sounding first ends it at the same tick (as a tracker channel is
// retriggered), and a note still sounding at the song's last event ends there.
// A track without note-offs is a drum track: each note-on gets its note-off
// one tick later. Effects (vibrato, tremolo, fades, pitch envelopes) are not
// written.
//
// Fails, before it writes anything, when the file could pass 2 GiB
// (midi_largest_size).
result<byte_buffer> write_midi(const song& source, const waveset& waves);

// The largest file write_midi can make of the song: every event writes at
// most two channel events (its own, and for a note-on the note-off that ends
// it) of seven bytes, and every track, the tempo track too, a fixed set of
// events, its name and the empty text events that bridge gaps.
std::int64_t midi_largest_size(const song& source, const waveset& waves);

}  // namespace ddm2it
