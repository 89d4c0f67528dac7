/*
 * Works on the text of paths alone, except that normal_path needs the current directory for a
 * relative one.
 */
#include "cli/paths.h"

#include <filesystem>
#include <system_error>

namespace ddm2it {

std::size_t last_separator(std::string_view path) {
    return path.find_last_of("\\/");
}

std::string derive_output_path(std::string_view input_path) {
    const auto dot = input_path.rfind('.');
    const auto separator = last_separator(input_path);
    // A dot before the last separator belongs to a directory: "a.b/song" becomes "a.b/song.it".
    const bool has_extension =
        dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
    std::string output(has_extension ? input_path.substr(0, dot) : input_path);
    return output + ".it";
}

std::string_view display_name_of(std::string_view path) {
    const auto separator = last_separator(path);
    // A view into the caller's text, empty when `path` ends with a separator.
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string path_in_directory(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path + std::string(name);
}

std::string normal_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Links are not resolved, and when absolute() fails the path is normalized as given, possibly
    // still relative.
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

}  // namespace ddm2it
