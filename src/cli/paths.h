// Path arithmetic of the driver: the name shown for a song, the output names
// derived from it, and the one spelling of a path that outputs are compared by.
// Both the backslash and the forward slash end a component.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/names.h"  // the names derived from a song's path

namespace ddm2it {

// The directory part of `path` as typed, with its separator: empty for a
// name in the current directory.
std::string_view directory_of(std::string_view path);

// `name` in `directory`: a separator between them unless `directory` is
// empty (the current directory) or already ends with one.
std::string path_in_directory(std::string_view directory, std::string_view name);

// `path` (UTF-8, as the program holds every path) as the standard library's
// path, and a standard library's path as text again. On Windows the names
// are converted to the system's wide characters and back (a path made from a
// plain string would take it in the system's ANSI code page); elsewhere their
// bytes are kept as they are.
std::filesystem::path file_path(std::string_view path);
std::string path_text(const std::filesystem::path& path);

// `path` made absolute, with "." and ".." taken out, so that two spellings of
// one path ("a/./b" and "a/b") give the same text.
std::string normal_path(const std::string& path);

}  // namespace ddm2it
