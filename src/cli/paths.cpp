#include "cli/paths.h"

namespace ddm2it {

std::size_t last_separator(std::string_view path) {
    return path.find_last_of("\\/");
}

std::string derive_output_path(std::string_view input_path) {
    const auto dot = input_path.rfind('.');
    const auto separator = last_separator(input_path);
    const bool has_extension =
        dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
    std::string output(has_extension ? input_path.substr(0, dot) : input_path);
    return output + ".it";
}

std::string_view display_name_of(std::string_view path) {
    const auto separator = last_separator(path);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace ddm2it
