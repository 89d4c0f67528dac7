// The names that every front end shows for a song's files, and the words of
// the messages they print about them, kept in one place so that the command
// line, the library and the page say the same. Both the backslash and the
// forward slash end a path component.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ddm2it {

// The length of the drive that begins `path` where the system's names have
// drives ("C:" of "C:demo.mus" on Windows), else 0.
std::size_t drive_length(std::string_view path);

// The position of the last path separator in `path` (or of a drive's colon,
// which ends the drive), or npos.
std::size_t last_separator(std::string_view path);

// The last component of `path`: the name a song's module is titled with.
std::string_view display_name_of(std::string_view path);

// `path` with the extension of its last component replaced by `extension`
// (".mid"), or with `extension` appended when that component has none.
std::string with_extension(std::string_view path, std::string_view extension);

// The output path for an input path given without one: the extension of the
// last path component replaced by ".it", or ".it" appended.
std::string derive_output_path(std::string_view input_path);

// The words for running out of memory while a file is read or written, as the
// system gives them for ENOMEM.
inline constexpr const char* out_of_memory_reason = "Cannot allocate memory";

// "Could not open PATH: REASON": a file that cannot be read or written.
std::string could_not_open(std::string_view path, std::string_view reason);

// "Could not convert INPUT: REASON": a song that does not become a module.
std::string could_not_convert(std::string_view input_path, std::string_view reason);

// The message for a song whose conversion ran out of memory.
std::string not_enough_memory(std::string_view input_path);

// "Could not write OUTPUT: REASON": a module that cannot be made into a file.
std::string could_not_write(std::string_view output_path, std::string_view reason);

// Why a number of rows per pattern is refused: "invalid rows per pattern: VALUE".
std::string invalid_rows_reason(std::string_view value);

}  // namespace ddm2it
