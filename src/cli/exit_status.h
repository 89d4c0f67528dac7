// The program's exit statuses.
#pragma once

namespace ddm2it {

inline constexpr int status_usage = -1;           // a command-line error
inline constexpr int status_song_failed = 1;      // the song cannot be opened or read
inline constexpr int status_not_converted = 2;    // the song does not fit a module
inline constexpr int status_output_failed = 3;    // the output cannot be written
inline constexpr int status_waveset_failed = 11;  // the waveset cannot be opened or read

}  // namespace ddm2it
