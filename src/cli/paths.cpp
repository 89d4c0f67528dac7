#include "cli/paths.h"

#include <filesystem>
#include <system_error>

namespace ddm2it {

std::size_t last_separator(std::string_view path) {
    return path.find_last_of("\\/");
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
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view directory_of(std::string_view path) {
    const auto separator = last_separator(path);
    return separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator + 1);
}

std::string path_in_directory(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path + std::string(name);
}

std::filesystem::path file_path(std::string_view path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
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
