/*
 * Splits paths as plain text, without asking the file system, and words the messages about them.
 * The drive check feeds the separator search, on which both the display name and the extension
 * change rest, so they agree on where the last component begins. The messages that name a path
 * share one helper.
 */
#include "common/names.h"

#include <filesystem>

namespace ddm2it {

std::size_t drive_length(std::string_view path) {
    // Where the preferred separator is no backslash, a colon is an ordinary character of a name.
    if constexpr (std::filesystem::path::preferred_separator == '\\') {
        // The size test must come first; it also covers the read of path[1] below.
        const bool letter =
            path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
        if (letter && path[1] == ':') return 2;
    }
    return 0;
}

std::size_t last_separator(std::string_view path) {
    const auto separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos) return separator;
    // A drive's colon ends the drive: "C:demo.mus" names demo.mus.
    if (const std::size_t drive = drive_length(path); drive > 0) return drive - 1;
    return std::string_view::npos;
}

std::string_view display_name_of(std::string_view path) {
    const auto separator = last_separator(path);
    // A path ending in a separator gives an empty name. The view points into the caller's text,
    // which must outlive it.
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string with_extension(std::string_view path, std::string_view extension) {
    const auto dot = path.rfind('.');
    const auto separator = last_separator(path);
    // A dot before the last separator belongs to a directory: "dir.v2/demo" has its dot at 3 and
    // separator at 6, so ".it" is appended.
    const bool has_extension =
        dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
    std::string output(has_extension ? path.substr(0, dot) : path);
    return output + std::string(extension);
}

std::string derive_output_path(std::string_view input_path) {
    return with_extension(input_path, ".it");
}

namespace {

std::string message(std::string_view what, std::string_view path, std::string_view reason) {
    std::string text(what);
    text += ' ';
    text += path;
    text += ": ";
    text += reason;
    return text;
}

}  // namespace

std::string could_not_open(std::string_view path, std::string_view reason) {
    return message("Could not open", path, reason);
}

std::string could_not_convert(std::string_view input_path, std::string_view reason) {
    return message("Could not convert", input_path, reason);
}

std::string not_enough_memory(std::string_view input_path) {
    return could_not_convert(input_path, "not enough memory");
}

std::string could_not_write(std::string_view output_path, std::string_view reason) {
    return message("Could not write", output_path, reason);
}

// Takes the value as text, so one that is not a number can be shown too.
std::string invalid_rows_reason(std::string_view value) {
    return "invalid rows per pattern: " + std::string(value);
}

}  // namespace ddm2it
