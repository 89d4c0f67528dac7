// Path arithmetic of the driver: the name shown for a song and the output name
// derived from it. Both the backslash and the forward slash end a component.
#pragma once

#include <string>
#include <string_view>

namespace ddm2it {

// The position of the last path separator in `path`, or npos.
std::size_t last_separator(std::string_view path);

// The output path for an input path given without one: the extension of the
// last path component replaced by ".it", or ".it" appended.
std::string derive_output_path(std::string_view input_path);

// The last component of `path`.
std::string_view display_name_of(std::string_view path);

}  // namespace ddm2it
