#include "cli/paths.h"

#include <filesystem>
#include <system_error>

namespace ddm2it {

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
