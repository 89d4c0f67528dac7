#include "cli/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "system/system.h"

namespace ddm2it {

namespace {

// The separator of the system's own paths: the backslash on Windows.
constexpr char system_separator = static_cast<char>(std::filesystem::path::preferred_separator);

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The length of the drive that begins `path` where the system's names have
// drives ("C:" of "C:demo.mus"), else 0.
std::size_t drive_length(std::string_view path) {
    if constexpr (system_separator == '\\') {
        const bool letter =
            path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
        if (letter && path[1] == ':') return 2;
    }
    return 0;
}

}  // namespace

std::size_t last_separator(std::string_view path) {
    const auto separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos) return separator;
    // A drive's colon ends the drive: "C:demo.mus" names demo.mus.
    if (const std::size_t drive = drive_length(path); drive > 0) return drive - 1;
    return std::string_view::npos;
}

std::string with_extension(std::string_view path, std::string_view extension) {
    const auto dot = path.rfind('.');
    const auto separator = last_separator(path);
    const bool has_extension =
        dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
    std::string output(has_extension ? path.substr(0, dot) : path);
    return output + std::string(extension);
}

std::string derive_output_path(std::string_view input_path) {
    return with_extension(input_path, ".it");
}

std::string_view display_name_of(std::string_view path) {
    const auto separator = last_separator(path);
    // A view into the caller's text, empty when `path` ends with a separator.
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view directory_of(std::string_view path) {
    const auto separator = last_separator(path);
    return separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator + 1);
}

char separator_of(std::string_view path) {
    if constexpr (system_separator == '\\') {
        const auto separator = path.find_last_of("\\/");
        return separator == std::string_view::npos ? system_separator : path[separator];
    }
    return '/';
}

std::string path_in_directory(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // A drive alone ("C:") names the drive's current folder: nothing between.
    const bool ended = path.empty() || is_separator(path.back()) || path.size() == drive_length(path);
    const char separator = separator_of(directory);
    if (!ended) path += separator;
    std::string rest(name);
    // Where the backslash separates (Windows), the path reads with one separator throughout.
    if (system_separator == '\\') std::replace_if(rest.begin(), rest.end(), is_separator, separator);
    return path + rest;
}

std::filesystem::path file_path(std::string_view path) {
    return system_file_path(path);
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string normal_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file_path(path), error);
    return path_text((error ? file_path(path) : absolute).lexically_normal());
}

}  // namespace ddm2it
