// Path arithmetic of the driver: the name shown for a song, the output names
// derived from it, and the one spelling of a path that outputs are compared by.
// Both the backslash and the forward slash end a component; where the system's
// names have drives (Windows), so does a drive's colon ("C:demo.mus").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ddm2it {

// The position of the last path separator in `path`, or npos.
std::size_t last_separator(std::string_view path);

// `path` with the extension of its last component replaced by `extension`
// (".mid"), or with `extension` appended when that component has none.
std::string with_extension(std::string_view path, std::string_view extension);

// The output path for an input path given without one: the extension of the
// last path component replaced by ".it", or ".it" appended.
std::string derive_output_path(std::string_view input_path);

// The last component of `path`.
std::string_view display_name_of(std::string_view path);

// The directory part of `path` as typed, with its separator: empty for a
// name in the current directory.
std::string_view directory_of(std::string_view path);

// The separator that a path composed from `path` continues with: where the
// backslash is the system's separator (Windows), the last one `path` holds,
// or the backslash when it holds none; elsewhere the slash.
char separator_of(std::string_view path);

// `name` in `directory`: a separator between them unless `directory` is
// empty (the current directory), a drive alone ("C:") or already ends with
// one. On Windows the separator is separator_of(directory), and the
// separators within `name` become that one too.
std::string path_in_directory(std::string_view directory, std::string_view name);

// `path` (UTF-8, as the program holds every path) as the standard library's
// path, and a standard library's path as text again. On Windows the names
// are converted to the system's wide characters and back (a path made from a
// plain string would take it in the system's ANSI code page), and a long
// one takes the "\\?\" form that reaches it at any length; elsewhere their
// bytes are kept as they are.
std::filesystem::path file_path(std::string_view path);
std::string path_text(const std::filesystem::path& path);

// `path` made absolute, with "." and ".." taken out, so that two spellings of
// one path ("a/./b" and "a/b") give the same text.
std::string normal_path(const std::string& path);

}  // namespace ddm2it
