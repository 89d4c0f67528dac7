// What the user chooses for a conversion, and where its console lines go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ddm2it {

struct conversion_options {
    // Rows of every pattern: 0 chooses them from the song's length, 1 to 200
    // forces that many.
    std::int32_t rows_per_pattern = 0;
};

// Takes one console line of the conversion, without its newline.
using line_sink = std::function<void(std::string_view line)>;

// A sink that appends each line and a newline to `text`.
inline line_sink append_lines_to(std::string& text) {
    return [&text](std::string_view line) {
        text += line;
        text += '\n';
    };
}

}  // namespace ddm2it
